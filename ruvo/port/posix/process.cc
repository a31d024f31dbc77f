// Child processes on POSIX. The parts of the Windows-style description take their nearest
// meanings:
//   - command line: split into arguments by SplitCommandLine; the program is started directly,
//     never through a shell. A program name without "/" is searched on the parent's PATH (the
//     default search path when PATH is unset); a relative program path is taken relative to the
//     parent's current directory, also when the child gets another one.
//   - current directory: the child changes to it before the program starts; a failure is the
//     start error. Empty: the parent's.
//   - environment: the child's whole environment (envp), each entry "name=value". An empty list:
//     the parent's environment.
//   - extra creation flags: only the priority classes that lower the priority are honoured, as
//     nice values: kIdlePriorityClass gives nice 19, kBelowNormalPriorityClass nice 10 (the idle
//     class wins when both are set); a child never gets a lower nice value than its parent,
//     since that would need privilege. Every other bit is ignored. kNoExtraCreationFlags: none.
//   - start suspended: the child stops itself (SIGSTOP) right before the program is started and
//     goes on when it is sent SIGCONT. The start call returns once the child is stopped. The
//     program file is checked before that, but a failure that only the start of the program
//     itself can show (a file in no format the system runs) is not reported then: the child
//     ends with status 127 once continued.
//   - hidden (a detached child without a console window on Windows): the child starts a new
//     session, with standard input, output and error on /dev/null.
// The child begins with default signal dispositions and an empty signal mask, and gets no
// descriptor that the parent holds with close-on-exec. It is not the caller's child: the caller
// never waits for it, it is never left behind as a zombie of the caller, and releasing what the
// caller holds never ends it.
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

uint32_t RunningProgramPath(std::u16string& path) {
  // The link's target is the file the program was started from, wherever it was called from.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) return static_cast<uint32_t>(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  path = DecodeOsString(target);
  return 0;
}

std::u16string DesktopOpenCommand(std::u16string_view absolute_path) {
  // The freedesktop opener; the path is absolute, so it cannot be taken for an option.
  std::u16string command(u"xdg-open");
  AppendCommandLineArgument(command, absolute_path);
  return command;
}

std::vector<std::u16string> ExpandArguments(const std::vector<CommandLineArgument>& arguments) {
  std::vector<std::u16string> texts;
  for (const CommandLineArgument& argument : arguments) texts.push_back(argument.text);
  return texts;
}

std::vector<std::u16string> ProgramArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(DecodeOsString(argv[i]));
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
