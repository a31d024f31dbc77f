#include "ruvo/port/codepage.h"

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/testing/code_page_conversions.h"
#include "ruvo/port/testing/wine.h"

namespace Ruvo::port {
namespace {

using testing::Size;
using testing::ToBytes;
using testing::ToWide;

struct Sample {
  uint32_t code_page;
  std::u16string text;
  std::string bytes;
};

// A text longer than what one iconv call of a size query takes: the piece repeated.
Sample LongText(uint32_t code_page, std::u16string_view text, std::string_view bytes) {
  Sample s{code_page, u"", ""};
  for (int i = 0; i < 50000; ++i) s.text += text, s.bytes += bytes;
  return s;
}

// Code pages of the table that Windows' conversion calls may lack: EUC-JP (51932) is converted by
// MLang only, not by MultiByteToWideChar, and so may be the other EUC forms (51936, 51949);
// Windows has no code page for ISO 8859-10, -11 and -14. Where the system has one after all, it
// is tested like the others.
bool SystemLacks(uint32_t code_page) {
#ifdef _WIN32
  switch (code_page) {
    case 28600:
    case 28601:
    case 28604:
    case 51932:
    case 51936:
    case 51949:
      return !IsValidCodePage(code_page);
  }
#endif
  (void)code_page;
  return false;
}

// Leaves out the code pages that the system or Wine lacks, and marks the test skipped at its end
// for those that Wine lacks.
class WineCodePages {
 public:
  bool Lacks(uint32_t code_page) {
    if (SystemLacks(code_page)) return true;
    if (!testing::WineLacksCodePage(code_page)) return false;
    lacking_ += ' ';
    lacking_ += std::to_string(code_page);
    return true;
  }
  ~WineCodePages() {
    if (!lacking_.empty()) Skip();
  }

 private:
  void Skip() const { GTEST_SKIP() << "Wine 8 has no code page" << lacking_; }

