// Test fixture of the io tests: each test runs in a fresh temporary directory made the current
// directory, and the previous current directory is put back afterwards. Also the conversions
// between file-system bytes and the library's paths that the tests compare with, and a way to run
// a check as a user whom permissions stop.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/buffer.h"
#include "ruvo/port/text.h"

namespace Ruvo::io_testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_cwd_, 0);
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvo-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The current directory the system reports never contains a link, so neither may root_.
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(saved_cwd_), 0);
    close(saved_cwd_);
    std::filesystem::remove_all(root_);
  }

  // File-system bytes as a library path, and back.
  static wbuffer W(const std::string& bytes) {
    const std::u16string text = port::DecodeOsString(bytes);
    return wbuffer(text.data(), static_cast<uint32_t>(text.size()));
  }
  static std::string Bytes(const wbuffer& path) { return port::EncodeOsString(path.sv()); }
  // The absolute file-system name of name inside the temporary directory.
  std::string Abs(const std::string& name) const { return root_ + "/" + name; }

  // Runs body as a user whom permissions stop and returns its result (0 to 255): the tests' own
  // user, unless that is the administrator, who may write any file; then a child process that
  // has become the unprivileged user "nobody" (65534), to whom everything in the temporary
  // directory is given first. -1 when the child could not be run.
  int AsOrdinaryUser(const std::function<int()>& body) {
    if (geteuid() != 0) return body();
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return -1;
    }
    if (chown(root_.c_str(), kNobody, kNobody) != 0) return -1;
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

  int saved_cwd_ = -1;
  std::string root_;
};

}  // namespace Ruvo::io_testing
