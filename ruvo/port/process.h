// Starting child processes that run on their own, and the running program's own path and
// arguments. Used by the library's process class, which opens each finished worksheet with the
// desktop's viewer and never waits for what it starts, and by the command-line converter.
//
// The caller describes the child the way Windows does: one command line with the program name
// first, a current directory, an environment list, extra creation flags and two switches:
//   - command line: split into arguments by SplitCommandLine (the program gets them as they are,
//     never through a shell);
//   - current directory: the child's; empty: the parent's;
//   - environment: the child's whole environment, each entry "name=value"; an empty list: the
//     parent's environment;
//   - extra creation flags: the priority classes below; a backend honours those it can and ignores
//     every other bit; kNoExtraCreationFlags: none;
//   - start suspended: the child does not run its program until the backend's way of continuing
//     it; the start call returns once it waits;
//   - hidden: a child without a console window or terminal of its own.
// The child is not the caller's to wait for: the caller never waits for it, it is never left
// behind as a zombie of the caller, and releasing what the caller holds never ends it. How a
// backend takes each part is its own to say (posix/process.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/port/command_line.h"
#include "ruvo/port/error.h"

namespace Ruvo::port {

inline constexpr uint32_t kNoExtraCreationFlags = 0xFFFFFFFF;
inline constexpr uint32_t kIdlePriorityClass = 0x40;
inline constexpr uint32_t kBelowNormalPriorityClass = 0x4000;

// What the starter holds on a started child, as opaque values; both 0 when there is nothing to
// release (a backend that reaches a child by its id alone holds nothing).
struct ProcessHandles {
  uintptr_t process = 0;
  uintptr_t thread = 0;
};

// The outcome of StartProcess: error is 0 on success (and process_id is the child's id), or the
// system error number of the failure. Among them: kErrorNotFound when the program (or the current
// directory) does not exist or the command line names no program, kErrorAccessDenied when the
// program may not be run, kErrorBadFormat when it is not in a format the system can run (where the
// start can tell), kErrorInvalidParameter when a text holds a NUL unit.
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
// error number of a failed release.
uint32_t CloseProcessHandles(const ProcessHandles& handles);

// The full path of the running program's file.
[[nodiscard]] uint32_t RunningProgramPath(std::u16string& path);

// The command line that opens the file at absolute_path with the desktop's application for its
// kind, for StartProcess; the opener is not waited for. Its program is the system's own, never
// a file of that name that the program's search would find first in the running program's folder
// or the current one (Windows searches both before the system's): there it is named by its full
// path. Empty when the system cannot say where its opener is (StartProcess refuses it).
std::u16string DesktopOpenCommand(std::u16string_view absolute_path);

// Arguments as the platform's programs take them from their command line (see
// SplitCommandLineArguments). Where the shell leaves wildcards to the program (Windows), an
// argument outside double quotes whose last component holds * or ? stands for the names of the
// files and folders that match it, as FindFirstFileW matches (short names too), "." and ".."
// left out, ordered as CompareFileNames orders them and each after the argument's folder part as
// written; one that matches nothing, a quoted one, and "/?" (Windows' request for help) stay as
// they are. Elsewhere the shell has expanded them already: each argument as it is.
std::vector<std::u16string> ExpandArguments(const std::vector<CommandLineArgument>& arguments);

// The running program's arguments, its name first, as ExpandArguments gives them. argc and argv
// are what main received: POSIX takes them (bytes, decoded by DecodeOsString); Windows reads
// the system's own UTF-16 command line instead, which main's narrow arguments cannot hold whole.
std::vector<std::u16string> ProgramArguments(int argc, char** argv);

}  // namespace Ruvo::port
