// Paths of the operating system: the platform's separator characters, making a path absolute, and
// the directory calls the library's path utilities build on (is-directory, make one directory,
// current directory). Used by the library's path utilities and, through them, the system file.
//
// Paths are UTF-16 and pass through EncodeOsString / DecodeOsString (text.h). Nothing here throws:
// calls return the system error number of the failure, 0 on success. An empty path names nothing:
// FullPath and MakeDirectory fail with kErrorNotFound, IsDirectory answers false and
// FinalLinkTarget gives it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ruvo/port/error.h"

namespace Ruvo::port {

// The platform's path characters. Defined by the backend: where `/` is the only separator, a
// backslash or a colon is an ordinary character of a file name; a platform may bring `\` as the
// separator, `\/:` as the units that end a directory part and `/` as an alternative separator.
extern const char16_t kPathSeparator;            // the separator paths are written with
extern const std::u16string_view kPathDirEnds;   // any of these ends a directory part
extern const std::u16string_view kPathAltSeparators;  // written as kPathSeparator when normalised

// What to put in front of the absolute path full (as FullPath gives it) so that the system takes
// the whole of it, however long: a platform whose calls stop at a length limit unless the path has
// a prefix names that prefix for the paths that need it. Empty where no path needs one.
std::u16string_view LongPathPrefix(std::u16string_view full);

// The absolute form of path, naming the file the system would reach through it: a relative path
// is taken from the current directory, "." components are removed, and ".." is taken as the
// system takes it. Nothing needs to exist; ".." at the root stays there. Runs of separators become
// one, and a trailing separator stays. An absolute path does not consult the current directory.
// An empty path fails with kErrorNotFound, a NUL unit with kErrorInvalidParameter.
//   POSIX: the system takes ".." from where a symbolic link leads, so a ".." after a link first
//   replaces the link by its target (link/.. is the directory holding the target); no other link
//   is followed. Links that lead round in a circle fail with kErrorLinkLoop.
//   Windows: the system makes a path absolute by its text before it looks at any link, so a ".."
//   removes the component before it even where that is a link or a junction (link\.. is the
//   directory holding the link), and no link is ever read. The rules of Windows paths hold: "/"
//   separates as "\" does, "C:x" is taken from drive C:'s current directory, and dots and spaces
//   at the end of the last name are dropped. A path with the \\?\ prefix is cleaned the same way,
//   by its text, as the backend's file calls clean it.
[[nodiscard]] uint32_t FullPath(std::u16string_view path, std::u16string& full);

// The path that the symbolic links at the end of path lead to: while the name is a link, the link's
// target, taken from the link's directory when it is relative. path itself when it names no link
// or nothing at all (an empty path gives itself); a link that leads nowhere gives the name it
// leads to. Only the last component is read as a link: the system follows the others itself.
// Fails with kErrorInvalidParameter for a NUL unit and with kErrorLinkLoop for links that lead
// round in a circle; anything else that keeps a name from being read as a link (no access, a
// name too long) ends the walk there, and the calls that use the name meet it.
//   POSIX: symbolic links; a relative target is joined to the link's directory as text, so the
//   result is relative where path was and may hold "..".
//   Windows: symbolic links and junctions; a link's target is made absolute (a relative one by
//   FullPath; an absolute one keeps the \\?\ form the link holds). Where the file reached exists
//   and the system's name for it differs in more than case, that name is taken, in the \\?\ form:
//   a link the system does not show as one (Wine's view of a Linux symbolic link) is followed too,
//   and so is a link or junction earlier in the path. Also fails with the error that kept a link's
//   data from being read.
[[nodiscard]] uint32_t FinalLinkTarget(std::u16string_view path, std::u16string& target);

// True when path names an existing directory, following links; false on any failure.
bool IsDirectory(std::u16string_view path);

// Creates one directory (its parent must exist) with the usual permissions. An existing one (or an
// existing file of that name) fails with kErrorAlreadyExists, a missing parent with kErrorNotFound.
[[nodiscard]] uint32_t MakeDirectory(std::u16string_view path);

// The process's current directory.
[[nodiscard]] uint32_t CurrentDirectory(std::u16string& dir);

}  // namespace Ruvo::port
