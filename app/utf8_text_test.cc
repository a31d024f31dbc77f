/*
 * Checks the UTF-8 scanner, the cell cutter and the validity check against tables of byte strings.
 * Each scanner case goes through ExpectFacts, which feeds the same bytes in several splits to a
 * fresh Utf8Scan, calls Finish, and only then compares the results. The cutter is tried with a
 * limit of 255 bytes. The validity check has no expected values of its own: it is compared with
 * the scanner, so it relies on the scanner's table being right.
 */
#include "app/utf8_text.h"

#include <string>

#include <gtest/gtest.h>

namespace Tabvert {
namespace {

struct Facts {
  // The three are separate: plain ASCII is valid yet not utf8, which takes a leading mark or a
  // character beyond ASCII, and a mark followed by a bad byte is utf8 though not valid.
  bool valid, bom, utf8;
  // Distinct characters beyond ASCII, in first-seen order, without a leading mark: two marks in a
  // row leave one U+FEFF here.
  std::string characters;
};

// The same bytes fed whole, a byte at a time, and split at every place into two pieces: a
// character or the byte-order mark cut between pieces must make no difference.
void ExpectFacts(const std::string& bytes, const Facts& want) {
  // For empty input these are one feed of an empty piece and no feed at all; both must give the
  // same facts.
  std::vector<std::vector<std::string>> feeds = {{bytes}, {}};
  for (const char b : bytes) feeds[1].push_back(std::string(1, b));
  // Three bytes give cuts at 1 and 2, so four feeds in all with the two above.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    feeds.push_back({bytes.substr(0, cut), bytes.substr(cut)});
  }
  for (const auto& pieces : feeds) {
    SCOPED_TRACE(pieces.size() == 2 ? "cut at " + std::to_string(pieces[0].size())
                                    : std::to_string(pieces.size()) + " pieces");
    Utf8Scan scan;
    for (const std::string& piece : pieces) {
      // A false return ends the feeding early, and the facts must hold even though the remaining
      // pieces were not seen.
      if (!scan.Feed(piece.data(), piece.size())) break;
    }
    scan.Finish();
    EXPECT_EQ(scan.Valid(), want.valid);
    EXPECT_EQ(scan.HasBom(), want.bom);
    EXPECT_EQ(scan.IsUtf8(), want.utf8);
    // For invalid bytes the character list is left unchecked, so the empty string in those rows is
    // no promise.
    if (want.valid) {
      EXPECT_EQ(scan.Characters(), want.characters);
    }
  }
}

TEST(Utf8Scan, TellsUtf8TextAndItsCharacters) {
  const struct {
    const char* name;
    // A std::string, since a case may hold a NUL; such a case must pass its length, or the literal
    // would end at the NUL.
    std::string bytes;
    Facts facts;
  } cases[] = {
      {"empty", "", {true, false, false, ""}},
      {"ASCII", "a,b\r\n\"c\"\r\n", {true, false, false, ""}},
      {"ASCII with NUL", std::string("a\0b", 3), {true, false, false, ""}},
      {"Chinese, each character once in first-seen order",
       "\xE5\x90\x8D\xE7\xA7\xB0,\xE6\x95\xB0\xE9\x87\x8F\n\xE5\x90\x8D",
       {true, false, true, "\xE5\x90\x8D\xE7\xA7\xB0\xE6\x95\xB0\xE9\x87\x8F"}},
      {"two, three and four bytes", "\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80",
       {true, false, true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
      {"the limits of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       {true, false, true, "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}},
      {"byte-order mark and ASCII", "\xEF\xBB\xBF" "a,b", {true, true, true, ""}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {true, true, true, ""}},
      {"U+FEFF after the start is a character", "a\xEF\xBB\xBF", {true, false, true, "\xEF\xBB\xBF"}},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF", {true, true, true, "\xEF\xBB\xBF"}},
      {"GBK", "\xC3\xFB\xB3\xC6,\xCA\xFD\xC1\xBF", {false, false, false, ""}},
      {"Shift_JIS", "\x83\x65\x83\x58\x83\x67", {false, false, false, ""}},
      {"Latin-1", "caf\xE9", {false, false, false, ""}},
      {"lone continuation byte", "a\x80", {false, false, false, ""}},
      {"overlong two bytes", "\xC1\xBF", {false, false, false, ""}},
      {"overlong three bytes", "\xE0\x9F\xBF", {false, false, false, ""}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {false, false, false, ""}},
      {"encoded surrogate", "\xED\xA0\x80", {false, false, false, ""}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {false, false, false, ""}},
      {"F5 and above", "\xF5\x80\x80\x80", {false, false, false, ""}},
      {"FF", "\xFF", {false, false, false, ""}},
      {"cut short by an ASCII byte", "\xE4\xB8" "a", {false, false, false, ""}},
      {"cut short by the end", "ab\xE4\xB8", {false, false, false, ""}},
      {"valid, then invalid", "\xE4\xB8\xAD\xFF", {false, false, false, ""}},
      // A file that says it is UTF-8 is, whatever follows: no code page holds what is not.
      {"byte-order mark, then invalid", "\xEF\xBB\xBF\xFF", {false, true, true, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFacts(c.bytes, c.facts);
  }
}

TEST(Utf8CellLength, CutsOnlyBetweenCharacters) {
  const std::string chinese = "\xE4\xB8\xAD";  // 3 bytes
  std::string chinese_100;
  // 300 bytes with a character boundary at 255 (85 * 3). One "a" in front moves the boundaries to
  // 1 + 3k, so the last that fits is 253.
  for (int i = 0; i < 100; ++i) chinese_100 += chinese;
  const struct {
    const char* name;
    std::string bytes;
    // Bytes expected to remain under the limit of 255; a NUL ends the text sooner.
    size_t kept;
  } cases[] = {
      {"short", "abc", 3},
      {"exactly the limit", std::string(255, 'a'), 255},
      {"ASCII over the limit", std::string(300, 'a'), 255},
      {"a character ends at the limit", chinese_100, 255},
      {"one byte of a character past the limit", "a" + chinese_100, 253},
      {"two bytes past the limit", "ab" + chinese_100, 254},
      {"four-byte character across the limit", std::string(253, 'a') + "\xF0\x9F\x98\x80", 253},
      {"NUL before the limit", std::string("ab\0", 3) + chinese_100, 2},
      {"NUL right after the limit", std::string(255, 'a') + std::string(1, '\0'), 255},
      {"not UTF-8: at most three bytes back", std::string(250, 'a') + std::string(10, '\x80'), 255},
      {"Latin-1 is cut at the limit", std::string(300, '\xE9'), 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8CellLength(c.bytes.data(), c.bytes.size(), 255), c.kept);
  }
  EXPECT_EQ(Utf8CellLength(nullptr, 0, 255), 0u);  // an empty field without storage
}

// A piece is valid UTF-8 exactly when Utf8Scan finds it so.
TEST(IsValidUtf8, AgreesWithTheScan) {
  // The last piece puts its bad byte right after eight ASCII bytes, where a check working eight
  // bytes at a time must still look.
  const std::string pieces[] = {
      "",          "ascii only, and longer than a word", "中文 and ASCII", "Zoë",
      "\xFF",      "a\xE4\xB8",  // cut short
      "\xC0\x80",  // overlong
      "\xED\xA0\x80",  // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF0\x9F\x98\x80 emoji", "12345678\x80",
  };
  for (const std::string& piece : pieces) {
    Utf8Scan scan;
    scan.Feed(piece.data(), piece.size());
    // Needed for the piece that stops inside a character: only the end of input makes it invalid.
    scan.Finish();
    EXPECT_EQ(IsValidUtf8(piece.data(), piece.size()), scan.Valid()) << piece;
  }
}

}  // namespace
}  // namespace Tabvert
