/*
 * Pins the catalogue's rows and both directions of lookup. The table is checked by position, then
 * every name is converted in three spellings and every page converted back. Further tests fix how
 * the "CP" prefix is parsed, the exact error for unknown names, and which name wins when several
 * share a page. The first build can happen only once in a process that succeeds at it, so its
 * failure and its race between threads are exercised through RunProbe, judged by exit code and
 * output.
 */
#include "ruvo/textconv/encoding_catalogue.h"

#include <cctype>
#include <climits>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/textconv/testing/run_probe.h"
#include "ruvo/textconv/testing/strings.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {
namespace {

using namespace std::literals;

using textconv_testing::N;

// Applies fold to each byte. The cast to unsigned char is needed because tolower and toupper are
// undefined for negative values other than EOF, which a plain char may hold.
std::string Folded(std::string_view name, int (*fold)(int)) {
  std::string out;
  for (const char c : name) out += static_cast<char>(fold(static_cast<unsigned char>(c)));
  return out;
}

TEST(EncodingCatalogue, RowsHoldTheNamesCodePagesAndMarks) {
  const auto rows = IMPL::EncodingRows();
  // An assertion rather than an expectation, since the checks below index up to row 170 and would
  // read past a shorter table.
  ASSERT_EQ(rows.size(), 170u);
  // Spot checks through the table: the first and last row of each group and the shared pages.
  const struct {
    size_t row;  // counted from 1
    std::string_view name;
    int32_t code_page;
  } expected[] = {
      {1, "C", 20127},          {2, "ASCII", 437},          {5, "ISO-646", 20127},
      {6, "ISO-8859-1", 28591}, {13, "ISO-8859-10", 28594}, {15, "ISO-8859-14", 28591},
      {16, "ISO-8859-15", 28605}, {19, "KOI8-U", 21866},    {22, "ANSI-LatinI", 1252},
      {35, "MacLatinII", 10029}, {38, "OEM-MultlingualLatinI+EuroSymbol", 858},
      {49, "OEM-ModernGreek", 869}, {50, "ARMSCII-8", 1254}, {55, "T.61", 20261},
      {56, "EBCDIC", 37},       {84, "EBCDIC-Serbian-Bulgarian", 21025},
      {85, "ISO-8859-6", 28596}, {87, "ISO-8859-8-i", 38598}, {95, "EBCDIC-Hebrew", 20424},
      {96, "EUC-CN", 51936},    {98, "GB2312", 20936},      {102, "ISO-2022-CN-EXT", 50227},
      {110, "BIG5-HKSCS:2001", 950}, {120, "EBCDIC-ChineseTrad", 50937},
      {125, "KSC", 949},        {131, "SHIFT_JIS", 932},    {139, "EBCDIC-Japanese-50939", 50939},
      {141, "TCVN", 1258},      {146, "EBCDIC-Thai", 20838}, {147, "ISCII-DE", 57002},
      {156, "ISCII-PA", 57011}, {157, "UTF-7", 65000},      {158, "UTF-8", 65001},
      {170, "UCS-4", 12000},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.row);
    EXPECT_EQ(rows[e.row - 1].name, e.name);
    EXPECT_EQ(rows[e.row - 1].code_page, e.code_page);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    // Zero-based 84 to 94 are rows 85 to 95, the eleven Arabic and Hebrew ones. They must stay
    // together: a row inserted before or among them shifts this range.
    EXPECT_EQ(rows[i].right_to_left, i >= 84 && i <= 94 ? 1 : 0) << rows[i].name;
    EXPECT_NE(std::string_view(rows[i].description).find(" - "), std::string_view::npos)
        << rows[i].name;
  }
  const struct {
    std::string_view name, description;
  } descriptions[] = {
      {"C", "English - C Default"},
      {"ASCII", "English - ASCII (DOS OEM)"},
      {"US-ASCII", "English - US-ASCII"},
      {"ANSI_x3.4-1968", "English - ASCII (x3.4-1968)"},
      {"ISO-8859-10", "Latin 6 (Nordic) - ISO-8859-10"},
      {"ISO-8859-14", "Latin 8 (Celtic) - ISO-8859-14"},
      {"KOI8", "Russian - KOI8-R"},
      {"KOI8-R", "Russian - KOI8-R"},
      {"ARMSCII-8", "Armenian - ARMSCII"},
      {"IA5", "Western European - IA5"},
      {"HZ", "Simplified Chinese - HZ-GB2312"},
      {"UHC", "Korean - Unified Hangeul Code"},
      {"KSC", "Korean - Unified Hangeul Code"},
      {"ISO-8859-8-i", "Hebrew - ISO-8859-8-i"},
      {"UTF-8", "Unicode - UTF-8"},
      {"UCS-2", "Unicode - UCS-2 (BMP of ISO 10646)"},
  };
  for (const auto& d : descriptions) {
    bool found = false;
    for (const auto& row : rows) {
      // Compares the text, not the pointers, because d.name is a string_view.
      if (row.name == d.name) {
        found = true;
        EXPECT_EQ(row.description, d.description);
      }
    }
    EXPECT_TRUE(found) << d.name;
  }
}

