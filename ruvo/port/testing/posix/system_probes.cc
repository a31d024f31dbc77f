// The test probes on POSIX: pipes, FIFOs and descriptors, /proc for a process's state, posix_spawn for a
// program run for its output, the affinity mask and the thread attributes, mmap and dlopen.
#include "ruvo/port/testing/system_probes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ruvo/port/text.h"

// The program has to declare this itself; POSIX does not require a header to do it.
extern char** environ;

namespace Ruvo::port::testing {

// O_CLOEXEC is set as the pipe is made, so a program started by another thread at that moment
// cannot inherit an end. On failure ends is left untouched.
uint32_t MakePipe(PipeEnds& ends) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return static_cast<uint32_t>(errno);
  ends.read = fds[0];
  ends.write = fds[1];
  return 0;
}

uint32_t MakeNamedPipe(const std::u16string& dir, NamedPipe& pipe) {
  pipe.name = dir + u"/pipe";
  const std::string name = EncodeOsString(pipe.name);
  // The name is fixed, so a second call with the same dir fails with EEXIST.
  if (mkfifo(name.c_str(), 0600) != 0) return static_cast<uint32_t>(errno);
  // Not waiting for a writer: one may open it for writing from now on.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return static_cast<uint32_t>(errno);
  // The descriptor stays non-blocking: a read returns 0 while no writer has the FIFO open, and
  // fails with EAGAIN when a writer is there but has sent nothing.
  pipe.read = fd;
  return 0;
}

bool IsInherited(FileHandle handle) {
  const int flags = fcntl(static_cast<int>(handle), F_GETFD);
  // A descriptor is passed on unless it is marked close-on-exec. One that is not open gives -1 and
  // counts as not inherited.
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

std::optional<std::u16string> OpenFilePath(FileHandle handle) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  if (n < 0) return std::nullopt;
  return DecodeOsString(std::string(target, static_cast<size_t>(n)));
}

ProcessState StateOfProcess(uint32_t process_id) {
  std::ifstream in("/proc/" + std::to_string(process_id) + "/stat");
  std::string line;
  // Without a readable stat entry the process has been reaped or never existed.
  if (!std::getline(in, line)) return ProcessState::kGone;
  // The name before the state may hold blanks, so the letter is read after its parenthesis.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  // The name may hold parentheses too, hence the search for the last one: "42 (a) b) T 1" leaves "
  // T 1", and the extraction skips the blank and reads T.
  char state = 0;
  rest >> state;
  switch (state) {
    case 'Z':
    case 'X':
      return ProcessState::kGone;
    case 'T':
    case 't':
      return ProcessState::kStopped;
    // Sleeping and waiting processes also land here; they are not stopped.
    default:
      return ProcessState::kRunning;
  }
}

uint32_t ContinueProcess(uint32_t process_id) {
  return kill(static_cast<pid_t>(process_id), SIGCONT) == 0 ? 0 : static_cast<uint32_t>(errno);
}

// kill returns once the signal is sent. The ended process stays a zombie until its parent reaps
// it, which StateOfProcess already reports as gone.
uint32_t EndProcess(uint32_t process_id) {
  return kill(static_cast<pid_t>(process_id), SIGKILL) == 0 ? 0 : static_cast<uint32_t>(errno);
}

std::vector<std::u16string> ProcessEnvironment() {
  std::vector<std::u16string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.push_back(DecodeOsString(*entry));
  return entries;
}

ProgramRun RunForOutput(const std::u16string& program, const std::vector<std::u16string>& arguments,
                        const std::vector<std::u16string>& environment) {
  std::vector<std::string> argv_strings{EncodeOsString(program)}, env_strings;
  for (const auto& argument : arguments) argv_strings.push_back(EncodeOsString(argument));
  for (const auto& entry : environment) env_strings.push_back(EncodeOsString(entry));
  // The pointers are taken only once both string vectors are complete, since a growing vector
  // moves its strings and would leave them dangling. Both lists must end with a null pointer.
  std::vector<char*> argv, envp;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  for (std::string& s : env_strings) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 does not carry the close-on-exec flag, so the child keeps it while
  // the pipe's original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's writing end has to go before the loop below, or read would never report the end
  // of the output.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv_strings[0]);
  }
  ProgramRun run;
  char chunk[4096];
  // The output is drained before waiting for the child, because a child that fills the pipe blocks
  // until someone reads. An interrupted read is repeated; end of file or another error ends the
  // loop.
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n > 0) {
      run.output.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and leaves the initial -1.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

bool KeepToOneProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

size_t ThreadStackSize() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

// Must not be inlined: the frame address is then this function's own, just below the caller's. The
// stack grows down, so with low at 0x10000 and the frame at 0x18000 there are 0x8000 bytes left.
__attribute__((noinline)) size_t StackRoomLeft() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return frame - reinterpret_cast<uintptr_t>(low);
}

void* ReserveInaccessible(size_t bytes) {
  // PROT_NONE with MAP_NORESERVE takes addresses without setting memory or swap aside. mmap
  // reports failure as MAP_FAILED, which is not null, so it is translated below.
  void* const address =
      mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

void ReleaseInaccessible(void* address, size_t bytes) { munmap(address, bytes); }

bool IsLibraryLoaded(std::u16string_view path) {
  // RTLD_NOLOAD yields a handle only for a library that is already loaded, but still adds a
  // reference, which dlclose gives back.
  void* const handle = dlopen(EncodeOsString(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace Ruvo::port::testing
