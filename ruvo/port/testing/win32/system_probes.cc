// The test probes on Win32: CreatePipe, CreateNamedPipeW and handle information, the suspend counts of a process's
// threads (a thread's previous count is what SuspendThread returns), CreateProcessW with its
// standard output on a pipe, the process affinity mask, the calling thread's stack limits,
// VirtualAlloc and GetModuleHandleExW.
#include "ruvo/port/testing/system_probes.h"

// GetCurrentThreadStackLimits is declared for Windows 8 and later.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
#undef _WIN32_WINNT
// Has to come before windows.h, which reads it to choose its declarations. A higher value set by
// the build is kept.
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <stdexcept>

#include "ruvo/port/command_line.h"
#include "ruvo/port/text.h"

namespace Ruvo::port::testing {
namespace {

// The layer keeps a Win32 handle as an integer with the same bits; MakePipe and MakeNamedPipe cast
// the other way.
HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
// wchar_t has 16 bits on Windows, so the UTF-16 units pass unconverted. The pointer is good only
// while text lives and is not changed.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Calls visit(thread handle) for each thread of the process that can be opened for suspending.
template <class Visit>
uint32_t ForEachThread(uint32_t process_id, Visit visit) {
  // A thread snapshot covers the whole system whatever process id is passed, hence the comparison
  // with the owner in the loop.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ::GetLastError();
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    // A thread that has ended since the snapshot, or may not be opened, is passed over without an
    // error. The handle is closed after visit returns, so visit must not keep it.
    if (const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      visit(thread);
      ::CloseHandle(thread);
    }
  }
  ::CloseHandle(snapshot);
  return 0;
}

}  // namespace

uint32_t MakePipe(PipeEnds& ends) {
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return ::GetLastError();
  ends.read = reinterpret_cast<FileHandle>(read);
  ends.write = reinterpret_cast<FileHandle>(write);
  return 0;
}

// The folder is not used, since pipe names live in a namespace of their own. The process id keeps
// test programs apart and the counter keeps calls apart: the first call in process 1234 ends in
// "1234-1", the next in "1234-2".
uint32_t MakeNamedPipe(const std::u16string&, NamedPipe& pipe) {
  static LONG made = 0;
  pipe.name = u"\\\\.\\pipe\\ruvo-test-" +
              DecodeOsString(std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::InterlockedIncrement(&made)));
  // One instance, taking bytes; a writer that opens it is connected at once.
  const HANDLE read = ::CreateNamedPipeW(Wide(pipe.name), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                         4096, 0, nullptr);
  if (read == INVALID_HANDLE_VALUE) return ::GetLastError();
  pipe.read = reinterpret_cast<FileHandle>(read);
  return 0;
}

