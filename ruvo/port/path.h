// Paths of the operating system: the platform's separator characters, making a path absolute, and
// the directory calls the library's path utilities build on (is-directory, make one directory,
// current directory). Used by the library's path utilities and, through them, the system file.
//
// Paths are UTF-16 and pass through EncodeOsString / DecodeOsString (text.h). Nothing here throws:
// calls return the system error number of the failure, 0 on success.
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
// is taken from the current directory, "." components are removed, and a ".." removes the
// component before it unless that is a symbolic link, which is first replaced by its target as the
// system resolves it (so link/.. is the directory holding the link's target). No other link is
// followed and nothing needs to exist; ".." at the root stays there. Runs of separators become
// one, and a trailing separator stays. An absolute path does not consult the current directory.
// An empty path fails, and so do links that go round in circles.
[[nodiscard]] uint32_t FullPath(std::u16string_view path, std::u16string& full);

// The path that the symbolic links at the end of path lead to: while the name is a link, the link's
// target, taken from the link's directory when it is relative. path itself when it names no link
// or nothing at all; a link that leads nowhere gives the name it leads to. Only the last component
// is followed (the system follows the others itself). Fails with the system's error for links
// that go round in circles. A backend may give the name the system itself resolves an existing
// file to instead (Windows, where a link may not show as one): another name of the same file.
[[nodiscard]] uint32_t FinalLinkTarget(std::u16string_view path, std::u16string& target);

// True when path names an existing directory, following links; false on any failure.
bool IsDirectory(std::u16string_view path);

// Creates one directory (its parent must exist) with the usual permissions. An existing one (or an
// existing file of that name) fails with kErrorAlreadyExists, a missing parent with kErrorNotFound.
[[nodiscard]] uint32_t MakeDirectory(std::u16string_view path);

// The process's current directory.
[[nodiscard]] uint32_t CurrentDirectory(std::u16string& dir);

}  // namespace Ruvo::port
