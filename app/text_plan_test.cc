#include "app/text_plan.h"

#include <string>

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

}  // namespace
}  // namespace Tabvert
