#include "ruvo/textconv/lib_iconv_conv.h"

#include <string_view>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/textconv/testing/engine_checks.h"
#include "ruvo/textconv/testing/installed_library.h"

namespace Ruvo {
namespace {

using textconv_testing::ConstructionFailure;
using textconv_testing::OpenedName;

#define REQUIRE_ICONV() TEXTCONV_REQUIRE_LIBRARY(u"iconv", u"")

TEST(CTextLibIConv, RoundTripsRealText) {
  REQUIRE_ICONV();
  textconv_testing::ExpectRoundTrips<CTextLibIConv>();
}

TEST(CTextLibIConv, OpensTheFirstNameTheLibraryAccepts) {
  REQUIRE_ICONV();
  textconv_testing::ExpectOpenedNames<CTextLibIConv>({
      {{nullptr, 936}, "CP936"},
      {{nullptr, 932}, "CP932"},
      // Code pages iconv knows by no "CP" name: the catalogue's first name for them.
      {{nullptr, 65001}, "UTF-8"},
      // Opened as KOI8-R: the round trips of Ё show it.
      {{nullptr, 20866}, "KOI8"},
      {{nullptr, 20936}, "GB2312"},
      {{"GBK", 0}, "GBK"},
      // A catalogue name iconv does not know: "CP" and its code page.
      {{"ANSI-LatinI", 0}, "CP1252"},
  });
}

TEST(CTextLibIConv, FailsForEncodingsNeitherLibraryNorCatalogueKnows) {
  REQUIRE_ICONV();
  textconv_testing::ExpectConstructionFailures<CTextLibIConv, libiconvExp>({
      {{nullptr, 12345}, true, 3,
       u"CTextLibIConv::CTextLibIConv - failed init encoding convertion\n"
       u"  code page     = 12345\n"
       u"  encoding name = CP12345"},
      {{"CP12345", 0}, true, 3,
       u"CTextLibIConv::CTextLibIConv - failed init encoding convertion\n"
       u"  encoding name = CP12345 (CP12345)"},
      // The catalogue's own failure passes through.
      {{"no-such-encoding", 0}, false, 1,
       u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
       u"  corresponding mapping doesn't exist\n"
       u"  encoding name = no-such-encoding"},
  });
}

TEST(CTextLibIConv, InputTheLibraryRefusesBecomesQuestionMarks) {
  REQUIRE_ICONV();
  struct Case {
    const char* encoding;
    std::string_view narrow;
    std::u16string_view wide;
    bool widen;  // narrow to wide, or wide to narrow
  };
  const Case cases[] = {
      // The tail of an incomplete sequence: each of its bytes is refused in turn.
      {"UTF-8", "ab\xE4\xB8", u"ab??", true},
      {"UTF-8", "\xE4", u"?", true},
      {"UTF-8", "ab?", u"ab\xD800", false},
      // What the library skips itself leaves nothing, unless the whole pass produced nothing.
      {"CP1252", "ab", u"a中b", false},
      {"CP1252", "?", u"中", false},
  };
  for (const Case& c : cases) {
    CTextLibIConv engine{buffer(c.encoding)};
    if (c.widen) {
      wbuffer out;
      engine.AppendMBtoWC(out, buffer(c.narrow));
      EXPECT_EQ(out.sv(), c.wide) << c.encoding << " " << c.narrow;
    } else {
      buffer out;
      engine.AppendWCtoMB(out, wbuffer(c.wide));
      EXPECT_EQ(out.sv(), c.narrow) << c.encoding << " " << c.narrow;
    }
  }
  CTextLibIConv engine{buffer("UTF-8")};
  wbuffer wide(u"kept");
  buffer narrow("kept");
  engine.AppendMBtoWC(wide, buffer());
  engine.AppendWCtoMB(narrow, wbuffer());
  EXPECT_EQ(wide.sv(), u"kept");
  EXPECT_EQ(narrow.sv(), "kept");
}

TEST(CTextLibIConv, ThreadsMakeEnginesAndShareOne) {
  REQUIRE_ICONV();
  textconv_testing::ExpectThreadsMakeEnginesAndShareOne<CTextLibIConv>();
}

}  // namespace
}  // namespace Ruvo
