// Starting child processes that run on their own. Used by the library's process class, which
// opens each finished worksheet with the desktop's viewer and never waits for what it starts.
//
// The caller describes the child the way Windows does: one command line with the program name
// first, a current directory, an environment list, extra creation flags and two switches. On
// POSIX these take their nearest meanings:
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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvo::port {

inline constexpr uint32_t kNoExtraCreationFlags = 0xFFFFFFFF;
inline constexpr uint32_t kIdlePriorityClass = 0x40;
inline constexpr uint32_t kBelowNormalPriorityClass = 0x4000;

// What the starter holds on a started child, as opaque values; both 0 when there is nothing to
// release. On POSIX a child is reached by its id alone, so these are always 0.
struct ProcessHandles {
  uintptr_t process = 0;
  uintptr_t thread = 0;
};

// The outcome of StartProcess: error is 0 on success (and process_id is the child's id), or the
// system error number of the failure. Among them: ENOENT when the program (or the current
// directory) does not exist or the command line names no program, EACCES when the program may
// not be run, ENOEXEC when it is not in a format the system can run, EINVAL when a text holds a
// NUL unit.
struct StartedProcess {
  uint32_t error = 0;
  uint32_t process_id = 0;
  ProcessHandles handles;
};

StartedProcess StartProcess(std::u16string_view command_line,
                            std::u16string_view current_directory,
                            const std::vector<std::u16string>& environment, uint32_t extra_flags,
                            bool start_suspended, bool hidden);

// Releases what StartProcess handed out; the child goes on running. Returns 0 or the system
// error number of a failed release. Nothing is held on POSIX, so it always succeeds there.
uint32_t CloseProcessHandles(const ProcessHandles& handles);

// Splits a command line into arguments as Windows programs do:
//   - the program name ends at the first blank (space or tab) outside double quotes; the quotes
//     are removed and backslashes are taken literally;
//   - after it, blanks outside double quotes separate arguments; 2n backslashes followed by a
//     quote give n backslashes and the quote opens or closes a quoted part; 2n+1 backslashes
//     followed by a quote give n backslashes and a literal quote; backslashes not followed by a
//     quote are literal; inside a quoted part "" gives a literal quote and the part goes on; an
//     unclosed quoted part ends with the line.
// Blanks before the program name are skipped, as when Windows looks for the program to start.
// A line of blanks gives no arguments; "" alone gives one empty program name.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);

}  // namespace Ruvo::port
