// Paths of the operating system: the platform's separator characters, making a path absolute, and
// the directory calls the library's path utilities build on (is-directory, make one directory,
// current directory). Used by the library's path utilities and, through them, the system file.
//
// Paths are UTF-16 and pass through EncodeOsString / DecodeOsString (text.h). Nothing here throws:
// calls return the system error number of the failure (errno on POSIX), 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Ruvo::port {

// The platform's path characters. Defined by the backend. On POSIX the only separator is `/`, and
// a backslash or a colon is an ordinary character of a file name. The Windows backend brings back
// `\` as the separator, `\/:` as the units that end a directory part, `/` as an alternative
// separator and the long-path prefix `\\?\` for absolute paths of 260 to 32766 units.
extern const char16_t kPathSeparator;            // the separator paths are written with
extern const std::u16string_view kPathDirEnds;   // any of these ends a directory part
extern const std::u16string_view kPathAltSeparators;  // written as kPathSeparator when normalised
// Put in front of absolute paths whose length lies within the bounds below (inclusive) and that do
// not already begin with two separators. Empty on POSIX, which needs no such form; the bounds are
// then 0 and mean nothing.
extern const std::u16string_view kLongPathPrefix;
extern const size_t kLongPathMinLength;
extern const size_t kLongPathMaxLength;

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
// that go round in circles.
[[nodiscard]] uint32_t FinalLinkTarget(std::u16string_view path, std::u16string& target);

// True when path names an existing directory, following links; false on any failure.
bool IsDirectory(std::u16string_view path);

// Creates one directory (its parent must exist) with the usual permissions before the umask. An
// existing one fails with kErrorAlreadyExists (file.h).
[[nodiscard]] uint32_t MakeDirectory(std::u16string_view path);

// The process's current directory.
[[nodiscard]] uint32_t CurrentDirectory(std::u16string& dir);

}  // namespace Ruvo::port
