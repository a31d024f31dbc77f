// What the conversion driver's tests share: the sheet a conversion must write, encoded here
// independently of the writer, and a fixture with a scratch folder to convert in.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/conversion.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Tabvert::testing {

namespace fs = std::filesystem;
using Ruvo::wbuffer;

inline wbuffer W(const std::string& utf8) {
  const std::u16string s = Ruvo::port::DecodeOsString(utf8);
  return wbuffer(s.data(), static_cast<uint32_t>(s.size()));
}
inline std::string U8(const wbuffer& w) { return Ruvo::port::EncodeOsString(w.sv()); }
// A path as the library's text takes it, in UTF-8 whatever the platform's own form of paths.
inline std::string S(const fs::path& p) {
  return Ruvo::port::EncodeOsString(Ruvo::port::testing::ToLayerPath(p));
}

// text (UTF-8) as a UTF-16 file holds it, with the byte-order mark.
inline std::string Utf16(const std::string& text, bool big_endian = false) {
  std::string bytes;
  for (const char16_t unit : u"\uFEFF" + Ruvo::port::DecodeOsString(text)) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// The expected file, encoded here independently of the writer: BOF, CODEPAGE when the texts are
// in a code page, the default cell format (FONT: 10 points, no options, "Arial"; XF: that font,
// all else clear), one LABEL per cell, EOF.
struct Cell {
  uint16_t row, column;
  std::string text;
};
inline std::string Word(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string Sheet(const std::vector<Cell>& cells, unsigned code_page = 0) {
  std::string out = Word(9) + Word(4) + Word(2) + Word(0x10);
  if (code_page != 0) out += Word(0x42) + Word(2) + Word(code_page);
  out += Word(0x31) + Word(10) + Word(200) + Word(0) + "\x05" "Arial";
  out += Word(0x43) + Word(4) + std::string(4, '\0');
  for (const Cell& c : cells) {
    out += Word(4) + Word(8 + c.text.size()) + Word(c.row) + Word(c.column);
    out += std::string(3, '\0') + static_cast<char>(c.text.size()) + c.text;
  }
  return out + Word(0x0A) + Word(0);
}

// For sheets too long to show whole: where they first differ.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                           const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", the first difference at byte " << at;
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class Conversion : public ::testing::Test {
 protected:
  // Some tests take the folder's write permission away; it is given back for the removal.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add); }
  fs::path Input(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    WriteFile(p, bytes);
    return p;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(S(e.path().filename()));
    return names;
  }
  // The failure box text for input, or "" when the conversion succeeded.
  static std::string Failure(const fs::path& input) {
    wbuffer message;
    return TryConvertFile(W(S(input)), message) ? "" : U8(message);
  }
  static std::string Prefix(const fs::path& input) {
    return "无法转换文件：" + S(input) + "\n@ ";
  }
  Ruvo::port::testing::TempDir temp_{"tabvert-conversion-"};
  fs::path dir_ = temp_.path();
};

}  // namespace Tabvert::testing
