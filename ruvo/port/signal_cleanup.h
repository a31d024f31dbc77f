// Files to remove when a signal ends the process: a program's named temporary files, which would
// otherwise stay behind when the user interrupts it (Ctrl+C, a closed terminal, kill). Used by the
// safe save for its temporary names and by the command-line converter, which installs the handlers.
#pragma once

#include <string_view>

namespace Ruvo::port {

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (each one the process does not ignore)
// that remove every registered file and then let the signal end the process as it would have.
// For programs, from one thread at start-up: the library never installs them itself.
void RemoveRegisteredFilesOnSignals();

// Registers path for removal by those handlers until UnregisterFile(slot). Returns the slot, or
// -1 when all slots are taken or the path is too long, and nothing will be removed for it. Safe
// from any thread; a relative path is taken from the current directory when the signal comes.
int RegisterFileForRemoval(std::u16string_view path);
void UnregisterFile(int slot);

}  // namespace Ruvo::port
