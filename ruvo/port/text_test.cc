#include "ruvo/port/text.h"

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

TEST(OsText, DecodesValidUtf8) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"", u""},
      {"plain/ascii.csv", u"plain/ascii.csv"},
      {"\xe6\x95\xb0\xe6\x8d\xae.csv", u"\u6570\u636e.csv"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeOsString(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(EncodeOsString(c.text), c.bytes) << c.bytes;
  }
}

TEST(OsText, InvalidBytesBecomeEscapesAndRoundTrip) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"a\xff" "b", u"a\xDCFF" "b"},
      {"\xe9t\xe9.csv", u"\xDCE9t\xDCE9.csv"},                 // Latin-1 name
      {"\xc0\xaf", u"\xDCC0\xDCAF"},                           // overlong slash
      {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},                 // encoded surrogate
      {"\xe6\x95", u"\xDCE6\xDC95"},                           // truncated sequence
      {"\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},       // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeOsString(c.bytes), c.text);
    EXPECT_EQ(EncodeOsString(DecodeOsString(c.bytes)), c.bytes);
  }
}

TEST(OsText, EveryByteStringRoundTrips) {
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (int i = 0; i < 256; ++i)
    for (int j = 0x80; j < 256; j += 7) all += {static_cast<char>(i), static_cast<char>(j)};
  EXPECT_EQ(EncodeOsString(DecodeOsString(all)), all);
}

TEST(OsText, LoneSurrogatesOutsideTheEscapeRangeAreKept) {
  EXPECT_EQ(EncodeOsString(u"\xD800"), "\xed\xa0\x80");
  EXPECT_EQ(EncodeOsString(u"\xDC10"), "\xed\xb0\x90");
}

TEST(OsText, WideCharactersForEitherWidth) {
  const bool narrow = sizeof(wchar_t) == sizeof(char16_t);
  struct Case {
    std::u16string text;
    std::wstring wide;
  };
  const Case cases[] = {
      {u"", L""},
      {u"a\u00e9\u6570", L"a\u00e9\u6570"},
      // A pair is one character where wchar_t has 32 bits, and stays a pair where it has 16.
      {u"x\U0001F600y", narrow ? std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00), L'y'}
                               : std::wstring{L'x', wchar_t(0x1F600), L'y'}},
      // Escaped bytes and other unpaired surrogates show as the replacement character.
      {u"a\xDCFF"
       u"b",
       L"a\uFFFDb"},
      {u"\xD800", L"\uFFFD"},
      {u"\xDE00\xD83D", L"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToWideChars(c.text), c.wide) << EncodeOsString(c.text);
}

// A name the system hands over in wide characters reaches the library whole: a file name of
// 16-bit units may hold an unpaired surrogate, which must still name the same file.
TEST(OsText, WideCharactersBackToUtf16) {
  const bool narrow = sizeof(wchar_t) == sizeof(char16_t);
  const struct {
    std::wstring wide;
    std::u16string text;
  } cases[] = {
      {L"", u""},
      {L"a\u00e9\u6570.csv", u"a\u00e9\u6570.csv"},
      {narrow ? std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00)}
              : std::wstring{L'x', wchar_t(0x1F600)},
       u"x\U0001F600"},
      {narrow ? std::wstring{wchar_t(0xD800), L'a'} : std::wstring{wchar_t(0x110000), L'a'},
       narrow ? std::u16string{char16_t(0xD800), u'a'} : u"\uFFFDa"},
  };
  for (const auto& c : cases) EXPECT_EQ(FromWideChars(c.wide), c.text) << EncodeOsString(c.text);
}

}  // namespace
}  // namespace Ruvo::port
