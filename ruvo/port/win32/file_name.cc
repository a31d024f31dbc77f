// File names on Win32: compared as the file systems compare them (CompareStringOrdinal without
// regard to case), and taken as the system's path parsing takes them, which drops the dots and
// spaces that end the last name of a path without the \\?\ prefix.
#include "ruvo/port/file_name.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "ruvo/port/path.h"

namespace Ruvo::port {

int CompareFileNames(std::u16string_view a, std::u16string_view b) {
  // Paths are far below INT_MAX units; a longer one is compared by its first INT_MAX.
  const auto size = [](std::u16string_view s) {
    return static_cast<int>(std::min<size_t>(s.size(), INT_MAX));
  };
  switch (::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), size(a),
                                 reinterpret_cast<const wchar_t*>(b.data()), size(b), TRUE)) {
    case CSTR_LESS_THAN:
      return -1;
    case CSTR_EQUAL:
      return 0;
    default:
      return 1;
  }
}

std::u16string_view PathAsTaken(std::u16string_view path) {
  if (path.substr(0, 4) == u"\\\\?\\") return path;
  const size_t name_start = [&] {
    const size_t last = path.find_last_of(kPathDirEnds);
    return last == std::u16string_view::npos ? 0 : last + 1;
  }();
  size_t end = path.size();
  while (end > name_start && (path[end - 1] == u'.' || path[end - 1] == u' ')) --end;
  // "." and ".." name folders, and a name of nothing but dots and spaces is not shortened to none.
  if (end == name_start) return path;
  return path.substr(0, end);
}

}  // namespace Ruvo::port