// The way back starts from the distinct pages, not from the names, because a shared page returns
// only one of its names. What must hold is that this name leads to the same page again.
TEST(EncodingCatalogue, EveryNameInAnyCaseGivesItsRowsCodePageAndEveryPageItsName) {
  std::set<int32_t> pages;
  for (const IMPL::EncodingRow& row : IMPL::EncodingRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TTextConv::EncToCP(buffer(row.name)), row.code_page);
    EXPECT_EQ(TTextConv::EncToCP(buffer(Folded(row.name, std::tolower))), row.code_page);
    EXPECT_EQ(TTextConv::EncToCP(buffer(Folded(row.name, std::toupper))), row.code_page);
    pages.insert(row.code_page);
  }
  for (const int32_t page : pages) {
    const buffer name = TTextConv::CPToEnc(page);
    EXPECT_EQ(TTextConv::EncToCP(name), page) << N(name);
  }
}

// Blanks, tabs and newlines before the number are skipped, and a sign is accepted. Reading stops
// at the first character that does not fit, so "CP1252x" gives 1252, while "CPx1" and the form
// feed case give 0. Numbers beyond 32 bits are held at INT32_MAX or INT32_MIN. The last four rows
// have no prefix and go through the map.
TEST(EncodingCatalogue, CodePagePrefixIsReadAsStrtolReadsIt) {
  const struct {
    std::string_view name;
    int32_t code_page;
  } cases[] = {
      {"cp936", 936},   {"CP", 0},           {"CP1252x", 1252},      {"Cp 1252", 1252},
      {"cP\t\n-12", -12}, {"CP+65001", 65001}, {"CPx1", 0},         {"CP12345", 12345},
      {"CP99999999999", INT32_MAX}, {"CP-99999999999", INT32_MIN}, {"CP\f5", 0},
      {"utf-8", 65001}, {"UTF-8", 65001},    {"Utf-8", 65001},       {"C", 20127},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTextConv::EncToCP(buffer(c.name)), c.code_page) << c.name;
  }
}

// The case with an embedded null carries its length of 7 on both sides. It shows that the lookup
// uses the whole name, as one that stopped at the null would find UTF-8, and that the message
// keeps what follows the null.
TEST(EncodingCatalogue, UnknownNameThrowsCodeOneWithTheNameWidened) {
  const struct {
    std::string_view name;
    std::u16string shown;
  } cases[] = {
      {" UTF-8", u" UTF-8"},  // names are not trimmed
      {"UTF-8 ", u"UTF-8 "},
      {"", u""},
      {"C\xC3\xA9", u"C\uFFC3\uFFA9"},
      {"UTF-8\0x"sv, std::u16string(u"UTF-8\0x", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    try {
      TTextConv::EncToCP(buffer(c.name));
      ADD_FAILURE() << "no exception";
    } catch (const tconvExp& e) {
      EXPECT_EQ(e.Code(), 1);
      EXPECT_EQ(std::u16string(e.Description().sv()),
                u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
                u"  corresponding mapping doesn't exist\n"
                u"  encoding name = " + c.shown);
    }
  }
}

// The last three pages have no row, so their names are made from the number, zero and negative
// ones included.
TEST(EncodingCatalogue, CodePageGivesTheFirstNameInCaseInsensitiveOrder) {
  const struct {
    int32_t code_page;
    std::string_view name;
  } cases[] = {
      {1252, "ANSI-LatinI"}, {936, "GBK"},       {65001, "UTF-8"},   {20127, "ANSI_x3.4-1968"},
      {1200, "UCS-2"},       {12000, "UCS-4"},   {949, "KSC"},       {950, "BIG5"},
      {850, "OEM-LatinI"},   {874, "ANSI-Thai"}, {1254, "ANSI-Turkish"}, {1258, "TCVN"},
      {28591, "ISO-8859-1"}, {932, "SHIFT_JIS"}, {50227, "ISO-2022-CN"},
      // "iso-8859-1" sorts before "iso-8859-4", so the Nordic name comes first.
      {28594, "ISO-8859-10"},
      {12345, "CP12345"},    {0, "CP0"},         {-5, "CP-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(N(TTextConv::CPToEnc(c.code_page)), c.name) << c.code_page;
  }
}

TEST(EncodingCatalogue, FailedFirstBuildInstallsNothingAndTheNextUseBuilds) {
  const textconv_testing::ProbeResult result = textconv_testing::RunProbe({"catalogue-oom"});
  EXPECT_EQ(result.exit_code, 0);
  // The first line is the allocation failure passed on to the caller. The other two show that
  // lookups in both directions work afterwards in the same run.
  EXPECT_EQ(result.output,
            "thrown: basic_buffer::__alloc - failed allocating memory\n"
            "UTF-8 65001\n"
            "65001 UTF-8\n");
}

// Needs a run in which no earlier test has already built the map, or the threads would have
// nothing to compete for.
TEST(EncodingCatalogue, ThreadsUsingItFirstAtOnceShareOneBuild) {
  const textconv_testing::ProbeResult result = textconv_testing::RunProbe({"catalogue-threads"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "wrong 0\n");
}

}  // namespace
}  // namespace Ruvo
