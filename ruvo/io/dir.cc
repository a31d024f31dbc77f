/*
 * Edits paths as text and turns to the port layer for what text cannot decide: the absolute form,
 * whether a directory exists, and its creation. NormalizePath is the base that the directory and
 * absolute forms build on. IsDir goes through ConvToFullPath, so GetPathDir, RemoveExt and
 * MakeDir, which call it, can touch the file system and throw code 9 for a path the system cannot
 * make absolute.
 */
#include "ruvo/io/dir.h"

#include <string>
#include <utility>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/file.h"
#include "ruvo/port/path.h"

namespace Ruvo {

namespace {

// The platform's path characters as text, built on first use and read-only afterwards, so every
// thread may share them.
struct PathTexts {
  wbuffer separator;         // the one separator paths are written with
  wbuffer double_separator;  // a trailing run to collapse
  wbuffer alt_separators;    // written as the separator when normalised
  wbuffer dir_ends;          // any of these ends a directory part
};

const PathTexts& Texts() {
  static const PathTexts texts = [] {
    PathTexts t;
    t.separator = wbuffer(&port::kPathSeparator, 1);
    t.double_separator = t.separator;
    t.double_separator.append(t.separator);
    t.alt_separators = wbuffer(port::kPathAltSeparators);
    t.dir_ends = wbuffer(port::kPathDirEnds);
    return t;
  }();
  return texts;
}

// The length test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool EndsWith(const wbuffer& text, const wbuffer& tail) {
  return text.length() >= tail.length() &&
         text.compare(text.length() - tail.length(), tail.length(), tail) == 0;
}

bool EndsWithDirEnd(const wbuffer& path) {
  return !path.empty() && Texts().dir_ends.contains(path[path.length() - 1]);
}

}  // namespace

wbuffer CDir::NormalizePath(const wbuffer& path) {
  const PathTexts& texts = Texts();
  wbuffer result = path;
  // The result outlives the call, so it must not stay a view of the caller's memory.
  result.make_own();
  for (uint32_t i = result.find_first_of(texts.alt_separators); i != npos;
       i = result.find_first_of(texts.alt_separators, i + 1)) {
    result.replace(i, 1, texts.separator);
  }
  while (EndsWith(result, texts.double_separator)) result.erase(result.length() - 1);
  return result;
}

wbuffer CDir::ToDirForm(const wbuffer& path) {
  const PathTexts& texts = Texts();
  wbuffer result = NormalizePath(path);
  if (!result.empty() && !EndsWith(result, texts.separator)) result.append(texts.separator);
  return result;
}

void CDir::ConvToFullPath(wbuffer& path) {
  if (path.empty()) throw dirExp(2, wbuffer(u"CDir::ConvToFullPath - nothing to convert"));
  path = NormalizePath(path);

  std::u16string full;
  if (const uint32_t error = port::FullPath(path.sv(), full)) {
    wbuffer text(u"CDir::ConvToFullPath - error convert to full path\n  path to convert   = ");
    text.append(path);
    text.append(u"\n");
    AppendSysErrorLines(text, u"  system error no   = ", u"  system error desc = ", error);
    throw dirExp(9, text);
  }

  // On POSIX with the current directory /w, "./a/../b//" is first normalised to "./a/../b/" and
  // ends as "/w/b/".
  wbuffer result(port::LongPathPrefix(full));
  result.append(NormalizePath(wbuffer::view(full)));
  path = std::move(result);
}

bool CDir::IsDir(const wbuffer& path) {
  if (path.empty()) return false;
  wbuffer full = path;
  ConvToFullPath(full);
  return port::IsDirectory(full.sv());
}

void CDir::GetPathDir(wbuffer& path) {
  if (path.empty()) throw dirExp(2, wbuffer(u"CDir::GetPathDir - nothing to match"));
  // The text test runs first, so "missing/" counts as a directory without having to exist.
  if (EndsWithDirEnd(path) || IsDir(path)) {
    path = ToDirForm(path);
    return;
  }
  wbuffer dir = path;
  dir.make_own();
  const uint32_t last = dir.find_last_of(Texts().dir_ends);
  if (last == npos) {
    dir.assign(u".");
  } else {
    // Cutting after the separator keeps it, so "/x.csv" gives "/" and not an empty path.
    dir.erase(last + 1);
  }
  path = ToDirForm(dir);
}

void CDir::RemoveExt(wbuffer& path) {
  if (EndsWithDirEnd(path) || IsDir(path)) {
    path = ToDirForm(path);
    return;
  }
  // For "/d/a.b.csv" the last dot is at 6 and the last separator at 2, which leaves "/d/a.b";
  // ".csv" becomes empty.
  const uint32_t dot = path.rfind(u'.');
  if (dot == npos) return;
  const uint32_t last = path.find_last_of(Texts().dir_ends);
  // A dot before the last separator belongs to a directory name, not to an extension.
  if (last == npos || dot > last) {
    path.make_own();
    path.erase(dot);
  }
}

void CDir::MakeDir(const wbuffer& path, bool recursive) {
  if (path.empty()) throw dirExp(2, wbuffer(u"CDir::MakeDir - nothing to make"));
  if (IsDir(path)) return;

  const PathTexts& texts = Texts();
  wbuffer full = path;
  ConvToFullPath(full);
  // With a trailing separator left on, the search for the parent below would find the directory
  // itself.
  if (EndsWith(full, texts.separator)) full.erase(full.length() - 1);

  if (recursive) {
    wbuffer parent = full;
    const uint32_t last = parent.rfind(texts.separator);
    if (last != npos) {
      parent.erase(last);
      // On POSIX the parent of "/x" is cut to an empty text, for which MakeDir would throw code 2.
      // The recursion ends at the first parent that exists.
      if (!parent.empty() && !IsDir(parent)) MakeDir(parent, true);
    }
  }

  const uint32_t error = port::MakeDirectory(full.sv());
  // Another thread or process may have made the directory since the IsDir test, so an existing
  // name is no failure.
  if (error != 0 && error != port::kErrorAlreadyExists) {
    wbuffer text(u"CDir::MakeDir - error create dir\n  dir to create     = ");
    // In a recursive job this names the level that failed, which may be a parent of the requested
    // directory.
    text.append(full);
    text.append(u"\n  is recursive job  = ");
    text.append(recursive ? u"true" : u"false");
    text.append(u"\n");
    AppendSysErrorLines(text, u"  system error no   = ", u"  system error desc = ", error);
    throw dirExp(8, text);
  }
}

}  // namespace Ruvo
