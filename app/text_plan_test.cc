#include "app/text_plan.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace Tabvert {
namespace {

// The cell text of each field as each plan puts it: never past the limit, never a zero byte.
TEST(TextPlan, PutsCellTextCutForTheCell) {
  const std::string chinese_86 = [] {
    std::string s;
    for (int i = 0; i < 86; ++i) s += "名";  // 258 bytes in UTF-8, 172 in GBK
    return s;
  }();
  const TextPlan raw = TextPlan::For({false, false, false}, "");
  const TextPlan utf8 = TextPlan::For({false, true, true}, "한ภ");  // no code page holds both
  const TextPlan gbk = TextPlan::For({true, true, true}, "名");
  ASSERT_EQ(raw.CodePage(), std::nullopt);
  ASSERT_TRUE(utf8.utf8);
  ASSERT_EQ(gbk.CodePage(), 936);
  ASSERT_EQ(gbk.skip, 3u);
  const struct {
    const char* name;
    const TextPlan& plan;
    std::string field;
    std::string cell;
  } cases[] = {
      {"raw, empty", raw, "", ""},
      {"raw, short", raw, "a,b", "a,b"},
      {"raw, long", raw, std::string(300, 'x'), std::string(255, 'x')},
      {"raw, zero byte", raw, std::string("abcdefghij\0kl", 13), "abcdefghij"},
      {"raw, bytes kept", raw, "\xC3\xFB\xFF", "\xC3\xFB\xFF"},
      {"UTF-8, cut between characters", utf8, chinese_86, chinese_86.substr(0, 255)},
      {"UTF-8, cut before a character", utf8, std::string("a") + chinese_86,
       std::string("a").append(chinese_86, 0, 252)},
      {"UTF-8, zero byte", utf8, std::string("\xED\x95\x9C\0x", 5), "\xED\x95\x9C"},
      {"code page, ASCII cut", gbk, std::string(300, 'y'), std::string(255, 'y')},
      {"code page, Chinese", gbk, chinese_86, [] {
         std::string s;
         for (int i = 0; i < 86; ++i) s += "\xC3\xFB";
         return s;
       }()},
      {"code page, ASCII then Chinese at the limit", gbk, std::string(254, 'z') + "名",
       std::string(254, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[255 + 8];
    EXPECT_EQ(std::string(out, c.plan.PutCellText(c.field, out, 255)), c.cell);
  }
}

// Kept bytes put in place with the UTF-8 check: the same cell text as PutCellText, and valid
// exactly when the whole field is, past a zero byte or the cut too. Fields of every short length,
// so that each word and byte of the copy is met, with a zero, a letter or a stray byte anywhere.
TEST(TextPlan, PutsCheckedCellTextOfEveryLength) {
  const TextPlan utf8 = TextPlan::For({false, true, true}, "한ภ");
  ASSERT_TRUE(utf8.utf8);
  for (size_t size = 0; size <= 24; ++size) {
    for (size_t at = 0; at <= size; ++at) {
      for (const std::string& odd : {std::string(1, '\0'), std::string("ë"), std::string("\xFF")}) {
        std::string field = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, size);
        if (at < size) field.replace(at, 1, odd);
        const std::string before_zero = field.substr(0, field.find('\0'));
        for (const size_t limit : {size_t{4}, size_t{8}, size_t{13}, size_t{255}}) {
          SCOPED_TRACE("size " + std::to_string(size) + ", at " + std::to_string(at) +
                       ", limit " + std::to_string(limit));
          const size_t kept = Utf8CellLength(field.data(), field.size(), limit);
          char out[255 + 8];
          bool valid = false;
          EXPECT_EQ(std::string(out, utf8.PutCheckedCellText(field, out, limit, valid)),
                    before_zero.substr(0, kept));
          EXPECT_EQ(valid, IsValidUtf8(field.data(), field.size()));
          EXPECT_EQ(std::string(out, utf8.PutCellText(field, out, limit)),
                    before_zero.substr(0, kept));
        }
      }
    }
  }
}


// Kept bytes of a field followed by bytes that may be read (as in a batch of rows): the cell text
// and the UTF-8 check of the safe way, whatever those bytes are, for every size up to past the
// limit, with a zero, a letter or a stray byte anywhere; never put past limit and 16 bytes.
TEST(TextPlan, FieldsFollowedByReadableBytesGiveTheSameCellText) {
  const TextPlan raw = TextPlan::For({false, false, false}, "");
  const TextPlan utf8 = TextPlan::For({false, true, true}, "한ภ");
  ASSERT_TRUE(utf8.utf8);
  std::string letters;
  while (letters.size() < 300) letters += "abcdefghijklmnopqrstuvwxyz";
  for (size_t size = 0; size <= 270; size += size < 40 ? 1 : 23) {
    for (const std::string& odd : {std::string(1, '\0'), std::string("ë"), std::string("\xFF")}) {
      for (const size_t at : {size_t{0}, size / 2, size > 0 ? size - 1 : 0, size}) {
        std::string field = letters.substr(0, size);
        if (at < size) field.replace(at, 1, odd);
        for (const char noise : {'\0', 'z', '\x80'}) {
          const std::string padded = field + std::string(16, noise);
          const std::string_view view(padded.data(), field.size());
          for (const size_t limit : {size_t{4}, size_t{16}, size_t{17}, size_t{255}}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", at " + std::to_string(at) +
                         ", limit " + std::to_string(limit));
            char safe[255 + 8], out[255 + 16 + 8];
            std::fill(std::begin(out), std::end(out), 'Q');
            for (const TextPlan* plan : {&raw, &utf8}) {
              EXPECT_EQ(std::string(out, plan->PutCellTextPadded(view, out, limit)),
                        std::string(safe, plan->PutCellText(field, safe, limit)));
            }
            bool valid = false, valid_safe = true;
            EXPECT_EQ(std::string(out, utf8.PutCheckedCellTextPadded(view, out, limit, valid)),
                      std::string(safe, utf8.PutCheckedCellText(field, safe, limit, valid_safe)));
            EXPECT_EQ(valid, valid_safe);
            EXPECT_TRUE(
                std::all_of(out + limit + 16, std::end(out), [](char c) { return c == 'Q'; }));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace Tabvert
