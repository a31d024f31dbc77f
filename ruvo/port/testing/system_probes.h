// What tests above the operating-system layer need of the system beyond the layer's contract:
// pipes, the state of a started process, a program run for its output, the processors and stack
// of the running program, reserved address space, which libraries are loaded and whether a handle
// reaches started programs. Each backend implements them in testing/<backend>/system_probes.cc,
// so that a test that uses them runs as written on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/port/file.h"

namespace Ruvo::port::testing {

// Both ends of an anonymous pipe, as handles of the layer's file calls; neither reaches a started
// program. Each end is closed with FileClose.
struct PipeEnds {
  FileHandle read = kInvalidFileHandle;
  FileHandle write = kInvalidFileHandle;
};
[[nodiscard]] uint32_t MakePipe(PipeEnds& ends);

// A pipe that is opened by name for writing: its reading end, and the name a writer opens (a FIFO
// in dir on POSIX systems, a pipe of its own under \\.\pipe\ on Windows). The reading end is
// closed with FileClose; a POSIX FIFO is removed with dir.
struct NamedPipe {
  FileHandle read = kInvalidFileHandle;
  std::u16string name;
};
[[nodiscard]] uint32_t MakeNamedPipe(const std::u16string& dir, NamedPipe& pipe);

// Whether a program started now would be given the handle.
bool IsInherited(FileHandle handle);
// The absolute path of the file the handle is open on; none when the handle is not open.
std::optional<std::u16string> OpenFilePath(FileHandle handle);

// A process as another process sees it: gone (or ended and waiting to be reaped), running, or
// stopped before it runs on (started suspended, or stopped by a signal).
enum class ProcessState { kGone, kRunning, kStopped };
ProcessState StateOfProcess(uint32_t process_id);
// Lets a stopped process run on; ends a process at once. 0 or the system's error number.
uint32_t ContinueProcess(uint32_t process_id);
uint32_t EndProcess(uint32_t process_id);

// The environment of the running program, one "name=value" entry each.
std::vector<std::u16string> ProcessEnvironment();

// A program run to its end: its exit code (-1 when it did not exit normally) and what it wrote to
// its standard output.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
};
// Runs program with the arguments after its name and exactly the environment given, and waits for
// it. Throws std::runtime_error when it cannot be started.
ProgramRun RunForOutput(const std::u16string& program, const std::vector<std::u16string>& arguments,
                        const std::vector<std::u16string>& environment);

// Keeps the whole process on the processor the calling thread runs on now; false when the system
// refuses.
bool KeepToOneProcessor();
// The size of the calling thread's stack (the room reserved for it).
size_t ThreadStackSize();
// How much further the calling thread's stack may grow below the caller's frame, up to the lowest
// address reserved for it (guard pages included).
size_t StackRoomLeft();

// Address space of the given size that is reserved but may not be read or written, so that nothing
// of it is allocated; null when the system refuses. Given back with ReleaseInaccessible.
void* ReserveInaccessible(size_t bytes);
void ReleaseInaccessible(void* address, size_t bytes);

// Whether the library at path (a path the system loader was given) is loaded in this process.
// Never loads it.
bool IsLibraryLoaded(std::u16string_view path);

}  // namespace Ruvo::port::testing