  std::string lacking_;
};

void ExpectRoundTrips(const Sample& s) {
  EXPECT_TRUE(IsValidCodePage(s.code_page)) << s.code_page;
  EXPECT_EQ(ToWide(s.code_page, s.bytes), s.text) << s.code_page;
  EXPECT_EQ(ToBytes(s.code_page, s.text), s.bytes) << s.code_page;
}

TEST(CodePage, RealTextRoundTrips) {
  WineCodePages wine;
  const Sample samples[] = {
      {65001,
       u"\u4E2D\u6587\u3001\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001Cr\u00E8me "
       u"br\u00FBl\u00E9e, \u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600\U0002000B",
       "\xE4\xB8\xAD\xE6\x96\x87\xE3\x80\x81\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3"
       "\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x81" "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
       "e, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\xF0\xA0\x80\x8B"},
      {936, u"\u7B80\u4F53\u4E2D\u6587\uFF1A\u6570\u636E\u8F6C\u6362\uFF0C\u9017\u53F7\u5206\u9694",
       "\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4\xA3\xBA\xCA\xFD\xBE\xDD\xD7\xAA\xBB\xBB\xA3\xAC\xB6\xBA"
       "\xBA\xC5\xB7\xD6\xB8\xF4"},
      {54936, u"\u4E2D\u6587 \U0002000B \U0001F600 \u20AC \u2460",
       "\xD6\xD0\xCE\xC4 \x95" "2\x83" "7 \x94" "9\xFC" "6 \xA2\xE3 \xA2\xD9"},
      {932, u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001\uFF76\uFF80\uFF76\uFF85",
       "\x93\xFA\x96{\x8C\xEA\x82\xCC\x83" "e\x83L\x83X\x83g\x81" "A\xB6\xC0\xB6\xC5"},
      {1252, u"Cr\u00E8me br\u00FBl\u00E9e \u00E0 la fa\u00E7on \u201Cmaison\u201D \u2013 5 \u20AC",
       "Cr\xE8me br\xFBl\xE9" "e \xE0 la fa\xE7on \x93maison\x94 \x96 5 \x80"},
      {20866, u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! \u0401\u043B\u043A\u0430",
       "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xB3\xCC\xCB\xC1"},
  };
  for (const Sample& s : samples) {
    if (wine.Lacks(s.code_page)) continue;
    ExpectRoundTrips(s);
  }
}

// One telling character per code page of the table, with the bytes other implementations give
// for it, and "?" kept as 0x3F (the default character written for what a code page lacks). Every code page of
// the table is here.
const std::vector<Sample>& TableSamples() {
  static const std::vector<Sample> samples = {
      {437, u"A?\u00E9\u00BD", "A?\x82\xAB"},
      {737, u"A?\u03A9", "A?\x97"},
      {775, u"A?\u0104", "A?\xB5"},
      {850, u"A?\u00D8", "A?\x9D"},
      {852, u"A?\u0142", "A?\x88"},
      {855, u"A?\u0416", "A?\xEA"},
      {857, u"A?\u011F", "A?\xA7"},
      {858, u"A?\u20AC", "A?\xD5"},
      {860, u"A?\u00E3", "A?\x84"},
      {861, u"A?\u00F0", "A?\x8C"},
      {862, u"A?\u05D0", "A?\x80"},
      {863, u"A?\u00C8", "A?\x91"},
      {864, u"A?\u0660", "A?\xB0"},
      {865, u"A?\u00F8", "A?\x9B"},
      {866, u"A?\u0416", "A?\x86"},
      {869, u"A?\u03A9", "A?\xD5"},
      {874, u"A?\u0E01\u20AC", "A?\xA1\x80"},
      {932, u"A?\u65E5\uFF76", "A?\x93\xFA\xB6"},
      {936, u"A?\u4E2D", "A?\xD6\xD0"},
      {949, u"A?\uD55C", "A?\xC7\xD1"},
      {950, u"A?\u4E2D", "A?\xA4\xA4"},
      {1250, u"A?\u0142", "A?\xB3"},
      {1251, u"A?\u0416", "A?\xC6"},
      {1252, u"A?\u20AC\u00E9", "A?\x80\xE9"},
      {1253, u"A?\u03A9", "A?\xD9"},
      {1254, u"A?\u011F", "A?\xF0"},
      {1255, u"A?\u05D0", "A?\xE0"},
      {1256, u"A?\u0628", "A?\xC8"},
      {1257, u"A?\u0105", "A?\xE0"},
      {1258, u"A?\u0111", "A?\xF0"},
      {1361, u"A?\uD55C", "A?\xD0" "e"},
      {10000, u"A?\u00E9", "A?\x8E"},
      {10007, u"A?\u0416", "A?\x86"},
      {10029, u"A?\u0142", "A?\xB8"},
      {20127, u"A?~", "A?~"},
      {20866, u"A?\u0416", "A?\xF6"},
      {20936, u"A?\u4E2D", "A?\xD6\xD0"},
      {21866, u"A?\u0457", "A?\xA7"},
      {28591, u"A?\u00E9", "A?\xE9"},
      {28592, u"A?\u0142", "A?\xB3"},
      {28593, u"A?\u011D", "A?\xF8"},
      {28594, u"A?\u0105", "A?\xB1"},
      {28595, u"A?\u0416", "A?\xB6"},
      {28596, u"A?\u0628", "A?\xC8"},
      {28597, u"A?\u03A9", "A?\xD9"},
      {28598, u"A?\u05D0", "A?\xE0"},
      {28599, u"A?\u011F", "A?\xF0"},
      {28600, u"A?\u014B", "A?\xBF"},
      {28601, u"A?\u0E01", "A?\xA1"},
      {28603, u"A?\u0105", "A?\xE0"},
      {28604, u"A?\u0175", "A?\xF0"},
      {28605, u"A?\u20AC", "A?\xA4"},
      {51932, u"A?\u65E5", "A?\xC6\xFC"},
      {51936, u"A?\u4E2D", "A?\xD6\xD0"},
      {51949, u"A?\uD55C", "A?\xC7\xD1"},
      {54936, u"A?\U0001F600", "A?\x94" "9\xFC" "6"},
      {65001, u"A?\U0001F600", "A?\xF0\x9F\x98\x80"},
  };
  return samples;
}

TEST(CodePage, EveryCodePageOfTheTableMapsToItsCharset) {
  WineCodePages wine;
  for (const Sample& s : TableSamples()) {
    if (wine.Lacks(s.code_page)) continue;
    ExpectRoundTrips(s);
  }
}

// 936 is GBK (GB2312 and more), 20936 GB2312 alone, 54936 GB18030 (all of Unicode). Each sample
// is one text narrowed, and what its bytes widen back to.
TEST(CodePage, ChineseCodePagesAreDistinct) {
  WineCodePages wine;
  const std::u16string text = u"\u4E2D\u5011\U0001F600";
  const Sample samples[] = {
      {936, u"\u4E2D\u5011?", "\xD6\xD0\x82\x83?"},
      {20936, u"\u4E2D??", "\xD6\xD0??"},
      {54936, text, "\xD6\xD0\x82\x83\x94" "9\xFC" "6"},
  };
  for (const Sample& s : samples) {
    if (wine.Lacks(s.code_page)) continue;
    EXPECT_EQ(ToBytes(s.code_page, text), s.bytes) << s.code_page;
    EXPECT_EQ(ToWide(s.code_page, s.bytes), s.text) << s.code_page;
  }
}

TEST(CodePage, InvalidBytesBecomeReplacementCharacters) {
  WineCodePages wine;
  std::vector<Sample> samples = {
      {65001, u"a\uFFFD" "b", "a\xFF" "b"},
      {65001, u"\uFFFD", "\xE4\xB8"},                    // cut short at the end
      {65001, u"\uFFFDA", "\xE4\xB8" "A"},               // cut short by the next character
      {65001, u"\uFFFD\uFFFD", "\xC0\xAF"},              // overlong "/"
      {65001, u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80"},    // encoded surrogate
      {65001, u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},  // beyond U+10FFFF
#ifdef _WIN32
      // Windows' own ASCII table reads a byte from 0x80 as the character of its low seven bits.
      {20127, std::u16string{u'a', u'\0'}, "a\x80"},
#else
      {20127, u"a\uFFFD", "a\x80"},
#endif
      {936, u"\uFFFD \u4E2D", "\x81 \xD6\xD0"},          // lead byte without its trail byte
      {51936, u"a\uFFFD", "a\xFF"},
      {54936, u"\uFFFD" "0\uFFFD", "\x81" "0\x81"},      // four-byte form cut short
      {932, u"\u65E5\uFFFD", "\x93\xFA\x93"},
      // A lead byte and a byte that may end a pair, making no character: one U+FFFD for both.
      {949, u"\uFFFD", "\xA2\xE8"},
      {949, u"\uFFFDA", "\xA2\xE8" "A"},
      {950, u"\uFFFD\u0080", "\xA4\x80"},  // 0x80 ends no pair: read alone
      // An ASCII byte after a lead byte is read on its own.
      {949, u"\uFFFD\"", "\xA2\""},
      {932, u"\uFFFD\n", "\x81\n"},
  };
  Sample long_text = LongText(54936, u"\u4E2D\u6587x", "\xD6\xD0\xCE\xC4x");
  long_text.text += u"\uFFFDy", long_text.bytes += "\xFFy";
  samples.push_back(long_text);
  for (const Sample& s : samples) {
    if (wine.Lacks(s.code_page)) continue;
    EXPECT_EQ(ToWide(s.code_page, s.bytes), s.text) << s.code_page << " " << s.bytes.substr(0, 9);
  }
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
  WineCodePages wine;
  const Sample samples[] = {
      {1252, u"a\u0416b", "a?b"},
      {1252, u"a\U0001F600b", "a?b"},  // one "?" for the whole pair
      {20127, u"\u00E9\U0001F600~", "??~"},
      {20866, u"\u4E2D\u0416", "?\xF6"},
      {932, u"\u0416\u00E9", "\x84G?"},
      {51932, u"a\U0001F600", "a?"},  // at the end of the text, with one byte of room left
      {51932, u"\u4E2D\u0E01", "\xC3\xE6?"},
      // Unpaired surrogates: "?", or U+FFFD in UTF-8.
      {1252, u"a\xD800" "b\xDC00", "a?b?"},
      {936, u"\xDC00\u4E2D\xD800", "?\xD6\xD0?"},
      {20127, u"\xD800\xD800\xDC00", "??"},
      {65001, u"a\xD800" "b\xDFFF", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
  };
  for (const Sample& s : samples) {
    if (wine.Lacks(s.code_page)) continue;
    EXPECT_EQ(ToBytes(s.code_page, s.text), s.bytes) << s.code_page;
  }
}

// Where Windows' tables hold more than the C library's charsets, or read bytes differently: each
// sample converts both ways.
TEST(CodePage, LettersThePageLacksAreWrittenDecomposed) {
  const struct {
    uint32_t code_page;
    std::u16string c;
    std::string bytes;
    std::u16string read_back;
  } cases[] = {
      {1258, u"\u1E4C", "O\xDE\xEC", u"O\u0303\u0301"},  // O, tilde, then acute
      {1258, u"\u1E4D", "o\xDE\xEC", u"o\u0303\u0301"},
      {1258, u"\u1E78", "U\xDE\xEC", u"U\u0303\u0301"},
      {1258, u"\u1E79", "u\xDE\xEC", u"u\u0303\u0301"},
      {1258, u"\u1E4E", "?", u"?"},  // tilde then diaeresis: 1258 has no combining diaeresis
      {1258, u"\u1E4F", "?", u"?"},
      {1258, u"\u1EBF", "\xEA\xEC", u"\u00EA\u0301"},  // e with circumflex, then acute
      {1258, u"\u1EAC", "\xC2\xF2", u"\u00C2\u0323"},  // dot below sorts before circumflex
      {1258, u"\u00C3", "A\xDE", u"A\u0303"},
      {1258, u"\u00E1", "\xE1", u"\u00E1"},  // held as it is
      {1255, u"\uFB2A", "\xF9\xD1", u"\u05E9\u05C1"},
      {1255, u"\uFB2C", "\xF9\xCC\xD1", u"\u05E9\u05BC\u05C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(ToBytes(c.code_page, c.c), c.bytes);
    EXPECT_EQ(ToWide(c.code_page, c.bytes), c.read_back);
  }
}

TEST(CodePage, WindowsMappingsBeyondTheCharsets) {
  WineCodePages wine;
  const Sample samples[] = {
      // Bytes the single-byte pages leave undefined stand for the C1 control or Latin-1
      // character of the same value.
      {1252, u"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},
      {1250, u"\u0081\u0083\u0088\u0090\u0098", "\x81\x83\x88\x90\x98"},
      {1251, u"\u0098", "\x98"},
      {1253, u"\u0081\u0088\u008A\u008C\u0090\u0098\u009A\u009C\u009F",
       "\x81\x88\x8A\x8C\x90\x98\x9A\x9C\x9F"},
      // Private-use characters for the bytes that stand for no letter.
      {1253, u"\uF8F9\uF8FA\uF8FB", "\xAA\xD2\xFF"},
      {1255, u"\uF88D\uF893\uF894\uF895\uF896", "\xD9\xDF\xFB\xFC\xFF"},
      {1257, u"\uF8FC\uF8FD", "\xA1\xA5"},
      {857, u"\uF8BB\uF8BC\uF8BD", "\xD5\xE7\xF2"},
      {864, u"\uF8BE\uF8BF\uF8C0", "\xA6\xA7\xFF"},
      {28593, u"\uF7F5\uF7FB", "\xA5\xF0"},
      {28596, u"\uF7C8\uF7CB\uF7D2\uF7DF\uF7E2\uF7E3\uF7F4",
       "\xA1\xA5\xAE\xBC\xC0\xDB\xFF"},
      {28597, u"\uF7C5\uF7C6\uF7C7", "\xAE\xD2\xFF"},
      {28598, u"\uF79C\uF79D\uF7BC\uF7BD\uF7C1", "\xA1\xBF\xDE\xFB\xFF"},
      {1361, u"\uF8EC\uF8F0\uF8F1\uF8F6", "\xD4\xDF\xFA\xFF"},
      {1254, u"\u0081\u008D\u008E\u008F\u0090\u009D\u009E", "\x81\x8D\x8E\x8F\x90\x9D\x9E"},
      {1255, u"\u0081\u008A\u008C\u0090\u009A\u009C\u009F", "\x81\x8A\x8C\x90\x9A\x9C\x9F"},
      {1257, u"\u0081\u0083\u0088\u008A\u008C\u0090\u0098\u009A\u009C\u009F",
       "\x81\x83\x88\x8A\x8C\x90\x98\x9A\x9C\x9F"},
      {1258, u"\u0081\u008A\u008D\u0090\u009A\u009D\u009E", "\x81\x8A\x8D\x90\x9A\x9D\x9E"},
      // 874: C1 controls and eight private-use characters.
      {874, u"\u0081\u0084\u0086\u0090\u0098\u009F\uF8C1\uF8C4\uF8C5\uF8C8",
       "\x81\x84\x86\x90\x98\x9F\xDB\xDE\xFC\xFF"},
      // 932: U+0080 and four private-use characters as single bytes.
      {932, u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3", "\x80\xA0\xFD\xFE\xFF"},
      // 936: the user-defined areas and the unassigned symbol positions, and 0xFF.
      {936, u"\uE000\uE233\uE234\uE4C5\uE4C6\uE765\uE766\uE810\uE814\uE815\uE864\uF8F5",
       "\xAA\xA1\xAF\xFE\xF8\xA1\xFE\xFE\xA1\x40\xA7\xA0\xA2\xAB\xD7\xFA\xD7\xFE\xFE\x50\xFE\xA0"
       "\xFF"},
      // 949: the user-defined areas, 0x80 and 0xFF.
      {949, u"\uE000\uE05D\uE05E\uE0BB\u0080\uF8F7", "\xC9\xA1\xC9\xFE\xFE\xA1\xFE\xFE\x80\xFF"},
      // 950: the user-defined areas and 0xFF.
      {950, u"\uE000\uE310\uE311\uEEB7\uEEB8\uF6B0\uF8F8",
       "\xFA\x40\xFE\xFE\x8E\x40\xA0\xFE\x81\x40\x8D\xFE\xFF"},
      // 1255 and 1258 read a letter and its marks as they are, not joined into one character.
      {1255, u"\u05E9\u05C1\u05D1\u05BC", "\xF9\xD1\xE1\xCC"},
      {1258, u"a\u0301E\u0323\u00EA\u0300", "a\xEC" "E\xF2\xEA\xCC"},
  };
  for (const Sample& s : samples) {
    if (wine.Lacks(s.code_page)) continue;
    ExpectRoundTrips(s);
  }
  // 950 holds four box-drawing characters twice; narrowing takes the second form.
  EXPECT_EQ(ToWide(950, "\xA2\xA4\xA2\xA5\xA2\xA7\xA2\xA6"), u"\u2550\u255E\u2561\u256A");
  EXPECT_EQ(ToBytes(950, u"\u2550\u255E\u2561\u256A"), "\xF9\xF9\xF9\xE9\xF9\xEB\xF9\xEA");
}

// Bytes widened in every code page of the table, every pair of a byte from 0x80 and any byte,
// and random runs of up to six bytes: the size query and the conversion agree, nothing is read
// past the input, an invalid sequence gives one U+FFFD, and whatever follows it is read as it
// would be alone.
TEST(CodePage, ArbitraryBytesInEveryCodePage) {
  WineCodePages wine;
  std::mt19937 random(20240611);
  const auto random_bytes = [&random] {
    std::string bytes(1 + random() % 6, '\0');
    for (char& b : bytes) {
      const uint32_t r = random();
      // Mostly bytes from 0x80, where the lead and trail bytes are.
      b = static_cast<char>(r % 4 == 0 ? r >> 8 & 0x7F : 0x80 | (r >> 8 & 0x7F));
    }
    return bytes;
  };
  for (const Sample& s : TableSamples()) {
    if (wine.Lacks(s.code_page)) continue;
    SCOPED_TRACE(s.code_page);
    // Each pair alone, then all pairs with one lead byte, each followed by a line feed.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      std::string pairs;
      std::u16string expected;
      for (int trail = 0; trail <= 0xFF; ++trail) {
        const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
        const std::u16string alone = ToWide(s.code_page, pair);
        ASSERT_TRUE(alone.size() == 1 || alone.size() == 2) << lead << " " << trail;
        pairs += pair + "\n";
        expected += alone + u"\n";
      }
      ASSERT_EQ(ToWide(s.code_page, pairs), expected) << lead;
    }
    std::vector<std::string> one_invalid;  // inputs that are one invalid sequence
    for (int i = 0; i < 1000; ++i) {
      const std::string bytes = random_bytes();
      const std::u16string alone = ToWide(s.code_page, bytes);
      ASSERT_FALSE(alone.empty()) << ::testing::PrintToString(bytes);
      ASSERT_LE(alone.size(), bytes.size()) << ::testing::PrintToString(bytes);
      ASSERT_EQ(ToWide(s.code_page, bytes + "\n" + s.bytes), alone + u"\n" + s.text)
          << ::testing::PrintToString(bytes);
      if (alone == u"\uFFFD") one_invalid.push_back(bytes);
    }
    std::string joined;
    std::u16string expected;
    for (const std::string& bytes : one_invalid) joined += bytes + "\n", expected += u"\uFFFD\n";
    if (!joined.empty()) {
      EXPECT_EQ(ToWide(s.code_page, joined), expected);
    }
  }
}

// Random UTF-16 text narrowed in every code page of the table: converting into exactly the room
// the size query asked for always succeeds, whatever the text ends with.
TEST(CodePage, RandomTextNarrowsIntoTheQueriedRoom) {
  WineCodePages wine;
  std::mt19937 random(20240612);
  for (const Sample& s : TableSamples()) {
    if (wine.Lacks(s.code_page)) continue;
    SCOPED_TRACE(s.code_page);
    for (int i = 0; i < 200; ++i) {
      std::u16string text(1 + random() % 4, u'\0');
      for (char16_t& u : text) {
        const uint32_t r = random();
        u = static_cast<char16_t>(r % 3 == 0 ? r >> 8 & 0x7F : r >> 8 & 0xFFFF);
      }
      text += s.text.substr(s.text.size() - 1);
      for (const std::u16string& t : {text, text.substr(0, text.size() - 1)}) {
        const int n = WideCharToMultiByte(s.code_page, 0, t.data(), Size(t), nullptr, 0, nullptr,
                                          nullptr);
        ASSERT_GT(n, 0);
        std::string out(static_cast<size_t>(n), '\0');
        ASSERT_EQ(WideCharToMultiByte(s.code_page, 0, t.data(), Size(t), out.data(), n, nullptr,
                                      nullptr),
                  n)
            << LastErrorNumber();
      }
    }
  }
}

// The size query and the conversion, through the direct and the iconv paths: exactly the queried
// room converts, one less fails; a NUL-terminated input (-1) counts its terminator; a success
// leaves the caller's last error alone.
TEST(CodePage, SizeQueryThenConversion) {
  WineCodePages wine;
  std::vector<Sample> samples = {
      {65001, u"\u4E2D\U0001F600x", "\xE4\xB8\xAD\xF0\x9F\x98\x80x"},
      {20127, u"abc", "abc"},
      {936, u"\u4E2D\u6587x", "\xD6\xD0\xCE\xC4x"},
      {1252, u"\u00E9t\u00E9", "\xE9t\xE9"},
  };
  samples.push_back(LongText(936, u"\u4E2D\u6587x", "\xD6\xD0\xCE\xC4x"));
  for (const Sample& s : samples) {
    if (wine.Lacks(s.code_page)) continue;
    SCOPED_TRACE(s.code_page);
    const int units = Size(s.text), bytes = Size(s.bytes);
    SetLastErrorNumber(kErrorDeadlock);
    EXPECT_EQ(MultiByteToWideChar(s.code_page, 0, s.bytes.data(), bytes, nullptr, 0), units);
    EXPECT_EQ(WideCharToMultiByte(s.code_page, 0, s.text.data(), units, nullptr, 0, nullptr,
                                  nullptr),
              bytes);
    EXPECT_EQ(LastErrorNumber(), kErrorDeadlock);

    std::u16string wide(static_cast<size_t>(units) + 1, u'#');
    EXPECT_EQ(MultiByteToWideChar(s.code_page, 0, s.bytes.data(), bytes, wide.data(), units),
              units);
    EXPECT_EQ(wide, s.text + u"#");  // nothing written past the room
    std::string narrow(static_cast<size_t>(bytes) + 1, '#');
    EXPECT_EQ(WideCharToMultiByte(s.code_page, 0, s.text.data(), units, narrow.data(), bytes,
                                  nullptr, nullptr),
              bytes);
    EXPECT_EQ(narrow, s.bytes + "#");
    EXPECT_EQ(LastErrorNumber(), kErrorDeadlock);

    EXPECT_EQ(MultiByteToWideChar(s.code_page, 0, s.bytes.data(), bytes, wide.data(), units - 1),
              0);
    EXPECT_EQ(LastErrorNumber(), kErrorInsufficientBuffer);
    SetLastErrorNumber(0);
    EXPECT_EQ(WideCharToMultiByte(s.code_page, 0, s.text.data(), units, narrow.data(), bytes - 1,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(LastErrorNumber(), kErrorInsufficientBuffer);

    EXPECT_EQ(MultiByteToWideChar(s.code_page, 0, s.bytes.c_str(), -1, nullptr, 0), units + 1);
    EXPECT_EQ(WideCharToMultiByte(s.code_page, 0, s.text.c_str(), -1, nullptr, 0, nullptr,
                                  nullptr),
              bytes + 1);
  }
}

TEST(CodePage, UnusableCodePagesAndBadArgumentsFailWithInvalidParameter) {
  // Not code pages of this layer: unknown, zero, UTF-16 (no byte encoding), no ISO-8859-12.
  for (const uint32_t code_page : {12345u, 0u, 1200u, 28602u}) {
    SCOPED_TRACE(code_page);
    EXPECT_FALSE(IsValidCodePage(code_page));
    SetLastErrorNumber(0);
    EXPECT_EQ(MultiByteToWideChar(code_page, 0, "a", 1, nullptr, 0), 0);
    EXPECT_EQ(LastErrorNumber(), kErrorInvalidParameter);
    SetLastErrorNumber(0);
    EXPECT_EQ(WideCharToMultiByte(code_page, 0, u"a", 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(LastErrorNumber(), kErrorInvalidParameter);
  }
  char16_t wide[4];
  char narrow[4];
  const char kDefault[] = "*";
  bool used = false;
  const std::function<int()> calls[] = {
      [&] { return MultiByteToWideChar(936, 1, "a", 1, wide, 4); },  // flags
      [&] { return MultiByteToWideChar(936, 0, "a", 0, wide, 4); },  // empty input
      [&] { return MultiByteToWideChar(65001, 0, "a", -2, wide, 4); },
      [&] { return MultiByteToWideChar(65001, 0, nullptr, 1, wide, 4); },
      [&] { return MultiByteToWideChar(65001, 0, "a", 1, wide, -1); },
      [&] { return MultiByteToWideChar(65001, 0, "a", 1, nullptr, 4); },
      [&] { return WideCharToMultiByte(936, 0, u"a", 1, narrow, 4, kDefault, nullptr); },
      [&] { return WideCharToMultiByte(936, 0, u"a", 1, narrow, 4, nullptr, &used); },
      [&] { return WideCharToMultiByte(65001, 2, u"a", 1, narrow, 4, nullptr, nullptr); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SetLastErrorNumber(0);
    EXPECT_EQ(calls[i](), 0) << i;
    EXPECT_EQ(LastErrorNumber(), kErrorInvalidParameter) << i;
  }
}

// Each thread converts with descriptors of its own; several at once must not disturb each other.
TEST(CodePage, ThreadsConvertAtOnce) {
  std::vector<Sample> samples = {
      {936, u"\u4E2D\u6587x", "\xD6\xD0\xCE\xC4x"},
      {1252, u"\u00E9t\u00E9", "\xE9t\xE9"},
      {65001, u"\u4E2D", "\xE4\xB8\xAD"},
  };
  for (Sample& s : samples) {  // long enough for the threads' conversions to overlap
    for (int i = 0; i < 10; ++i) s.text += s.text, s.bytes += s.bytes;
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 60; ++i) {
        const Sample& s = samples[(t + i) % samples.size()];
        if (ToWide(s.code_page, s.bytes) != s.text || ToBytes(s.code_page, s.text) != s.bytes)
          ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace Ruvo::port
