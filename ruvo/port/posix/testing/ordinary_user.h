// Runs a check as a user whom permissions stop, for the tests of what the system refuses: the
// tests' own user, unless that is the administrator, who may write any file.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace Ruvo::port::testing {

// Returns body's result (0 to 255). As the administrator, body runs in a child process that has
// become the unprivileged user "nobody" (65534), to whom everything in folder is given first. -1
// when the child could not be run.
inline int AsOrdinaryUser(const std::filesystem::path& folder, const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return -1;
  }
  if (chown(folder.c_str(), kNobody, kNobody) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace Ruvo::port::testing
