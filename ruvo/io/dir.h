// Path operations on the library's UTF-16 paths: the normalised and directory forms, the absolute
// form, the directory part, stripping the last extension, testing for and creating directories.
// All operations are static and thread-safe; failures are thrown as dirExp. The system file makes
// every path absolute here, the conversion driver names its outputs with RemoveExt, and the
// file-backed registry prepares its directory with GetPathDir, IsDir and MakeDir.
//
// The platform's separator characters come from ruvo/port/path.h: on POSIX `/` is the only
// separator and a backslash or a colon is an ordinary character of a name.
#pragma once

#include "ruvo/core/buffer.h"

namespace Ruvo {

class CDir {
 public:
  CDir() = delete;

  // Alternative separators become the separator, then a trailing run of separators is cut to one.
  static wbuffer NormalizePath(const wbuffer& path);
  // NormalizePath, then one separator appended to a non-empty result that lacks it.
  static wbuffer ToDirForm(const wbuffer& path);
  // Makes path absolute against the current directory, in place, in normalised form ("." and ".."
  // removed by their text). Throws code 2 on an empty path (path unchanged) and code 9 when the
  // system cannot make it absolute (path left normalised).
  static void ConvToFullPath(wbuffer& path);
  // True when path names an existing directory; false for the empty path.
  static bool IsDir(const wbuffer& path);
  // Replaces path with its directory part in directory form ("in.csv" gives "./"). An existing
  // directory or a path ending in a separator is itself the directory. Throws code 2 when empty.
  static void GetPathDir(wbuffer& path);
  // Removes the last extension of the final component; a directory is put in directory form.
  static void RemoveExt(wbuffer& path);
  // Creates the directory, with recursive set its missing parents first. An existing directory is
  // success. Throws code 2 when path is empty and code 8 when the system refuses.
  static void MakeDir(const wbuffer& path, bool recursive);
};

}  // namespace Ruvo
