#include "ruvo/textconv/iso_sys_def_conv.h"

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <gtest/gtest.h>

#include "ruvo/port/testing/ctype_locale.h"
#include "ruvo/textconv/testing/strings.h"

namespace Ruvo {
namespace {

using namespace std::literals;

using namespace textconv_testing;

// The library itself never sets the locale; the tests do.
using port::testing::CtypeLocale;

struct Case {
  std::string_view bytes;
  std::u16string_view text;
};

void ExpectWidens(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
  CIsoSysDefConv engine;
  wbuffer out(u"<");
  engine.AppendMBtoWC(out, buffer(c.bytes));
  EXPECT_EQ(U(out), Joined(u"<", c.text));
  EXPECT_EQ(out.c_str()[out.length()], 0);
}

void ExpectNarrows(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
  CIsoSysDefConv engine;
  buffer out(">");
  engine.AppendWCtoMB(out, wbuffer(c.text));
  EXPECT_EQ(N(out), Joined(">", c.bytes));
  EXPECT_EQ(out.c_str()[out.length()], 0);
}

// Microsoft's C library that the Windows build links (msvcrt) has no UTF-8 locale; a locale of a
// double-byte code page stands for it there.
#ifdef _WIN32
TEST(CIsoSysDefConv, RoundTripsUnderADoubleByteLocale) {
  CtypeLocale gbk(".936");
  ASSERT_TRUE(gbk.ok());
  const Case round_trips[] = {
      {"\xD6\xD0\xCE\xC4 Caf\xA8\xA6", u"\u4E2D\u6587 Caf\u00E9"},
      {"", u""},
  };
  for (const Case& c : round_trips) {
    ExpectWidens(c);
    ExpectNarrows(c);
  }
}
#else
TEST(CIsoSysDefConv, RoundTripsUnderAUtf8Locale) {
  CtypeLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const Case round_trips[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E Caf\xC3\xA9 "
       "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\xA0\xAE\xB7\xF0\x9F\x98\x80",
       u"\u4E2D\u6587 \u65E5\u672C\u8A9E Caf\u00E9 \u041F\u0440\u0438 \U00020BB7\U0001F600"},
      {"", u""},
  };
  for (const Case& c : round_trips) {
    ExpectWidens(c);
    ExpectNarrows(c);
  }
  // Each bad byte is one "?"; an unpaired surrogate is one "?".
  ExpectWidens({"a\xFF\xE4\xB8" "b", u"a???b"});
  ExpectNarrows({"a?b?", u"a\xD800" "b\xDC00"});
}
#endif

TEST(CIsoSysDefConv, DefaultLocaleAndTheNullCharacter) {
  CtypeLocale c_locale("C");
  ASSERT_TRUE(c_locale.ok());
#ifdef _WIN32
  // Microsoft's "C" locale takes each byte for the character of that number, and back.
  ExpectWidens({"a\xE9", u"a\u00E9"});
  ExpectNarrows({"\xE9" "e??", u"\u00E9e\u4E2D\U0001F600"});
#else
  // The C library's "C" locale here is ASCII: everything beyond it is "?".
  ExpectWidens({"a\xE9", u"a?"});
  ExpectNarrows({"?e??", u"\u00E9e\u4E2D\U0001F600"});
#endif
  // Widening stops after a null character, which it appends.
  ExpectWidens({"a\0b"sv, u"a\0"sv});
  ExpectNarrows({"a\0b"sv, u"a\0b"sv});
}

TEST(CIsoSysDefConv, NewEnginesAreOfTheSameKind) {
  const CIsoSysDefConv engine;
  std::unique_ptr<TTextConv> made_by[] = {engine.Clone(), engine.CreateByCP(936),
                                          engine.CreateByEnc(buffer("GBK"))};
  for (const std::unique_ptr<TTextConv>& made : made_by) {
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(typeid(*made), typeid(CIsoSysDefConv));
  }
}

}  // namespace
}  // namespace Ruvo
