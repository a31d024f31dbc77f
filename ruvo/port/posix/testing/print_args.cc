// Child program for the process tests: describes how it was started. The first argument is the
// file to write; the report appears there at once, complete (written aside, then renamed), as
// NUL-terminated "key=value" items: pid, sid, nice, cwd, one fd per open descriptor with its
// target, one ignored / blocked per signal in that state, one arg per argument (the program name
// and the report file included), one env per environment entry, and "end" last.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

void Add(std::string& report, const std::string& key, const std::string& value) {
  report.append(key).append("=").append(value).push_back('\0');
}

// Listed before anything else is opened, so that the list is what the program was given.
void AddDescriptors(std::string& report) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == dirfd(dir)) continue;
    char target[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
    Add(report, "fd", name + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string report;
  AddDescriptors(report);
  Add(report, "pid", std::to_string(getpid()));
  Add(report, "sid", std::to_string(getsid(0)));
  Add(report, "nice", std::to_string(getpriority(PRIO_PROCESS, 0)));
  char* cwd = getcwd(nullptr, 0);
  Add(report, "cwd", cwd != nullptr ? cwd : "");
  free(cwd);
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      Add(report, "ignored", std::to_string(sig));
    }
    if (sigismember(&blocked, sig) == 1) Add(report, "blocked", std::to_string(sig));
  }
  for (int i = 0; i < argc; ++i) Add(report, "arg", argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) Add(report, "env", *entry);
  Add(report, "end", "");  // the reader knows the report whole by it

  const std::string part = std::string(argv[1]) + ".part";
  FILE* out = fopen(part.c_str(), "wb");
  if (out == nullptr) return 1;
  const bool written = fwrite(report.data(), 1, report.size(), out) == report.size();
  if (fclose(out) != 0 || !written) return 1;
  return rename(part.c_str(), argv[1]) == 0 ? 0 : 1;
}
