#include "ruvo/port/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ruvo/port/text.h"

extern char** environ;

namespace Ruvo::port {
namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The pipe from the children to the starter carries fixed-size records; each is written with one
// write() far below PIPE_BUF, so records from the two children never interleave.
enum RecordKind : int32_t { kChildId = 1, kStartError = 2 };
struct Record {
  int32_t kind;
  int32_t value;
};

void SendRecord(int fd, RecordKind kind, int32_t value) {
  const Record record{kind, value};
  ssize_t n;
  do {
    n = write(fd, &record, sizeof record);
  } while (n < 0 && errno == EINTR);
}

[[noreturn]] void FailChild(int fd, int error) {
  SendRecord(fd, kStartError, error);
  _exit(127);
}

bool HasNul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

bool IsRunnableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Finds the file to run, in the parent, so that the child needs no memory allocation and reads
// no environment between fork and exec. Returns 0 or the error execve/execvp would give.
int ResolveProgram(const std::string& name, std::string& path) {
  if (name.find('/') != std::string::npos) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return errno;
    if (!IsRunnableFile(name)) return EACCES;
    path = name;
    return 0;
  }
  std::string search_path;
  if (const char* value = getenv("PATH")) {
    search_path = value;
  } else {
    search_path.resize(confstr(_CS_PATH, nullptr, 0));
    confstr(_CS_PATH, search_path.data(), search_path.size());
    search_path.resize(strlen(search_path.c_str()));
  }
  bool denied = false;
  size_t begin = 0;
  while (true) {
    const size_t end = std::min(search_path.find(':', begin), search_path.size());
    const std::string dir = search_path.substr(begin, end - begin);
    // An empty entry stands for the current directory.
    const std::string candidate = dir.empty() ? name : dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0) {
      if (IsRunnableFile(candidate)) {
        path = candidate;
        return 0;
      }
      denied = true;
    } else if (errno == EACCES) {
      denied = true;
    }
    if (end == search_path.size()) break;
    begin = end + 1;
  }
  return denied ? EACCES : ENOENT;
}

// A relative program path would be looked up again from the child's new directory.
void MakeAbsolute(std::string& path) {
  if (path.empty() || path[0] == '/') return;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return;
  path = std::string(cwd) + "/" + path;
  free(cwd);
}

// Moves a descriptor to 3 or above, keeping close-on-exec, so that placing /dev/null on the
// standard descriptors in the child cannot overwrite it.
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

struct ChildPlan {
  const char* program;
  char** argv;
  char** envp;
  const char* directory;  // null: stay
  bool change_nice;
  int nice_value;
  bool suspended;
  bool hidden;
};

// Runs in the grandchild, from fork to exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const ChildPlan& plan, int report_fd) {
  if (plan.hidden) {
    if (setsid() < 0) FailChild(report_fd, errno);
    const int null_fd = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null_fd < 0) FailChild(report_fd, errno);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (fd != null_fd && dup2(null_fd, fd) < 0) FailChild(report_fd, errno);
    }
    if (null_fd > STDERR_FILENO) close(null_fd);
  }
  if (plan.directory != nullptr && chdir(plan.directory) != 0) FailChild(report_fd, errno);
  // Best effort, as a priority class never makes the start fail.
  if (plan.change_nice) setpriority(PRIO_PROCESS, 0, plan.nice_value);
  if (plan.suspended) {
    // The starter must not wait for the exec of a child that may stay stopped for ever; the
    // intermediate child tells it once the stop has happened.
    close(report_fd);
    kill(getpid(), SIGSTOP);
    report_fd = -1;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program, plan.argv, plan.envp);
  if (report_fd >= 0) FailChild(report_fd, errno);
  _exit(127);
}

// Runs in the intermediate child: starts the real child, reports its id and leaves at once, so
// that the real child is adopted by the system and reaped there.
[[noreturn]] void RunIntermediate(const ChildPlan& plan, int report_fd) {
  // Every signal is still blocked, so no handler of the parent can run while dispositions are
  // reset; SIGKILL and SIGSTOP and the C library's own signals refuse and are skipped.
  struct sigaction default_action;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);

  const pid_t child = _Fork();
  if (child < 0) FailChild(report_fd, errno);
  if (child == 0) RunChild(plan, report_fd);
  if (plan.suspended) {
    int status;
    pid_t waited;
    do {
      waited = waitpid(child, &status, WUNTRACED);
    } while (waited < 0 && errno == EINTR);
    // A child that ended before stopping has already sent its error.
    if (waited == child && !WIFSTOPPED(status)) _exit(0);
  }
  SendRecord(report_fd, kChildId, child);
  _exit(0);
}

struct CStrings {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  void Seal() {
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;

