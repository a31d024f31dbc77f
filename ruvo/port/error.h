// The calling thread's last system error number, the system's text for an error number, and the
// errors the layer's contracts name. Used by the exception family to describe failed system calls
// and by every caller that tells one failure from another.
//
// Error numbers are the system's own (the backend's native numbers), so that a text printing one
// shows what the system said. A contract that promises a particular failure names it by one of the
// constants below, whose value each backend maps to the native number of that meaning.
#pragma once

#include <cstdint>
#include <string>

namespace Ruvo::port {

// The last error number of the calling thread.
uint32_t LastErrorNumber();
void SetLastErrorNumber(uint32_t number);

// The system's text for an error number, as UTF-16, exactly as the system gives it (the library
// trims line ends itself). Empty when the system has no text for the number. The calling thread's
// last error number is left as it was.
std::u16string ErrorText(uint32_t number);

// The system's error number for a failure the C library reported with the error number c_error
// (errno after a failed stream write or close): the number itself where the C library's numbers
// are the system's, else the system's number of that meaning. 0 stays 0.
uint32_t ErrorNumberOfCLibrary(int c_error);

// The failures the contracts name. Defined by the backend.
extern const uint32_t kErrorInvalidParameter;    // a bad argument (a null handle, a NUL in a text)
extern const uint32_t kErrorInsufficientBuffer;  // the result does not fit the room given
extern const uint32_t kErrorNotFound;            // no such file, directory or program
extern const uint32_t kErrorAlreadyExists;       // the name is taken
extern const uint32_t kErrorAccessDenied;        // no permission
extern const uint32_t kErrorIsDirectory;         // a directory where a file is needed
// The file system or the platform cannot do what was asked: the answer of an optional capability
// that a backend does not have, and the safe save's for a target it never replaces.
extern const uint32_t kErrorNotSupported;
extern const uint32_t kErrorBrokenPipe;  // a write to a pipe whose reader has gone
// Another program holds the file open in a way that forbids what was asked (Windows' share modes:
// one that reads it without letting others write it, or writes it without letting others read
// it). A platform without share modes maps it to a number no call ever returns.
extern const uint32_t kErrorInUse;
// A name with a component longer than the file system takes.
extern const uint32_t kErrorNameTooLong;
// Symbolic links that lead round in a circle, or more of them in a row than the system follows
// (POSIX 40, Windows 63).
extern const uint32_t kErrorLinkLoop;
// A file where a directory is needed (the directory to flush). A path that passes through a file
// on its way ("file/x") gives it on POSIX; Windows calls such a path not found (kErrorNotFound).
extern const uint32_t kErrorNotDirectory;
// A message-mode pipe delivered part of a message. A platform without such pipes maps it to a
// number no call ever returns.
extern const uint32_t kErrorMoreData;
extern const uint32_t kErrorBadFormat;     // a program file in no format the system runs
extern const uint32_t kErrorTooManyPosts;  // a release past a semaphore's maximum
extern const uint32_t kErrorNoMoreSlots;   // the system's thread-local slots are used up
extern const uint32_t kErrorDeadlock;      // a thread asked to wait for its own end

}  // namespace Ruvo::port
