#include "app/cell_transcoder.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/utf8_text.h"
#include "ruvo/core/buffer.h"
#include "ruvo/textconv/os_text_conv.h"

namespace Tabvert {
namespace {

using Ruvo::buffer;
using Ruvo::COSTextConv;
using Ruvo::wbuffer;

wbuffer Wide(const std::string& utf8) {
  wbuffer wide;
  COSTextConv(65001).AppendMBtoWC(wide, buffer(utf8));
  return wide;
}

std::string Encoded(uint16_t code_page, const wbuffer& wide) {
  buffer bytes;
  COSTextConv(code_page).AppendWCtoMB(bytes, wide);
  return std::string(bytes.sv());
}

wbuffer Decoded(uint16_t code_page, const std::string& bytes) {
  wbuffer wide;
  COSTextConv(code_page).AppendMBtoWC(wide, buffer(bytes));
  return wide;
}

std::string CharactersOf(const std::string& text) {
  Utf8Scan scan;
  scan.Feed(text.data(), text.size());
  scan.Finish();
  return scan.Characters();
}

// What parsing before transcoding, cutting cells and splitting the engine's results rely on, for
// every candidate: ASCII is itself, one byte each, both ways; and no byte below 0x40 (NUL, LF,
// CR, '"', ',' among them) is the second byte of a character. Each byte from 0x80 is put before
// each byte below 0x40: decoding the pair must give what the first byte alone gives, then the
// second byte's own character.
TEST(CellTranscoder, EveryCandidateKeepsAsciiAndTheBytesBelow0x40Apart) {
  wbuffer ascii;
  std::string ascii_bytes;
  for (char16_t c = 0; c < 0x80; ++c) {
    ascii.append(&c, 1);
    ascii_bytes.push_back(static_cast<char>(c));
  }
  for (const uint16_t code_page : kCandidateCodePages) {
    SCOPED_TRACE(code_page);
    ASSERT_EQ(COSTextConv(code_page).CodePage(), code_page);
    EXPECT_EQ(Encoded(code_page, ascii), ascii_bytes);
    EXPECT_TRUE(Decoded(code_page, ascii_bytes) == ascii.sv());

    std::string pairs;
    wbuffer expected;
    for (int first = 0x80; first <= 0xFF; ++first) {
      const wbuffer alone = Decoded(code_page, std::string(1, static_cast<char>(first)));
      for (char16_t second = 0; second < 0x40; ++second) {
        pairs.push_back(static_cast<char>(first));
        pairs.push_back(static_cast<char>(second));
        expected.append(alone);
        expected.append(&second, 1);
      }
    }
    EXPECT_TRUE(Decoded(code_page, pairs) == expected.sv());
  }
}

// What choosing a code page for text with a CJK ideograph relies on to try the double-byte
// candidates alone: every other candidate lacks every ideograph (the engine puts "?" for each).
TEST(CellTranscoder, OnlyDoubleByteCandidatesHoldIdeographs) {
  wbuffer ideographs;
  for (char32_t cp = kIdeographsFirst; cp <= kIdeographsLast; ++cp) {
    ideographs.push_back(static_cast<char16_t>(cp));
  }
  for (const uint16_t code_page : kCandidateCodePages) {
    if (IsDoubleByteCandidate(code_page)) continue;
    SCOPED_TRACE(code_page);
    EXPECT_EQ(Encoded(code_page, ideographs), std::string(ideographs.length(), '?'));
  }
  // A file with one is still given the first double-byte page that holds all of its text.
  const auto chinese = CellTranscoder::ForCharacters(CharactersOf("价格 €,数"));
  ASSERT_TRUE(chinese);
  EXPECT_EQ(chinese->CodePage(), 936);
}

// The samples of the scripts users write, and the code page each one gets: the first candidate
// that holds every character.
TEST(CellTranscoder, ChoosesTheFirstCandidateThatHoldsEveryCharacter) {
  const struct {
    const char* name;
    std::string text;
    int code_page;  // 0: none holds it
  } cases[] = {
      {"ASCII only (a file with a byte-order mark)", "a,b", 1252},
      {"accented Latin", "Zoë,café,Ñandú,Größe,€5", 1252},
      {"simplified Chinese", "名称,数量,苹果", 936},
      {"Latin mixed with Chinese", "iPhone 手机,价格 €", 936},
      {"traditional Chinese", "繁體中文,資料庫", 936},
      {"Cyrillic", "Привет,мир", 936},
      {"Japanese kana and kanji", "日本語のテキスト,カタカナ", 936},
      {"traditional Chinese with a Big5 mark", "約翰‧史密斯,繁體", 950},
      {"Japanese beyond GBK", "ｶﾀｶﾅ,日本語", 932},
      {"Korean", "한국어,서울", 949},
      {"Polish", "Zażółć gęślą jaźń", 1250},
      {"Ukrainian", "Київ,Україна", 1251},
      {"Greek with accents", "Ελληνικά,καλημέρα", 1253},
      {"Turkish", "İstanbul,Şişli,ğ", 1254},
      {"Hebrew", "שלום,עולם", 1255},
      {"Arabic", "مرحبا,العالم", 1256},
      {"Lithuanian", "ėžuolas,ąčiū", 1257},
      {"Vietnamese", "Tiếng Việt,đường", 1258},
      {"Vietnamese letters with two marks above", "ṍ,Ṹ,ế", 1258},
      {"tilde then diaeresis, which 1258 cannot write", "Ṏ", 0},
      {"Thai", "ภาษาไทย,สวัสดี", 874},
      {"Korean with Thai", "한국어,ภาษาไทย", 0},
      {"Hebrew with Arabic", "שלום,مرحبا", 0},
      {"beyond U+FFFF", "emoji 😀", 0},
      {"the replacement character", "\xEF\xBF\xBD", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto transcoder = CellTranscoder::ForCharacters(CharactersOf(c.text));
    EXPECT_EQ(transcoder ? transcoder->CodePage() : 0, c.code_page);
    if (!transcoder) continue;
    // A cell is what the engine makes of the whole field.
    std::string scratch;
    const wbuffer wide = Wide(c.text);
    EXPECT_EQ(transcoder->Cell(c.text, scratch, 1 << 20), Encoded(c.code_page, wide));
  }
}

// In every candidate, double-byte ones included, a long field keeps as many whole characters as
// fit in 255 bytes, whether the cut falls between characters or inside one.
TEST(CellTranscoder, CutsLongFieldsBetweenCharacters) {
  const struct {
    uint16_t code_page;
    const char* character;
  } cases[] = {
      {1252, "é"}, {936, "中"}, {950, "‧"}, {932, "ｶ"}, {932, "日"}, {949, "한"},
      {1250, "ł"}, {1251, "ї"}, {1253, "ά"}, {1254, "ş"}, {1255, "ש"}, {1256, "م"},
      {1257, "ė"}, {1258, "ư"}, {1258, "ế"}, {874, "ก"},
  };
  for (const auto& c : cases) {
    for (const std::string lead : {"", "a"}) {
      SCOPED_TRACE(std::to_string(c.code_page) + " " + c.character + " after '" + lead + "'");
      std::string field = lead;
      while (field.size() < 1000) field += c.character;
      const auto transcoder = CellTranscoder::ForCodePage(c.code_page, CharactersOf(field));
      ASSERT_TRUE(transcoder);
      std::string scratch;
      const std::string cell(transcoder->Cell(field, scratch, 255));
      // Whole characters: the engine's bytes for the lead and as many characters as fit.
      const std::string one = Encoded(c.code_page, Wide(c.character));
      std::string kept = lead;
      for (size_t n = lead.size() + one.size(); n <= 255; n += one.size()) kept += c.character;
      EXPECT_EQ(cell, Encoded(c.code_page, Wide(kept)));
    }
  }
}

// 1258 writes a letter it lacks as a letter it holds and combining marks, in the order that
// keeps it the same letter: o, tilde, acute for U+1E4D, not o-acute and tilde.
TEST(CellTranscoder, LettersWrittenWithCombiningMarksKeepTheirOrder) {
  const auto transcoder = CellTranscoder::ForCharacters(CharactersOf("ṍṹỆ"));
  ASSERT_TRUE(transcoder);
  EXPECT_EQ(transcoder->CodePage(), 1258);
  std::string scratch;
  EXPECT_EQ(transcoder->Cell("ṍ ṹ Ệ", scratch, 255), "o\xDE\xEC u\xDE\xEC \xCA\xF2");
}

TEST(CellTranscoder, CellTextOfOddFields) {
  const auto transcoder = CellTranscoder::ForCharacters(CharactersOf("名数é"));
  ASSERT_TRUE(transcoder);
  ASSERT_EQ(transcoder->CodePage(), 936);
  const struct {
    const char* name;
    std::string field;
    std::string cell;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII is the field itself", "plain", "plain"},
      {"ASCII past the limit is left to the writer", std::string(300, 'a'), std::string(300, 'a')},
      {"ASCII up to the limit, then Chinese", std::string(255, 'a') + "名", std::string(255, 'a')},
      {"ends at NUL", std::string("名\0数", 7), "\xC3\xFB"},
      {"a character the file did not hold", "名中", "\xC3\xFB?"},
      {"bytes that are not UTF-8", "名\xFF\xE5", "\xC3\xFB??"},
      // Three bytes shaped like a character of three but standing for é, or a surrogate.
      {"too long a form of a character the file holds", "名\xE0\x83\xA9名", "\xC3\xFB???\xC3\xFB"},
      {"a surrogate among characters", "名\xED\xA0\x80数", "\xC3\xFB???\xCA\xFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scratch;
    EXPECT_EQ(transcoder->Cell(c.field, scratch, 255), c.cell);
  }
}

// Cell text put in place, ASCII runs of every length among Chinese, a zero byte anywhere, limits
// that fall anywhere: the characters up to the zero that fit, whole, as a character at a time
// gives them. A transcoder that takes characters gives the same, and takes those past the cut.
TEST(CellTranscoder, PutsRunsOfEveryLengthCutAtTheLimit) {
  const auto expected = [](const std::string& field, size_t limit) {
    std::string cell;
    for (size_t i = 0; i < field.size() && field[i] != 0;) {
      const bool ascii = static_cast<unsigned char>(field[i]) < 0x80;
      const std::string bytes = ascii ? field.substr(i, 1) : field.compare(i, 3, "名") == 0
                                                                  ? "\xC3\xFB" : "\xCA\xFD";
      if (cell.size() + bytes.size() > limit) break;
      cell += bytes;
      i += ascii ? 1 : 3;
    }
    return cell;
  };
  const auto both = CellTranscoder::ForCharacters(CharactersOf("名数"));
  ASSERT_TRUE(both);
  for (size_t run = 0; run <= 20; ++run) {
    const std::string ascii = std::string("abcdefghijklmnopqrstu").substr(0, run);
    const std::string fields[] = {
        ascii, "名" + ascii, ascii + "名", "名" + ascii + "数" + ascii + ascii + "名",
        ascii + std::string(1, '\0') + "数", "数" + ascii + std::string(1, '\0') + ascii,
    };
    for (const std::string& field : fields) {
      for (const size_t limit : {size_t{1}, size_t{5}, size_t{8}, size_t{9}, size_t{16}, size_t{255}}) {
        SCOPED_TRACE("run " + std::to_string(run) + ", limit " + std::to_string(limit));
        char out[255 + 8];
        EXPECT_EQ(std::string(out, both->Put(field, out, limit)), expected(field, limit)) << field;
        auto taking = CellTranscoder::ForCharacters(CharactersOf("名"));
        bool fits = false;
        EXPECT_EQ(std::string(out, taking->PutTaking(field, out, limit, fits)),
                  expected(field, limit)) << field;
        EXPECT_TRUE(fits);
        // 数 was taken even when no cell shows it.
        const bool has_shu = field.find("数") != std::string::npos;
        EXPECT_EQ(std::string(out, taking->Put("数", out, 255)), has_shu ? "\xCA\xFD" : "?");
      }
    }
  }
}

// A field followed by bytes that may be read (as in a batch of rows) gives the cell text, the
// characters taken and the answer of the safe way, whatever those bytes are: fields of random
// pieces, short and long, with characters held and not, bytes that are not UTF-8 and zeros. What
// is put never goes past the room of limit and sixteen bytes.
TEST(CellTranscoder, FieldsFollowedByReadableBytesGiveTheSameCellText) {
  const std::string pieces[] = {"a", "b7", "abcdefgh ", "\"\r\n", "名", "数", "é", "中",
                                "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xE5", "\xE5\x90",
                                "\xE0\x83\xA9", "\xED\xA0\x80", std::string(1, '\0')};
  const std::string noises[] = {std::string(64, '\0'), std::string(64, '\x80'),
                                std::string(64, 'z'), [] {
                                  std::string s;
                                  while (s.size() < 64) s += "名";
                                  return s;
                                }()};
  const auto held = CellTranscoder::ForCharacters(CharactersOf("名数é"));
  ASSERT_TRUE(held);
  uint32_t random = 12345;
  const auto next = [&random](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string field;
    const uint32_t count = next(4) == 0 ? 10 + next(30) : next(10);
    for (uint32_t k = 0; k < count; ++k) field += pieces[next(std::size(pieces))];
    const size_t limit = std::initializer_list<size_t>{255, 64, 20, 7}.begin()[next(4)];
    const std::string& noise = noises[next(std::size(noises))];
    const std::string padded = field + noise;
    const std::string_view view(padded.data(), field.size());
    SCOPED_TRACE(testing::PrintToString(field) + ", limit " + std::to_string(limit));

    constexpr char kCanary = '\x5A';
    char safe[255 + 8], out[255 + 16 + 16];
    std::fill(std::begin(out), std::end(out), kCanary);
    const size_t n = held->PutPadded(view, out, limit);
    EXPECT_EQ(std::string(out, n), std::string(safe, held->Put(field, safe, limit)));
    EXPECT_TRUE(std::all_of(out + limit + 16, std::end(out), [](char c) { return c == kCanary; }));

    auto taking = CellTranscoder::ForCharacters(CharactersOf("名"));
    auto taking_safe = CellTranscoder::ForCharacters(CharactersOf("名"));
    bool fits = false, fits_safe = false;
    const size_t taken = taking->PutTakingPadded(view, out, limit, fits);
    const size_t taken_safe = taking_safe->PutTaking(field, safe, limit, fits_safe);
    EXPECT_EQ(fits, fits_safe);
    if (fits) {
      EXPECT_EQ(std::string(out, taken), std::string(safe, taken_safe));
      for (const char* c : {"数", "é"}) {
        EXPECT_EQ(std::string(out, taking->Put(c, out, 255)),
                  std::string(safe, taking_safe->Put(c, safe, 255)));
      }
    }
  }
}

// A transcoder made from the characters of a file's start takes those found later, as long as its
// code page holds them, letters written with combining marks among them.
TEST(CellTranscoder, TakesCharactersFoundLaterThatItsCodePageHolds) {
  auto chinese = CellTranscoder::ForCharacters(CharactersOf("名"));
  ASSERT_TRUE(chinese);
  ASSERT_EQ(chinese->CodePage(), 936);
  std::string scratch;
  EXPECT_EQ(chinese->Cell("名称", scratch, 255), "\xC3\xFB?");
  EXPECT_TRUE(chinese->Add(CharactersOf("称数")));
  EXPECT_TRUE(chinese->Add(""));
  EXPECT_EQ(chinese->Cell("名称数", scratch, 255), "\xC3\xFB\xB3\xC6\xCA\xFD");
  EXPECT_FALSE(chinese->Add(CharactersOf("Zoë")));

  auto vietnamese = CellTranscoder::ForCharacters(CharactersOf("ṍ"));
  ASSERT_TRUE(vietnamese);
  ASSERT_EQ(vietnamese->CodePage(), 1258);
  EXPECT_TRUE(vietnamese->Add(CharactersOf("ṹỆ")));
  EXPECT_EQ(vietnamese->Cell("ṍ ṹ Ệ", scratch, 255), "o\xDE\xEC u\xDE\xEC \xCA\xF2");

  // Characters beyond U+FFFF, which 936 lacks, and bytes that are not UTF-8 are refused.
  EXPECT_FALSE(CellTranscoder::ForCharacters(CharactersOf("名"))->Add("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(CellTranscoder::ForCharacters(CharactersOf("名"))->Add("\xFF"));
}

}  // namespace
}  // namespace Tabvert
