/*
 * Checks the system engine against fixed pairs of text and bytes, then at its edges: malformed
 * input, missing characters, empty and oversized input, unknown pages and unknown names. Expected
 * results are written out in full, failure texts included, so a change of wording in the engine
 * shows up here. What a page holds or whether it exists depends on the system, so some cases are
 * compiled for one platform only and others are skipped where Wine lacks the page.
 */
#include "ruvo/textconv/os_text_conv.h"

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/error.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/wine.h"
#include "ruvo/textconv/testing/strings.h"

namespace Ruvo {
namespace {

using namespace std::literals;

using namespace textconv_testing;

// The text and the bytes must convert into each other exactly, so a sample may hold only
// characters that its code page has.
struct Sample {
  int32_t code_page;
  std::string_view name;  // a catalogue name of the code page
  std::u16string_view text;
  std::string_view bytes;
};

// Chinese, Japanese, accented Latin and Cyrillic, with characters beyond U+FFFF where the code
// page holds them.
const Sample kSamples[] = {
    {65001, "utf-8", u"\u4E2D\u6587 \u65E5\u672C\u8A9E Caf\u00E9 \u041F\u0440\u0438 \U0001F600",
     "\xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E Caf\xC3\xA9 "
     "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80"},
    {936, "GBK", u"\u4E2D\u6587\uFF1A\u7B80\u4F53\u5B57\uFF0C",
     "\xD6\xD0\xCE\xC4\xA3\xBA\xBC\xF2\xCC\xE5\xD7\xD6\xA3\xAC"},
    {54936, "GB18030", u"\u4E2D\u6587\uFF1A\U00020BB7\U0001F600",
     "\xD6\xD0\xCE\xC4\xA3\xBA\x95\x34\xB2\x35\x94\x39\xFC\x36"},
    {932, "SHIFT_JIS",
     u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001\uFF76\uFF80\uFF76\uFF85",
     "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x81\x41\xB6\xC0\xB6\xC5"},
    {1252, "ANSI-LatinI", u"Caf\u00E9 d\u00E9j\u00E0 vu \u2013 \u20AC5",
     "Caf\xE9 d\xE9j\xE0 vu \x96 \x80" "5"},
    {20866, "KOI8-R", u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!",
     "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2!"},
};

TEST(COSTextConv, RoundTripsRealTextByCodePageAndByName) {
  // Collected and reported after the loop, because skipping at the first missing page would leave
  // the later samples untested.
  std::string lacking;  // the samples of code pages Wine lacks
  for (const Sample& s : kSamples) {
    if (port::testing::WineLacksCodePage(static_cast<uint32_t>(s.code_page))) {
      lacking.append(" ").append(s.name);
      continue;
    }
    SCOPED_TRACE(s.name);
    COSTextConv by_page(s.code_page);
    COSTextConv by_name{buffer(s.name)};
    EXPECT_EQ(by_name.CodePage(), s.code_page);
    for (COSTextConv* engine : {&by_page, &by_name}) {
      // The output starts with a character of its own, to show that the result is appended and
      // does not overwrite.
      wbuffer wide(u"<");
      engine->AppendMBtoWC(wide, buffer(s.bytes));
      EXPECT_EQ(U(wide), Joined(u"<", s.text));
      EXPECT_EQ(wide.c_str()[wide.length()], 0) << "terminated";
      buffer narrow(">");
      engine->AppendWCtoMB(narrow, wbuffer(s.text));
      EXPECT_EQ(N(narrow), Joined(">", s.bytes));
      EXPECT_EQ(narrow.c_str()[narrow.length()], 0) << "terminated";
    }
  }
  if (!lacking.empty()) GTEST_SKIP() << "Wine 8 lacks the code pages of" << lacking;
}

TEST(COSTextConv, BadBytesAndMissingCharactersAreReplacedNotFailures) {
  // In the first case FF and the cut-off sequence E4 B8 each give one U+FFFD, so two bad bytes
  // that belong together count once. In the last, the valid "A" after a bad pair must survive.
  const struct {
    int32_t code_page;
    std::string_view bytes;
    std::u16string_view text;
  } to_wide[] = {
      {65001, "a\xFF" "b\xE4\xB8", u"a\uFFFDb\uFFFD"},
      {1252, "a\0b"sv, u"a\0b"sv},  // the input's length counts, not a terminator
      {932, "\x82", u"\uFFFD"},
      {949, "\xA2\xE8", u"\uFFFD"},  // one invalid pair at the end of the input
      {949, "\xA2\xE8" "A", u"\uFFFDA"},
  };
  for (const auto& c : to_wide) {
    SCOPED_TRACE(c.code_page);
    COSTextConv engine(c.code_page);
    wbuffer out;
    engine.AppendMBtoWC(out, buffer(c.bytes));
    EXPECT_EQ(U(out), c.text);
  }
  const struct {
    int32_t code_page;
    std::u16string_view text;
    std::string_view bytes;
  } to_bytes[] = {
      {936, u"\u4E2D\U00020BB7.", "\xD6\xD0?."},
      {1252, u"\u041F\u0440\u0438", "???"},
      {20866, u"\u00E9", "?"},
      {65001, u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},  // an unpaired surrogate
#ifndef _WIN32
      // Windows' code-page functions have no 51932 (EUC-JP).
      {51932, u"a\U0001F600", "a?"},  // a missing character ends the text
#endif
  };
  for (const auto& c : to_bytes) {
    SCOPED_TRACE(c.code_page);
    COSTextConv engine(c.code_page);
    buffer out;
    engine.AppendWCtoMB(out, wbuffer(c.text));
    EXPECT_EQ(N(out), c.bytes);
  }
}

TEST(COSTextConv, EmptyInputLeavesTheOutputUntouched) {
  COSTextConv engine(936);
  // A view makes the check strict: had the engine reserved room or written anything, the output
  // would no longer be a view.
  wbuffer wide = wbuffer::view(u"kept");
  engine.AppendMBtoWC(wide, buffer());
  EXPECT_TRUE(wide.is_view());
  EXPECT_EQ(U(wide), u"kept");
  buffer narrow = buffer::view("kept");
  engine.AppendWCtoMB(narrow, wbuffer());
  EXPECT_TRUE(narrow.is_view());
  EXPECT_EQ(N(narrow), "kept");
}

TEST(COSTextConv, NewEnginesKeepTheirKindAndCodePage) {
  const COSTextConv engine(1252);
  const auto page_of = [](const std::unique_ptr<TTextConv>& made) {
    const auto* os = dynamic_cast<const COSTextConv*>(made.get());
    // -1 stands for an engine of another kind, so one comparison checks both the kind and the
    // page.
    return os ? os->CodePage() : -1;
  };
  EXPECT_EQ(page_of(engine.Clone()), 1252);
  EXPECT_EQ(page_of(engine.CreateByCP(20866)), 20866);
  EXPECT_EQ(page_of(engine.CreateByEnc(buffer("SHIFT_JIS"))), 932);
  // Comes last because skipping ends the test, and the checks above hold without this page.
  if (port::testing::WineLacksCodePage(54936)) {
    GTEST_SKIP() << "Wine 8 lacks code page 54936 (GB18030)";
  }
  EXPECT_EQ(page_of(engine.CreateByEnc(buffer("cp54936"))), 54936);
}

TEST(COSTextConv, CodePagesTheSystemLacksAreRefused) {
  const std::u16string head = u"COSTextConv::__ValidCodepage - invalid codepage or not installed\n";
  // The page -1 is reported as 4294967295, its value as an unsigned 32-bit number. The bare name
  // "CP" gets through the catalogue as page 0, which is then refused here with the name in the
  // text.
  const struct {
    int32_t code_page;  // 0: construct from the name
    std::string_view name;
    std::u16string text;
  } cases[] = {
      {12345, "", head + u"  code page     = 12345"},
      {-1, "", head + u"  code page     = 4294967295"},
      {0, "CP12345", head + u"  code page     = 12345\n  from encoding = CP12345"},
#ifndef _WIN32
      {0, "ebcdic", head + u"  code page     = 37\n  from encoding = ebcdic"},  // Windows has 37
#endif
      {0, "CP", head + u"  code page     = 0\n  from encoding = CP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    SCOPED_TRACE(c.name);
    try {
      // An empty name selects the code-page constructor, whose failure has no "from encoding"
      // line.
      if (c.name.empty()) {
        COSTextConv engine(c.code_page);
      } else {
        COSTextConv engine{buffer(c.name)};
      }
      ADD_FAILURE() << "no exception";
    } catch (const ostxtconvExp& e) {
      EXPECT_EQ(e.Code(), 3);
      EXPECT_EQ(std::u16string(e.Description().sv()), c.text);
    }
  }
}

// An input longer than the system's sizes allow fails for what it is, in both directions, and
// does not make a code page with a stand-in (936) switch to it. The input is a view of address
// space that is reserved but not readable, so nothing of it is allocated and reading it would
// crash.
TEST(COSTextConv, InputTooLongForTheSystemFailsWithoutAStandIn) {
  // 2147483647 + 1 = 2147483648 units, the shortest length that no longer fits the system's int
  // sizes.
  constexpr uint32_t kUnits = uint32_t{INT_MAX} + 1;
  // Widened before the multiplication: 2147483648 x 2 would wrap to 0 in 32 bits. The block is
  // sized for the wide view; the narrow one covers its first half.
  constexpr size_t kBytes = size_t{kUnits} * sizeof(char16_t);
  void* const reserved = port::testing::ReserveInaccessible(kBytes);
  ASSERT_NE(reserved, nullptr);
  const buffer narrow = buffer::view(static_cast<const char*>(reserved), kUnits);
  const wbuffer wide = wbuffer::view(static_cast<const char16_t*>(reserved), kUnits);

  // The failure names the engine's own code page and the system's invalid parameter.
  const auto expect_refused = [](auto convert, const char16_t* head) {
    wbuffer expected(head);
    expected.append(u"  code page    = 936\n");
    AppendSysErrorLines(expected, u"  sys err num  = ", u"  sys err desc = ",
                        port::kErrorInvalidParameter);
    try {
      convert();
      ADD_FAILURE() << "no exception";
    } catch (const ostxtconvExp& e) {
      EXPECT_EQ(e.Code(), 4);
      EXPECT_EQ(std::u16string(e.Description().sv()), std::u16string(expected.sv()));
    }
  };
  COSTextConv engine(936);
  wbuffer wide_out(u"kept");
  expect_refused([&] { engine.AppendMBtoWC(wide_out, narrow); },
                 u"COSTextConv::AppendMBtoWC - failed converting multibyte string to unicode "
                 u"one\n");
  EXPECT_EQ(U(wide_out), u"kept");
  buffer narrow_out("kept");
  expect_refused([&] { engine.AppendWCtoMB(narrow_out, wide); },
                 u"COSTextConv::AppendWCtoMB - failed converting unicode string to multibyte "
                 u"one\n");
  EXPECT_EQ(N(narrow_out), "kept");
  // A switch would have left 54936 here, and would also have changed the page named in the second
  // failure.
  EXPECT_EQ(engine.CodePage(), 936);
  // The two inputs are views that do not own the block, so it is released only after their last
  // use.
  port::testing::ReleaseInaccessible(reserved, kBytes);
}

TEST(COSTextConv, UnknownNameThrowsTheCataloguesFailure) {
  try {
    COSTextConv engine{buffer("no-such-encoding")};
    // The engine's own exception type is caught first, so that the tconvExp handler below sees
    // only a failure that is not of that type.
    ADD_FAILURE() << "no exception";
  } catch (const ostxtconvExp&) {
    ADD_FAILURE() << "the engine's own failure";
  } catch (const tconvExp& e) {
    EXPECT_EQ(e.Code(), 1);
    EXPECT_EQ(std::u16string(e.Description().sv()),
              u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
              u"  corresponding mapping doesn't exist\n"
              u"  encoding name = no-such-encoding");
  }
}

}  // namespace
}  // namespace Ruvo