bool IsInherited(FileHandle handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(ToHandle(handle), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

std::optional<std::u16string> OpenFilePath(FileHandle handle) {
  wchar_t path[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(ToHandle(handle), path, 32768, FILE_NAME_NORMALIZED);
  // On success n is the length without the terminating zero; when the buffer is too small it is
  // the size needed, so 32768 or more means that path holds no usable name.
  if (n == 0 || n >= 32768) return std::nullopt;
  std::u16string result(reinterpret_cast<const char16_t*>(path), n);
  // The name comes with the prefix of long paths; the caller named the file without it.
  if (result.starts_with(u"\\\\?\\UNC\\")) {
    // \\?\UNC\server\share\f becomes \\server\share\f. This case is tested first because such a
    // name also starts with the shorter prefix below.
    result.replace(0, 8, u"\\\\");
  } else if (result.starts_with(u"\\\\?\\")) {
    // \\?\C:\dir\f becomes C:\dir\f.
    result.erase(0, 4);
  }
  return result;
}

ProcessState StateOfProcess(uint32_t process_id) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return ProcessState::kGone;
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so opening it
  // is not proof that it runs.
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  if (!running) return ProcessState::kGone;
  bool any_runs = false, any = false;
  // Win32 has no call here that just reads a suspend count, so each thread is suspended for a
  // moment and resumed at once, which restores its count. A previous count of 0 means the thread
  // was free to run.
  ForEachThread(process_id, [&](HANDLE thread) {
    const DWORD previous = ::SuspendThread(thread);
    if (previous == static_cast<DWORD>(-1)) return;
    ::ResumeThread(thread);
    any = true;
    if (previous == 0) any_runs = true;
  });
  // Stopped needs at least one thread examined and none of them free to run. If no thread could be
  // examined, the process counts as running.
  return any && !any_runs ? ProcessState::kStopped : ProcessState::kRunning;
}

// Lowers the suspend count of each thread by one, which is enough for a process started suspended.
// A failure does not keep the remaining threads from being resumed; the first error is the one
// returned, unless listing the threads failed.
uint32_t ContinueProcess(uint32_t process_id) {
  uint32_t error = 0;
  const uint32_t listed = ForEachThread(process_id, [&](HANDLE thread) {
    if (::ResumeThread(thread) == static_cast<DWORD>(-1) && error == 0) error = ::GetLastError();
  });
  return listed != 0 ? listed : error;
}

uint32_t EndProcess(uint32_t process_id) {
  // SYNCHRONIZE is asked for because of the wait below; without it the handle could not be waited
  // on.
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return ::GetLastError();
  uint32_t error = 0;
  // TerminateProcess only starts the ending. Waiting for the handle makes sure that the process
  // has ended when the call returns success.
  if (!::TerminateProcess(process, 1)) {
    error = ::GetLastError();
  } else {
    ::WaitForSingleObject(process, INFINITE);
  }
  ::CloseHandle(process);
  return error;
}

std::vector<std::u16string> ProcessEnvironment() {
  std::vector<std::u16string> entries;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of zero-terminated strings closed by an empty one, so each step skips an
  // entry and its zero.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    // Entries of the drives' current folders ("=C:=C:\\") are the system's own.
    if (entry[0] != L'=') entries.emplace_back(reinterpret_cast<const char16_t*>(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

ProgramRun RunForOutput(const std::u16string& program, const std::vector<std::u16string>& arguments,
                        const std::vector<std::u16string>& environment) {
  // The program name is split by the simpler rule: quoted whole, backslashes as they are.
  std::u16string line = u"\"" + program + u"\"";
  for (const auto& argument : arguments) AppendCommandLineArgument(line, argument);
  // The same layout as ProcessEnvironment reads: each entry with its zero, then one more zero to
  // close the block.
  std::u16string block;
  for (const auto& entry : environment) block.append(entry).push_back(u'\0');
  block.push_back(u'\0');

  // Makes both pipe ends inheritable, as the child needs for the writing end. The reading end is
  // taken out again right after, so that the child does not hold it.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherited, 0)) throw std::runtime_error("pipe failed");
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With this flag all three standard handles come from startup, so input and error are filled
  // with this program's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets a buffer that can be changed.
  std::u16string mutable_line = line;
  const BOOL started = ::CreateProcessW(
      Wide(program), reinterpret_cast<wchar_t*>(mutable_line.data()), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &child);
  ::CloseHandle(write);
  if (!started) {
    ::CloseHandle(read);
    throw std::runtime_error("cannot start " + EncodeOsString(program));
  }
  ProgramRun run;
  // This program's writing end is closed by now, so ReadFile fails once the child's side is closed
  // too, and that ends the loop. Reading comes before the wait because a child facing a full pipe
  // would never end.
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(read, chunk, sizeof chunk, &n, nullptr) && n > 0) run.output.append(chunk, n);
  ::CloseHandle(read);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(child.hProcess, &code)) run.exit_code = static_cast<int>(code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return run;
}

bool KeepToOneProcessor() {
  const DWORD processor = ::GetCurrentProcessorNumber();
  // The mask has one bit for each processor, 64 in a 64-bit program, and a shift by its width or
  // more is undefined. Processor 5 gives the mask 0x20.
  if (processor >= sizeof(DWORD_PTR) * 8) return false;
  return ::SetProcessAffinityMask(::GetCurrentProcess(), DWORD_PTR{1} << processor) != 0;
}

size_t ThreadStackSize() {
  // The stack's whole reservation.
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<size_t>(high - low);
}

// Kept out of line so that the frame address belongs to this call, just below the caller's frame.
// The distance down to low counts the whole reservation, committed or not.
__attribute__((noinline)) size_t StackRoomLeft() {
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - low;
}

void* ReserveInaccessible(size_t bytes) {
  // MEM_RESERVE without MEM_COMMIT takes addresses only, with no memory behind them. VirtualAlloc
  // already returns null on failure.
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

// MEM_RELEASE demands a size of 0 and gives back the whole reservation, so address must be the one
// ReserveInaccessible returned.
void ReleaseInaccessible(void* address, size_t) { ::VirtualFree(address, 0, MEM_RELEASE); }

bool IsLibraryLoaded(std::u16string_view path) {
  HMODULE module = nullptr;
  // A view need not end in a zero, which the call requires, hence the copy.
  const std::u16string name(path);
  // The flag leaves the library's reference count alone, so there is nothing to give back
  // afterwards.
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, Wide(name), &module) &&
         module != nullptr;
}

}  // namespace Ruvo::port::testing
