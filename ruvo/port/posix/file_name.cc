// File names on POSIX: a name is its bytes, compared exactly and taken as typed.
#include "ruvo/port/file_name.h"

namespace Ruvo::port {

int CompareFileNames(std::u16string_view a, std::u16string_view b) { return a.compare(b); }

std::u16string_view PathAsTaken(std::u16string_view path) { return path; }

}  // namespace Ruvo::port
