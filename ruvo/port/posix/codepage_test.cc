// The POSIX side of the code pages: C-library charset names, the environment locale and the C
// library's multibyte calls.
#include "ruvo/port/codepage.h"

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/posix/codepage.h"
#include "ruvo/port/testing/code_page_conversions.h"
#include "ruvo/port/testing/ctype_locale.h"
#include "ruvo/port/testing/environment.h"

namespace Ruvo::port {
namespace {

using testing::ToBytes;
using testing::ToWide;

// Spelling is loose but the match is whole: "UTF-8" and "utf8", or "KOI8-R" and "koi8r", give one
// page, while "GB", a mere prefix of known names, falls back to 65001.
TEST(PosixCodePage, CodesetNames) {
  const struct {
    const char* codeset;
    uint32_t code_page;
  } cases[] = {
      {"UTF-8", 65001},         {"utf8", 65001},          {"ANSI_X3.4-1968", 20127},
      {"US-ASCII", 20127},      {"GB2312", 936},          {"EUC-CN", 936},
      {"GBK", 936},             {"gbk", 936},             {"GB18030", 54936},
      {"BIG5", 950},            {"BIG5-HKSCS", 950},      {"SHIFT_JIS", 932},
      {"SJIS", 932},            {"EUC-JP", 51932},        {"EUC-KR", 949},
      {"KOI8-R", 20866},        {"koi8r", 20866},         {"KOI8-U", 21866},
      {"CP1251", 1251},         {"CP1255", 1255},         {"ISO-8859-1", 28591},
      {"iso88591", 28591},      {"ISO-8859-15", 28605},   {"TIS-620", 874},
      {"IBM437", 437},          {"CP932", 932},
      // Unknown: UTF-8.
      {"EUC-TW", 65001},        {"ISO-8859-16", 65001},   {"", 65001},
      {"GB", 65001},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOfCodeset(c.codeset), c.code_page) << c.codeset;
}

// GetACP reads the environment's locale each time, without touching the process's locale.
TEST(PosixCodePage, SystemCodePageFollowsTheEnvironmentLocale) {
  // A null argument only queries. The copy is needed because a later setlocale call may overwrite
  // the string it returned.
  const std::string process_locale = std::setlocale(LC_ALL, nullptr);
  const struct {
    const char* lc_all;
    uint32_t code_page;
  } cases[] = {
      {"C", 20127},
      {"POSIX", 20127},
      {"C.UTF-8", 65001},
      // Not installed: the character set the name gives, if any.
      {"zz_ZZ.GB18030", 54936},
      {"zz_ZZ.koi8r@latin", 20866},
      {"zz_ZZ", 65001},
      {"zz_ZZ.NOSUCH", 65001},
  };
  for (const auto& c : cases) {
    // LC_ALL outranks LC_CTYPE and LANG, so setting it alone decides the locale whatever the
    // machine running the test has set.
    const testing::ScopedEnvironment locale(
        testing::ScopedEnvironment::Changes{{"LC_ALL", c.lc_all}});
    EXPECT_EQ(GetACP(), c.code_page) << c.lc_all;
  }
  // Fails if GetACP switches the global locale to learn the character set and does not put it
  // back.
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), process_locale);
}

using testing::CtypeLocale;

TEST(PosixCLibraryMultibyte, CharactersToUtf16) {
  CtypeLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const struct {
    std::string input;
    // Bytes consumed, or 0 for a NUL, -1 for an invalid sequence and -2 for a cut one, as mbrtowc
    // reports them. The two bytes E4 B8 begin the three-byte U+4E2D, hence -2.
    ptrdiff_t result;
    std::u16string text;
  } cases[] = {
      {"ab", 1, u"a"},
      {"\xE4\xB8\xAD", 3, u"\u4E2D"},
      {"\xF0\x9F\x98\x80!", 4, u"\U0001F600"},
      {std::string("\0b", 2), 0, std::u16string(1, u'\0')},
      {"\xFF" "a", -1, u""},
      {"\xED\xA0\x80", -1, u""},  // an encoded surrogate is no character
      {"\xE4\xB8", -2, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Fresh for each row, so that no row depends on what the one before it left behind.
    MbState state;
    Utf16Char out;
    EXPECT_EQ(MbCharToUtf16(out, c.input.data(), c.input.size(), state), c.result);
    EXPECT_EQ(std::u16string(out.units, out.size), c.text);
    // Holds for the -2 row too, where mbrtowc would keep the partial character in its state.
    EXPECT_EQ(state.bytes[0] | state.bytes[7], 0);  // the initial state
  }
}

TEST(PosixCLibraryMultibyte, Utf16ToCharacters) {
  CtypeLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const struct {
    std::u16string text;
    ptrdiff_t result;
    // Units consumed, reported on failure as well: a lone surrogate counts 1, so a caller can step
    // over it, a full pair counts 2 and empty input 0.
    size_t units;
    std::string bytes;
  } cases[] = {
      {u"ab", 1, 1, "a"},
      {u"\u4E2D", 3, 1, "\xE4\xB8\xAD"},
      {u"\U0001F600", 4, 2, "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\0'), 1, 1, std::string(1, '\0')},
      {u"\xD800" "a", -1, 1, ""},
      {u"\xDC00", -1, 1, ""},
      {u"", -1, 0, ""},
  };
  for (const auto& c : cases) {
    MbState state;
    char out[kMbMaxLength];
    // No row expects 99, so a call that leaves units unset is caught.
    size_t units = 99;
    const ptrdiff_t r = Utf16CharToMb(out, c.text, units, state);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(units, c.units);
    // A result of -1 cast to size_t would be a huge length, so failures compare as an empty
    // string.
    EXPECT_EQ(std::string(out, r > 0 ? static_cast<size_t>(r) : 0), c.bytes);
  }
  // Under the C library's default locale only ASCII narrows.
  CtypeLocale c_locale("C");
  MbState state;
  char out[kMbMaxLength];
  size_t units = 0;
  // The next call shares this state, so the refusal must not spoil the conversion of the z.
  EXPECT_EQ(Utf16CharToMb(out, u"\u4E2D", units, state), -1);
  EXPECT_EQ(Utf16CharToMb(out, u"z", units, state), 1);
  EXPECT_EQ(out[0], 'z');
}

}  // namespace
}  // namespace Ruvo::port
