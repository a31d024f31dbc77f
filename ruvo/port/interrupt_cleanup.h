// Files to remove when the program is interrupted: a program's named temporary files, which would
// otherwise stay behind when the user stops it (Ctrl+C, a closed terminal or console, a request to
// end from outside). Used by the safe save for its temporary names and by the command-line
// converter, which turns the cleanup on.
#pragma once

#include <string_view>

namespace Ruvo::port {

// Turns the cleanup on: when an interruption ends the process, every registered file is removed
// first, and the process then ends as the interruption would have ended it. An interruption the
// process ignores stays ignored. For programs, from one thread at start-up: the library never
// turns it on itself. Each backend catches the interruptions of its platform its own way.
void RemoveRegisteredFilesOnInterrupt();

// Registers path for removal by that cleanup until UnregisterFile(slot). Returns the slot, or -1
// when all slots are taken or the path is empty, too long or holds a NUL unit, and nothing will be
// removed for it. At least four slots exist. Safe from any thread; a relative path is taken from
// the current directory at the time of the interruption.
int RegisterFileForRemoval(std::u16string_view path);
void UnregisterFile(int slot);

}  // namespace Ruvo::port
