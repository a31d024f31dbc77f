// File names as the platform's file systems take them: whether two names are one, and which name a
// typed path ends in. Used where a name must be judged before the file exists, such as the name
// of a conversion's output beside its input, and to list the matches of a pattern in order.
//
// Windows compares names without regard to case and drops the dots and spaces that end a name
// (data.csv. and DATA.CSV are the file data.csv); POSIX systems take a name byte for byte. Plain
// functions without failures.
#pragma once

#include <string_view>

namespace Ruvo::port {

// Orders two file names (or paths) as the platform's file systems compare them: 0 when they name
// one file, else below or above 0. Windows: ordinal, without regard to case (as the system's
// upper-case table makes letters one), the order in which its file systems list names. POSIX:
// unit by unit, exact.
int CompareFileNames(std::u16string_view a, std::u16string_view b);

// path with its last component as the system takes it when it opens the file: a prefix of path.
// Windows removes the dots and spaces that end a name ("data.csv . ." is "data.csv") unless the
// path starts with \\?\, which passes names to the file system as they are; "." and "..", and a
// name of dots and spaces alone, stay. POSIX: path as it is.
std::u16string_view PathAsTaken(std::u16string_view path);

}  // namespace Ruvo::port