  std::u16string arg;
  bool quoted = false;
  while (i < n && (quoted || !IsBlank(line[i]))) {
    if (line[i] == kQuote) {
      quoted = !quoted;
    } else {
      arg.push_back(line[i]);
    }
    ++i;
  }
  args.push_back(std::move(arg));

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    arg.clear();
    quoted = false;
    while (i < n) {
      size_t slashes = 0;
      while (i < n && line[i] == kBackslash) ++slashes, ++i;
      bool literal_quote = false;
      if (i < n && line[i] == kQuote) {
        if (slashes % 2 == 1) {
          literal_quote = true;
        } else if (quoted && i + 1 < n && line[i + 1] == kQuote) {
          literal_quote = true;
          ++i;
        } else {
          quoted = !quoted;
        }
        slashes /= 2;
        arg.append(slashes, kBackslash);
        if (literal_quote) arg.push_back(kQuote);
        ++i;
        continue;
      }
      arg.append(slashes, kBackslash);
      if (i == n || (!quoted && IsBlank(line[i]))) break;
      arg.push_back(line[i]);
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

StartedProcess StartProcess(std::u16string_view command_line,
                            std::u16string_view current_directory,
                            const std::vector<std::u16string>& environment, uint32_t extra_flags,
                            bool start_suspended, bool hidden) {
  StartedProcess result;
  const auto fail = [](int error) {
    StartedProcess failed;
    failed.error = static_cast<uint32_t>(error);
    return failed;
  };

  if (HasNul(command_line) || HasNul(current_directory)) return fail(EINVAL);
  for (const auto& entry : environment) {
    if (HasNul(entry)) return fail(EINVAL);
  }
  const std::vector<std::u16string> words = SplitCommandLine(command_line);
  if (words.empty() || words[0].empty()) return fail(ENOENT);

  CStrings args;
  for (const auto& word : words) args.storage.push_back(EncodeOsString(word));
  args.Seal();
  std::string program;
  if (const int error = ResolveProgram(args.storage[0], program)) return fail(error);

  CStrings env;
  for (const auto& entry : environment) env.storage.push_back(EncodeOsString(entry));
  env.Seal();

  const std::string directory = EncodeOsString(current_directory);
  if (!directory.empty()) MakeAbsolute(program);

  bool change_nice = false;
  int nice_value = 0;
  if (extra_flags != kNoExtraCreationFlags) {
    if (extra_flags & kIdlePriorityClass) {
      nice_value = 19;
    } else if (extra_flags & kBelowNormalPriorityClass) {
      nice_value = 10;
    }
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    change_nice = nice_value > 0 && errno == 0 && nice_value > current;
  }

  const ChildPlan plan{program.c_str(),
                       args.pointers.data(),
                       environment.empty() ? environ : env.pointers.data(),
                       directory.empty() ? nullptr : directory.c_str(),
                       change_nice,
                       nice_value,
                       start_suspended,
                       hidden};

  // One start at a time: a child of a concurrent start would inherit this start's pipe until
  // its exec, and a suspended one would hold it, and so block this start, while it is stopped.
  static std::mutex starting;
  const std::lock_guard<std::mutex> lock(starting);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
  const int read_fd = AboveStandard(fds[0]);
  const int write_fd = AboveStandard(fds[1]);
  if (read_fd < 0 || write_fd < 0) {
    const int error = errno;
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
    return fail(error);
  }

  // With every signal blocked across fork, no handler of this process runs in the children
  // before their dispositions are reset.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t intermediate = fork();
  if (intermediate == 0) {
    close(read_fd);
    RunIntermediate(plan, write_fd);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(write_fd);
  if (intermediate < 0) {
    close(read_fd);
    return fail(fork_error);
  }

  // End of data comes when the real child has started its program (the pipe is close-on-exec)
  // or has stopped, and the intermediate child has left.
  std::string received;
  char buffer[64];
  while (true) {
    const ssize_t got = read(read_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  close(read_fd);
  // ECHILD here only means that a SIGCHLD handler of the caller reaped it first.
  while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }

  bool have_id = false;
  for (size_t at = 0; at + sizeof(Record) <= received.size(); at += sizeof(Record)) {
    Record record;
    memcpy(&record, received.data() + at, sizeof record);
    if (record.kind == kStartError) return fail(record.value);
    if (record.kind == kChildId) {
      result.process_id = static_cast<uint32_t>(record.value);
      have_id = true;
    }
  }
  // The intermediate child ended without a word, which only a signal from outside can cause.
  if (!have_id) return fail(ECHILD);
  return result;
}

uint32_t CloseProcessHandles(const ProcessHandles&) { return 0; }

}  // namespace Ruvo::port
