#include "ruvo/csv/csv_parser.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/mem_source.h"
#include "ruvo/io/seekable_source.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/environment.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo {
namespace {

using namespace std::string_literals;

using Fields = std::vector<std::string>;

// One outcome of GetNextRow: a row, a csvExp (with what the row held afterwards) or the end.
struct Step {
  enum Kind { kRow, kFail, kEnd } kind = kEnd;
  Fields fields;
  int32_t code = 0;
  std::u16string text;
  uint64_t line = 0;  // GetRowLine afterwards, where a test asks for it
  bool operator==(const Step&) const = default;
};

Step Row(Fields fields) { return {Step::kRow, std::move(fields), 0, {}}; }
Step Fail(int32_t code, std::u16string text, Fields fields = {}) {
  return {Step::kFail, std::move(fields), code, std::move(text)};
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > 40) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

void PrintTo(const Step& step, std::ostream* os) {
  *os << (step.kind == Step::kRow ? "row" : step.kind == Step::kFail ? "fail" : "end");
  if (step.kind == Step::kFail) {
    std::string text;
    for (const char16_t u : step.text) text += u < 0x80 ? static_cast<char>(u) : '?';
    *os << " " << step.code << " \"" << Printable(text) << "\"";
  }
  if (step.line != 0) *os << " line " << step.line;
  *os << " [";
  for (size_t i = 0; i < step.fields.size(); ++i) {
    *os << (i ? " | " : "") << Printable(step.fields[i]);
  }
  *os << "]";
}

std::u16string Text(const wbuffer& b) { return std::u16string(b.data(), b.length()); }

Fields ToFields(const std::vector<buffer>& row) {
  Fields fields;
  for (const buffer& f : row) fields.emplace_back(f.data(), f.length());
  return fields;
}

// Calls GetNextRow until it returns false. The row starts with leftovers that must never show.
// Afterwards the parser must stay at the end and have counted every row it returned. With
// with_lines each step carries the row's line.
std::vector<Step> Drain(CCsvParser& parser, bool with_lines = false) {
  std::vector<Step> steps;
  std::vector<buffer> row = {buffer("stale"), buffer("old"), buffer("x"), buffer("y")};
  uint32_t rows = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    try {
      if (!parser.GetNextRow(row)) {
        steps.push_back({Step::kEnd, ToFields(row), 0, {}, with_lines ? parser.GetRowLine() : 0});
        break;
      }
      ++rows;
      steps.push_back(Row(ToFields(row)));
    } catch (const csvExp& e) {
      steps.push_back(Fail(e.Code(), Text(e.Description()), ToFields(row)));
    }
    if (with_lines) steps.back().line = parser.GetRowLine();
  }
  row = {buffer("again")};
  EXPECT_FALSE(parser.GetNextRow(row));
  EXPECT_TRUE(row.empty());
  EXPECT_EQ(parser.GetRowsDelivered(), rows);
  return steps;
}

// Drain through GetNextRow(CCsvRows&): the same steps, except that a failure appends nothing, so
// its step has no fields. Rows pile up and are cleared now and then; the rows appended before
// must stay as they were whatever comes after them.
std::vector<Step> DrainRows(CCsvParser& parser, bool with_lines = false) {
  std::vector<Step> steps;
  CCsvRows rows;
  std::vector<Fields> kept;  // the rows in rows, as they were appended
  auto fields_of = [&rows](size_t r) {
    Fields fields;
    for (size_t f = rows.RowBegin(r); f != rows.RowEnd(r); ++f) fields.emplace_back(rows.Field(f));
    return fields;
  };
  for (int guard = 0; guard < 100000; ++guard) {
    if (guard % 3 == 2) {
      rows.Clear();
      kept.clear();
    }
    try {
      if (!parser.GetNextRow(rows)) {
        steps.push_back({Step::kEnd, {}, 0, {}, with_lines ? parser.GetRowLine() : 0});
        break;
      }
      kept.push_back(fields_of(rows.RowCount() - 1));
      steps.push_back(Row(kept.back()));
    } catch (const csvExp& e) {
      steps.push_back(Fail(e.Code(), Text(e.Description())));
    }
    if (with_lines) steps.back().line = parser.GetRowLine();
    EXPECT_EQ(rows.RowCount(), kept.size());
    for (size_t r = 0; r < kept.size() && r < rows.RowCount(); ++r) EXPECT_EQ(fields_of(r), kept[r]);
  }
  EXPECT_FALSE(parser.GetNextRow(rows));
  EXPECT_EQ(rows.RowCount(), kept.size());
  return steps;
}

// The steps of Drain as DrainRows gives them.
std::vector<Step> WithoutFailedRows(std::vector<Step> steps) {
  for (Step& step : steps) {
    if (step.kind != Step::kRow) step.fields.clear();
  }
  return steps;
}

// Delivers at most step bytes per Read, so that refills land anywhere. A source that never
// reports its end (as a pipe) leaves the end to a Read that delivers nothing.
class TrickleSource : public TDataSource {
 public:
  TrickleSource(std::string bytes, uint32_t step, bool reports_end)
      : bytes_(std::move(bytes)), step_(step), reports_end_(reports_end) {}
  bool IsValid() const override { return true; }
  bool IsEOF() override { return reports_end_ && position_ >= bytes_.size(); }
  uint32_t Read(void* destination, uint32_t count) override {
    const size_t n = std::min<size_t>({count, step_, bytes_.size() - position_});
    std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<uint32_t>(n);
  }

 private:
  std::string bytes_;
  size_t position_ = 0;
  uint32_t step_;
  bool reports_end_;
};

byte_buffer Bytes(const std::string& s) {
  return byte_buffer(reinterpret_cast<const unsigned char*>(s.data()),
                     static_cast<uint32_t>(s.size()));
}

std::shared_ptr<TDataSource> Mem(const std::string& s) {
  return std::make_shared<CMemSource>(Bytes(s));
}

// A mark, or every line end (kEvery).
using LineEnd = std::optional<std::string>;
const LineEnd kEvery = std::nullopt;

class CsvParserTest : public ::testing::Test {
 protected:
  wbuffer WriteFile(const std::string& content) {
    const std::filesystem::path path = dir_ / "in.csv";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const std::u16string wide = port::DecodeOsString(path.string());
    return wbuffer(wide.data(), static_cast<uint32_t>(wide.size()));
  }

  struct Case {
    const char* name;
    std::string input;
    LineEnd line_end;
    std::vector<Step> steps;  // the final end is implied
    char delimiter = ',';
    char quote = '"';
    // When they differ: the steps with a source that leaves the end to an empty read, where the
    // quota test comes before the read that finds the end.
    std::vector<Step> steps_without_end_report = {};
  };

  struct Way {
    const char* name;
    int kind;  // 0 file, 1 trickle, 2 trickle without an end report, 3 memory
    uint32_t step;
    uint32_t block;
  };
  static constexpr Way kWays[] = {
      {"file", 0, 0, 8192},
      {"file, 1-byte blocks", 0, 0, 1},
      {"1 byte per read", 1, 1, 8192},
      {"2 bytes per read", 1, 2, 8192},
      {"1 byte per read, no end report", 2, 1, 8192},
      {"memory, 2-byte blocks", 3, 0, 2},
      {"memory, 3-byte blocks", 3, 0, 3},
      {"memory, block size 0 (the default)", 3, 0, 0},
  };

  // code_page: what the parser is told of the data's code page (SetTextCodePage), if anything.
  std::unique_ptr<CCsvParser> MakeParser(const Way& way, const std::string& input,
                                         const LineEnd& line_end, char delimiter = ',',
                                         char quote = '"', std::optional<uint32_t> code_page = {}) {
    auto make = [&](auto source) {
      std::unique_ptr<CCsvParser> parser =
          line_end ? std::make_unique<CCsvParser>(source, delimiter, quote, buffer(*line_end),
                                                  way.block)
                   : std::make_unique<CCsvParser>(source, delimiter, quote,
                                                  CCsvParser::kUniversalLineEnd, way.block);
      if (code_page) parser->SetTextCodePage([cp = *code_page] { return cp; });
      return parser;
    };
    switch (way.kind) {
      case 0:
        return make(WriteFile(input));
      case 1:
      case 2:
        return make(std::static_pointer_cast<TDataSource>(
            std::make_shared<TrickleSource>(input, way.step, way.kind == 1)));
      default:
        return make(Mem(input));
    }
  }

  // Every case through the file and through sources that cut the data into small reads.
  void RunAllWays(const std::vector<Case>& cases, std::optional<uint32_t> code_page = {}) {
    for (const Case& c : cases) {
      for (const Way& way : kWays) {
        std::vector<Step> expected =
            way.kind == 2 && !c.steps_without_end_report.empty() ? c.steps_without_end_report
                                                                 : c.steps;
        expected.push_back({});
        const auto parser = MakeParser(way, c.input, c.line_end, c.delimiter, c.quote, code_page);
        EXPECT_EQ(Drain(*parser), expected) << c.name << " / " << way.name;
        // Rows appended to CCsvRows take the same path through the data; reads of a byte or
        // two add nothing here that the random data below does not try.
        if (way.kind == 1 || way.kind == 2 || way.block == 1) continue;
        const auto rows_parser =
            MakeParser(way, c.input, c.line_end, c.delimiter, c.quote, code_page);
        EXPECT_EQ(DrainRows(*rows_parser), WithoutFailedRows(expected))
            << c.name << " / " << way.name << " / rows";
      }
    }
  }

  port::testing::TempDir temp_{"ruvo-csv-"};
  std::filesystem::path dir_ = temp_.path();
};

const std::u16string kNotDelimited =
    u"CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
    u"  char    = ";
const std::u16string kUnclosed =
    u"CCsvParser::GetNextRow - the last qouted field is not closed correctly\n"
    u"  content = ";
const std::u16string kQuota =
    u"CCsvParser::GetNextRow - out of row length quota\n"
    u"  current quota = 65535";

TEST_F(CsvParserTest, RowsFieldsAndErrors) {
  RunAllWays({
      {"empty data", "", "\r\n", {}},
      {"two rows", "a,b\r\nc,d\r\n", "\r\n", {Row({"a", "b"}), Row({"c", "d"})}},
      {"empty line is one empty field", "\r\n", "\r\n", {Row({""})}},
      {"delimiter before the mark", "a,\r\n", "\r\n", {Row({"a", ""})}},
      {"delimiter at the end", "a,", "\r\n", {Row({"a", ""})}},
      {"two delimiters at the end", ",,", "\r\n", {Row({"", "", ""})}},
      {"last line without mark", "a,b\r\nc", "\r\n", {Row({"a", "b"}), Row({"c"})}},
      {"quoted delimiter", "\"a,b\",c\r\n", "\r\n", {Row({"a,b", "c"})}},
      {"doubled quote", "\"x\"\"y\"\r\n", "\r\n", {Row({"x\"y"})}},
      {"empty quoted field", "\"\"\r\n", "\r\n", {Row({""})}},
      {"empty quoted field at the end", "a,\"\"", "\r\n", {Row({"a", ""})}},
      {"quoted line end", "\"a\r\nb\",c\r\nd", "\r\n", {Row({"a\r\nb", "c"}), Row({"d"})}},
      {"quote inside an unquoted field", "a\"b,c", "\r\n", {Row({"a\"b", "c"})}},
      {"blanks stay", " \"a\" ,x", "\r\n", {Row({" \"a\" ", "x"})}},
      {"quoted fields before delimiter and mark",
       "\"a\",\r\n\"b\"\r\n",
       "\r\n",
       {Row({"a", ""}), Row({"b"})}},
      {"zero bytes are content", "a\0b,\0\r\n"s, "\r\n", {Row({"a\0b"s, "\0"s})}},
      {"lone LF is content under CR LF", "a\nb\n", "\r\n", {Row({"a\nb\n"})}},
      {"lone CR ends the row and swallows a byte",
       "a\rbc,d\r\n",
       "\r\n",
       {Row({"a"}), Row({"c", "d"})}},
      {"mark cut by the end of the data", "a\r", "\r\n", {Row({"a"})}},
      {"LF mark", "a\nb,c\n\n", "\n", {Row({"a"}), Row({"b", "c"}), Row({""})}},
      {"CR mark", "a\rb\r", "\r", {Row({"a"}), Row({"b"})}},
      {"long mark: only its first byte is compared",
       "aXyzb,c",
       "XYZ",
       {Row({"a"}), Row({"b", "c"})}},
      {"long mark cut by the end of the data", "aXy", "XYZ", {Row({"a"})}},
      {"other delimiter and quote", "'a;b';c\r\n", "\r\n", {Row({"a;b", "c"})}, ';', '\''},

      // After a failure the data continues right after the offending byte.
      {"text after a closing quote",
       "\"a\"x,b\r\n",
       "\r\n",
       {Fail(1,
             u"CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
             u"  char    = x (0x78)\n"
             u"  expect  = ,\n"
             u"  content = a",
             {"a"}),
        Row({"", "b"})}},
      {"zero byte after a closing quote",
       "\"a\"\0"s,
       "\r\n",
       {Fail(1, kNotDelimited + u"\0 (0)\n  expect  = ,\n  content = a"s, {"a"})}},
      {"expect shows the delimiter",
       "'a'b;c",
       "\r\n",
       {Fail(1, kNotDelimited + u"b (0x62)\n  expect  = ;\n  content = a", {"a"}),
        Row({"", "c"})},
       ';',
       '\''},
      {"unclosed quote at the end", "\"abc", "\r\n", {Fail(1, kUnclosed + u"abc")}},
      {"unclosed after fields and a doubled quote",
       "a,\"b\"\"c",
       "\r\n",
       {Fail(1, kUnclosed + u"b\"c", {"a"})}},
  });
}

// The text of a byte after a closing quote: the character it starts and the byte's value, the
// delimiter, and the content.
std::u16string NotDelimited(std::u16string_view character, std::u16string_view content) {
  return kNotDelimited + std::u16string(character) + u"\n  expect  = ,\n  content = " +
         std::u16string(content);
}

// The texts show the data's own characters, in the code page the reader tells: whole characters
// however the reads cut them, each undecodable sequence as U+FFFD. The data goes on right after
// the offending byte.
TEST_F(CsvParserTest, FailureTextsShowTheDataInItsCodePage) {
  RunAllWays(
      {
          {"Chinese",
           "\"数\"量,b\r\n",
           kEvery,
           {Fail(1, NotDelimited(u"量 (0xe9)", u"数"), {"数"}), Row({"\x87\x8F", "b"})}},
          {"a character beyond U+FFFF",
           "\"a\"\U0001F600",
           kEvery,
           {Fail(1, NotDelimited(u"\U0001F600 (0xf0)", u"a"), {"a"}), Row({"\x9F\x98\x80"})}},
          {"undecodable bytes",
           "\"a\xFF量\"\xFF",
           kEvery,
           {Fail(1, NotDelimited(u"\uFFFD (0xff)", u"a\uFFFD量"), {"a\xFF量"})}},
          {"a character cut by the end of the content",
           "\"量\xE6\x95\"x",
           kEvery,
           {Fail(1, NotDelimited(u"x (0x78)", u"量\uFFFD"), {"量\xE6\x95"})}},
          {"a character cut by the end of the data",
           "\"a\"\xE6\x95",
           kEvery,
           {Fail(1, NotDelimited(u"\uFFFD (0xe6)", u"a"), {"a"}), Row({"\x95"})}},
          {"unclosed, cut by the end of the data",
           "\"数量\r\n\xE6\x95",
           kEvery,
           {Fail(1, kUnclosed + u"数量\r\n\uFFFD")}},
      },
      port::kCodePageUtf8);
  RunAllWays(
      {
          {"Chinese", "\"\xCA\xFD\"\xC1\xBF,b\r\n", kEvery,
           {Fail(1, NotDelimited(u"量 (0xc1)", u"数"), {"\xCA\xFD"}), Row({"\xBF", "b"})}},
          // A pair whose second byte is an ASCII letter is one character.
          {"second byte in ASCII", "\"\x81\x40\"\x81\x40", kEvery,
           {Fail(1, NotDelimited(u"丂 (0x81)", u"丂"), {"\x81\x40"}), Row({"@"})}},
          {"lead bytes without their second", "\"\xCA\xFD\xC1\"\xC1\r\n", kEvery,
           {Fail(1, NotDelimited(u"\uFFFD (0xc1)", u"数\uFFFD"), {"\xCA\xFD\xC1"}), Row({""})}},
          {"unclosed", "\"\xCA\xFD\xC1\xBF", kEvery, {Fail(1, kUnclosed + u"数量")}},
          {"ASCII as ever", "\"a\"x", kEvery, {Fail(1, NotDelimited(u"x (0x78)", u"a"), {"a"})}},
      },
      936);
}

// A reader that tells nothing gets UTF-8 where the bytes shown are UTF-8, and the system's code
// page otherwise.
TEST_F(CsvParserTest, FailureTextsOfUntoldDataShowUtf8AsUtf8) {
  RunAllWays({{"UTF-8",
               "\"数\"量",
               kEvery,
               {Fail(1, NotDelimited(u"量 (0xe9)", u"数"), {"数"}), Row({"\x87\x8F"})}}});
}

TEST_F(CsvParserTest, FailureTextsOfUntoldDataShowTheRestInTheSystemsCodePage) {
#if !defined(_WIN32)
  // The code page of the environment's locale, which need not be installed.
  const port::testing::ScopedEnvironment gbk(
      port::testing::ScopedEnvironment::Changes{{"LC_ALL", "zz_ZZ.GBK"}});
#endif
  if (const uint32_t system = port::GetACP(); system != 936) {
    GTEST_SKIP() << "the system's code page is " << system
                 << ", not 936 (GBK), and a Windows program cannot choose its own";
  }
  RunAllWays({{"GBK",
               "\"\xCA\xFD\"\xC1\xBF",
               kEvery,
               {Fail(1, NotDelimited(u"量 (0xc1)", u"数"), {"\xCA\xFD"}), Row({"\xBF"})}}});
}

TEST_F(CsvParserTest, RowLengthQuota) {
  const std::string a65535(65535, 'a');
  const std::string a65536(65536, 'a');
  auto quoted = [](size_t n) { return std::string(1, '"').append(n, 'a').append("\"\r\n"); };
  std::string fields;
  for (int i = 0; i < 32768; ++i) fields += "a,";
  RunAllWays({
      {"65535 bytes and the mark's first byte", a65535 + "\r\n", "\r\n", {Row({a65535})}},
      // The quota refuses the CR before taking it, so the next row starts with it.
      {"one byte more before the mark",
       a65536 + "\r\n",
       "\r\n",
       {Fail(5, kQuota), Row({""})}},
      {"65536 bytes at the end of the data",
       a65536,
       "\r\n",
       {Row({a65536})},
       ',',
       '"',
       {Fail(5, kQuota)}},
      {"65537 bytes", a65536 + "a", "\r\n", {Fail(5, kQuota), Row({"a"})}},
      {"quotes count", quoted(65533), "\r\n", {Row({a65535.substr(2)})}},
      {"quotes count, one more",
       quoted(65534),
       "\r\n",
       {Fail(5, kQuota), Row({""})}},
      {"delimiters count; completed fields stay",
       fields + "\r\n",
       "\r\n",
       {Fail(5, kQuota, Fields(32768, "a")), Row({""})}},
      {"the rest of the mark is not counted",
       a65535 + "XYZ" + "b",
       "XYZ",
       {Row({a65535}), Row({"b"})}},
  });
}

TEST_F(CsvParserTest, EveryLineEndEndsARow) {
  const std::string a8191(8191, 'a');
  const std::string a9000(9000, 'a');
  const std::string a65535(65535, 'a');
  const std::string a65536(65536, 'a');
  RunAllWays({
      {"CR LF, lone LF and lone CR", "a\r\nb\nc\rd", kEvery,
       {Row({"a"}), Row({"b"}), Row({"c"}), Row({"d"})}},
      {"empty lines of each kind", "\r\n\n\r\n\r\r", kEvery,
       {Row({""}), Row({""}), Row({""}), Row({""}), Row({""})}},
      {"LF then CR are two ends", "\n\rx", kEvery, {Row({""}), Row({""}), Row({"x"})}},
      {"delimiter before each end", "a,\rb,\nc,\r\n", kEvery,
       {Row({"a", ""}), Row({"b", ""}), Row({"c", ""})}},
      {"inside quotes CR and LF are content", "\"x\r\ny\",\"p\nq\",\"r\rs\"\ne", kEvery,
       {Row({"x\r\ny", "p\nq", "r\rs"}), Row({"e"})}},
      {"closing quote then each end", "\"a\"\r\n\"b\"\n\"c\"\r\"d\"", kEvery,
       {Row({"a"}), Row({"b"}), Row({"c"}), Row({"d"})}},
      {"CR at the end of the data", "a\r", kEvery, {Row({"a"})}},
      {"CR LF at the end of the data", "a\r\n", kEvery, {Row({"a"})}},
      // Files that one mark taken from the first block reads wrongly.
      {"LF file with one CR LF row", "a,b\nc,d\r\ne\n", kEvery,
       {Row({"a", "b"}), Row({"c", "d"}), Row({"e"})}},
      {"LF file whose first row is longer than 8 KiB", a9000 + "\nb,c\n", kEvery,
       {Row({a9000}), Row({"b", "c"})}},
      // The CR is the last byte of the first 8192-byte block and its LF the first of the next.
      {"CR LF file whose first line is 8191 bytes", a8191 + "\r\nb,c\r\nd\r\n", kEvery,
       {Row({a8191}), Row({"b", "c"}), Row({"d"})}},
      {"lone CR inside a CR LF file", "a\r\nx\rbob\r\n", kEvery,
       {Row({"a"}), Row({"x"}), Row({"bob"})}},
      {"text after a closing quote", "\"a\"x\n", kEvery,
       {Fail(1, kNotDelimited + u"x (0x78)\n  expect  = ,\n  content = a", {"a"}),
        Row({""})}},
      {"unclosed quote", "\"a\nb", kEvery, {Fail(1, kUnclosed + u"a\nb")}},
      // The quota counts the first byte of a line end; the LF of a pair is not counted.
      {"65535 bytes and CR LF", a65535 + "\r\nb", kEvery, {Row({a65535}), Row({"b"})}},
      {"65535 bytes and LF", a65535 + "\nb", kEvery, {Row({a65535}), Row({"b"})}},
      {"one byte more before LF", a65536 + "\nb", kEvery,
       {Fail(5, kQuota), Row({""}), Row({"b"})}},
      {"one byte more before CR LF", a65536 + "\r\nb", kEvery,
       {Fail(5, kQuota), Row({""}), Row({"b"})}},
  });
}

// The line of each row: every line end of the data before it, row end or not, quoted or not.
TEST_F(CsvParserTest, RowLineCountsEveryLineEnd) {
  const struct {
    const char* name;
    std::string input;
    LineEnd line_end;
    std::vector<uint64_t> lines;  // after each call, the last one returning false
  } cases[] = {
      {"plain rows", "a\r\nb\nc\rd", kEvery, {1, 2, 3, 4, 4}},
      {"line ends inside quotes", "\"1\r\n2\n3\r4\",x\r\ny\n\"\n\"\nz", kEvery,
       {1, 5, 6, 8, 8}},
      {"doubled quote between CR and LF", "\"a\r\"\"\nb\"\nc", kEvery, {1, 4, 4}},
      {"no line end at the end", "a\n\"b\n\"", kEvery, {1, 2, 3}},
      {"failure in the third row", "a\n\"b\nc\"\n\"x\ny\"z\n", kEvery, {1, 2, 4, 5, 6}},
      {"unclosed quote", "a\n\"b\nc", kEvery, {1, 2, 3}},
      {"fixed mark: a lone LF is content but ends a line", "a\nb\r\n\"c\nd\"\r\ne", "\r\n",
       {1, 3, 5, 5}},
      {"fixed mark: a row end that is no line end", "aXbXc\nd", "X", {1, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    for (const Way& way : kWays) {
      const auto parser = MakeParser(way, c.input, c.line_end);
      std::vector<uint64_t> lines;
      for (const Step& step : Drain(*parser, true)) lines.push_back(step.line);
      EXPECT_EQ(lines, c.lines) << c.name << " / " << way.name;
    }
  }
}

// The rules above, one byte at a time over the whole input: the parser must take exactly the
// same bytes with the same results however its reads are cut. Failure texts are compared by the
// tables; here the codes, rows, lines and positions. An empty mark stands for every line end.
class ReferenceParser {
 public:
  ReferenceParser(std::string data, char delimiter, char quote, std::string line_end)
      : data_(std::move(data)), delimiter_(delimiter), quote_(quote), mark_(std::move(line_end)) {}

  Step Next() {
    // 1 + the line ends before the row: CR LF pairs, lone LFs and lone CRs.
    uint64_t line = 1;
    for (size_t i = 0; i < position_; ++i) {
      line += data_[i] == '\n' || (data_[i] == '\r' && (i + 1 == position_ || data_[i + 1] != '\n'));
    }
    Step step = Parse();
    step.line = line;
    return step;
  }

 private:
  Step Parse() {
    Fields row;
    std::string field;
    int state = 0;
    bool closing = false;
    uint32_t taken = 0;
    char last = static_cast<char>(delimiter_ + 1);
    while (position_ < data_.size()) {
      if (taken > 65535) return Fail(5, {}, row);
      const char b = data_[position_++];
      ++taken;
      last = b;
      if (state == 0) {
        field.clear();
        closing = false;
        if (b == quote_) {
          state = 2;
        } else if (b == delimiter_) {
          row.emplace_back();
        } else if (IsLineEnd(b)) {
          row.emplace_back();
          return EndRow(row, b);
        } else {
          field += b;
          state = 1;
        }
      } else if (state == 1) {
        if (b == delimiter_) {
          row.push_back(field);
          state = 0;
        } else if (IsLineEnd(b)) {
          row.push_back(field);
          return EndRow(row, b);
        } else {
          field += b;
        }
      } else if (b == quote_) {
        if (closing) field += quote_;
        closing = !closing;
      } else if (!closing) {
        field += b;
      } else {
        row.push_back(field);
        if (b == delimiter_) {
          state = 0;
        } else if (IsLineEnd(b)) {
          return EndRow(row, b);
        } else {
          return Fail(1, {}, row);
        }
      }
    }
    if (state == 0 && last == delimiter_) row.emplace_back();
    if (state == 1) row.push_back(field);
    if (state == 2) {
      if (!closing) return Fail(1, {}, row);
      row.push_back(field);
    }
    return row.empty() ? Step{} : Row(row);
  }

  bool IsLineEnd(char b) const { return mark_.empty() ? b == '\r' || b == '\n' : b == mark_[0]; }

  Step EndRow(const Fields& row, char b) {
    if (!mark_.empty()) {
      position_ = std::min(data_.size(), position_ + mark_.size() - 1);
    } else if (b == '\r' && position_ < data_.size() && data_[position_] == '\n') {
      ++position_;
    }
    return Row(row);
  }

  std::string data_;
  size_t position_ = 0;
  char delimiter_, quote_;
  std::string mark_;
};

TEST_F(CsvParserTest, AgreesWithByteAtATimeRulesOnRandomData) {
  std::mt19937 random(20240611);
  auto pick = [&](auto& choices) { return choices[random() % std::size(choices)]; };
  const char alphabet[] = {'a', 'b', ',', '"', ';', '\r', '\n', 'X', '\xE9', '\0'};
  const char specials[] = {',', '"', ';', '\r', 'X', '\xE9'};
  const char* const marks[] = {"\r\n", "\n", "\r", "X",       "XY", ",\"",
                               "\"",   "\r\n\r", "\xE9", "", ""};  // "": every line end
  const uint32_t steps[] = {1, 2, 3, 1000};
  const uint32_t blocks[] = {1, 2, 3, 5, 64, 8192};
  for (int iteration = 0; iteration < 4000; ++iteration) {
    // Every fourth input is long with long runs, so that whole words of the block are scanned.
    const bool long_runs = iteration % 4 == 0;
    std::string input(random() % (long_runs ? 400 : 32), ' ');
    for (char& c : input) c = long_runs && random() % 8 != 0 ? 'a' : pick(alphabet);
    const char delimiter = pick(specials);
    const char quote = pick(specials);
    const std::string mark = pick(marks);
    const uint32_t step = pick(steps);
    const uint32_t block = pick(blocks);
    const bool reports_end = random() % 2;

    ReferenceParser reference(input, delimiter, quote, mark);
    std::vector<Step> expected;
    do {
      expected.push_back(reference.Next());
    } while (expected.back().kind != Step::kEnd);

    const auto source = std::make_shared<TrickleSource>(input, step, reports_end);
    std::unique_ptr<CCsvParser> parser =
        mark.empty() ? std::make_unique<CCsvParser>(source, delimiter, quote,
                                                    CCsvParser::kUniversalLineEnd, block)
                     : std::make_unique<CCsvParser>(source, delimiter, quote, buffer(mark), block);
    std::vector<Step> actual = Drain(*parser, true);
    for (Step& s : actual) s.text.clear();
    ASSERT_EQ(actual, expected) << "input " << Printable(input) << " delimiter "
                                << Printable({&delimiter, 1}) << " quote "
                                << Printable({&quote, 1}) << " mark " << Printable(mark)
                                << " step " << step << " block " << block;
    // Rows appended to CCsvRows: the same, failed rows left out.
    const auto rows_source = std::make_shared<TrickleSource>(input, step, reports_end);
    std::unique_ptr<CCsvParser> rows_parser =
        mark.empty() ? std::make_unique<CCsvParser>(rows_source, delimiter, quote,
                                                    CCsvParser::kUniversalLineEnd, block)
                     : std::make_unique<CCsvParser>(rows_source, delimiter, quote, buffer(mark),
                                                    block);
    std::vector<Step> rows_actual = DrainRows(*rows_parser, true);
    for (Step& s : rows_actual) s.text.clear();
    ASSERT_EQ(rows_actual, WithoutFailedRows(expected)) << "rows, input " << Printable(input);
  }
}

TEST_F(CsvParserTest, RowStorageIsReusedButKeptFieldsStayIntact) {
  CCsvParser parser(Mem("abc,def\r\nghi,jkl\r\nmno\r\n"), ',', '"', buffer("\r\n"), 8192);
  std::vector<buffer> row;
  ASSERT_TRUE(parser.GetNextRow(row));
  const char* const storage = row[1].data();
  const buffer kept = row[0];
  ASSERT_TRUE(parser.GetNextRow(row));
  EXPECT_EQ(row[1].data(), storage);  // the same block serves the next row
  EXPECT_EQ(kept, buffer("abc"));     // a field the caller kept is not written over
  EXPECT_EQ(row[0], buffer("ghi"));
  ASSERT_TRUE(parser.GetNextRow(row));
  EXPECT_EQ(ToFields(row), Fields({"mno"}));
}

// Every field may be read kReadableAfter bytes past its end (the sanitizer build checks the
// reads), in a batch of empty fields only as well as after growth and after Clear.
TEST_F(CsvParserTest, RowsMayBeReadPastEachField) {
  const auto read_past = [](const CCsvRows& rows) {
    unsigned sum = 0;
    for (size_t f = 0; f < rows.FieldCount(); ++f) {
      const std::string_view field = rows.Field(f);
      for (size_t k = 0; k < field.size() + CCsvRows::kReadableAfter; ++k) {
        sum += static_cast<unsigned char>(field.data()[k]);
      }
    }
    return sum;
  };
  CCsvRows rows;
  CCsvParser empty(Mem(",,\r\n\"\"\r\n"), ',', '"', CCsvParser::kUniversalLineEnd, 8192);
  while (empty.GetNextRow(rows)) {
  }
  ASSERT_EQ(rows.FieldCount(), 4u);
  EXPECT_EQ(rows.ByteCount(), 0u);
  read_past(rows);
  const std::string long_field(10000, 'x');
  CCsvParser parser(Mem("a,bc\r\n" + long_field + ",d\r\n"), ',', '"',
                    CCsvParser::kUniversalLineEnd, 8192);
  while (parser.GetNextRow(rows)) {
  }
  ASSERT_EQ(rows.FieldCount(), 8u);
  EXPECT_EQ(rows.Field(6), long_field);
  read_past(rows);
  rows.Clear();
  CCsvParser again(Mem("e\r\n"), ',', '"', CCsvParser::kUniversalLineEnd, 8192);
  ASSERT_TRUE(again.GetNextRow(rows));
  EXPECT_EQ(rows.Field(0), "e");
  read_past(rows);
}

TEST_F(CsvParserTest, RowsDropTheirLastRowOnRequest) {
  CCsvParser parser(Mem("a,b\r\n\"c\"\"d\",e\r\nf\r\n"), ',', '"', CCsvParser::kUniversalLineEnd, 8192);
  CCsvRows rows;
  ASSERT_TRUE(parser.GetNextRow(rows));
  ASSERT_TRUE(parser.GetNextRow(rows));
  rows.RemoveLastRow();
  ASSERT_TRUE(parser.GetNextRow(rows));
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.FieldCount(), 3u);
  EXPECT_EQ(rows.ByteCount(), 3u);
  EXPECT_EQ(rows.RowBegin(1), 2u);
  EXPECT_EQ(rows.Field(2), "f");
  rows.RemoveLastRow();
  rows.RemoveLastRow();
  EXPECT_EQ(rows.RowCount(), 0u);
  EXPECT_EQ(rows.ByteCount(), 0u);
  EXPECT_FALSE(parser.GetNextRow(rows));
}

TEST(DetectLineEnd, ChoosesByCountingCrLfAndPairs) {
  const struct {
    std::string sample;
    const char* mark;
  } cases[] = {
      {"a\r\nb\r\n", "\r\n"},     {"a\nb\n", "\n"},           {"a\rb\r", "\r"},
      {"abc", "\r\n"},            {"", "\r\n"},               {"\r\n\r\n\n", "\n"},
      {"\r\n\r\n\r", "\r"},       {"a\rb\n", "\n"},           {"\n\r", "\n"},
      {"\r\r\n\n", "\n"},         {"\r\n\r", "\r"},           {"\n\r\n", "\n"},
  };
  for (const auto& c : cases) {
    CMemSource source(Bytes(c.sample));
    EXPECT_EQ(CCsvParser::DetectLineEnd(source, 0), buffer(c.mark)) << Printable(c.sample);
  }
}

TEST(DetectLineEnd, SamplesOnlyTheGivenSize) {
  CMemSource short_sample(Bytes("ab\n\r\r\r"));
  EXPECT_EQ(CCsvParser::DetectLineEnd(short_sample, 3), buffer("\n"));

  // 0 stands for 8192 bytes.
  CMemSource within(Bytes(std::string(8191, 'a') + "\r\r"));
  EXPECT_EQ(CCsvParser::DetectLineEnd(within, 0), buffer("\r"));
  CMemSource beyond(Bytes(std::string(8192, 'a') + "\r\r"));
  EXPECT_EQ(CCsvParser::DetectLineEnd(beyond, 0), buffer("\r\n"));
}

TEST(DetectLineEnd, RewindsToTheStartWhereverTheSourceWas) {
  // Sampled from position 4 ("a\nb\n"), not from the start, where the CRs would win.
  CMemSource source(Bytes("\r\r\r\ra\nb\n"));
  source.SeekFromBegin(4);
  EXPECT_EQ(CCsvParser::DetectLineEnd(source, 0), buffer("\n"));
  EXPECT_EQ(source.GetCurrentPos(), 0);

  // Nothing to sample: no rewind.
  source.SeekFromEnd(2);
  EXPECT_EQ(CCsvParser::DetectLineEnd(source, 0), buffer("\r\n"));
  EXPECT_EQ(source.GetCurrentPos(), 10);
}

TEST(DetectLineEnd, FailureGivesCrLf) {
  class FailingSource : public CMemSource {
   public:
    FailingSource() : CMemSource(Bytes("a\nb\n")) {}
    void SeekFromBegin(const int64_t&) override { throw std::runtime_error("no seek"); }
  } source;
  EXPECT_EQ(CCsvParser::DetectLineEnd(source, 0), buffer("\r\n"));
}

TEST_F(CsvParserTest, EmptyMarkIsChosenFromTheFirstBlock) {
  const struct {
    std::string input;
    const char* mark;
    Fields first_row;
  } cases[] = {
      {"a,b\nc\n", "\n", {"a", "b"}},
      {"a,b\rc\r", "\r", {"a", "b"}},
      {"a,b\r\nc\r\n", "\r\n", {"a", "b"}},
      {"a,b", "\r\n", {"a", "b"}},
      {"", "\r\n", {}},
  };
  for (const auto& c : cases) {
    CCsvParser from_file(WriteFile(c.input), ',', '"', buffer(), 8192);
    CCsvParser from_memory(Mem(c.input), ',', '"', buffer(), 8192);
    for (CCsvParser* parser : {&from_file, &from_memory}) {
      EXPECT_EQ(parser->GetLineEnd(), buffer(c.mark)) << Printable(c.input);
      std::vector<buffer> row;
      EXPECT_EQ(parser->GetNextRow(row), !c.first_row.empty());
      EXPECT_EQ(ToFields(row), c.first_row);
    }
  }

  // Only the first read is sampled, however little it delivered.
  CCsvParser trickle(std::make_shared<TrickleSource>("a\nb\n", 1, true), ',', '"', buffer(), 8192);
  EXPECT_EQ(trickle.GetLineEnd(), buffer("\r\n"));
  EXPECT_EQ(Drain(trickle), (std::vector<Step>{Row({"a\nb\n"}), {}}));
}

TEST_F(CsvParserTest, DetectedMarkParsesAcrossTheSampledBlockAndLaterBlocks) {
  std::string input;
  std::vector<Step> expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string number = std::to_string(i);
    input.append("r").append(number).append(",\"v\n").append(number).append("\"\n");
    expected.push_back(Row({std::string("r").append(number), std::string("v\n").append(number)}));
  }
  expected.push_back({});
  ASSERT_GT(input.size(), 3 * 65535u);
  CCsvParser from_file(WriteFile(input), ',', '"', buffer(), 100);
  EXPECT_EQ(from_file.GetLineEnd(), buffer("\n"));
  EXPECT_EQ(Drain(from_file), expected);
  CCsvParser from_trickle(std::make_shared<TrickleSource>(input, 7, true), ',', '"', buffer(), 3);
  EXPECT_EQ(Drain(from_trickle), expected);
}

TEST_F(CsvParserTest, FileErrorsPassThrough) {
  const wbuffer missing = WriteFile("");
  std::filesystem::remove(dir_ / "in.csv");
  try {
    CCsvParser parser(missing, ',', '"', buffer("\r\n"), 8192);
    FAIL() << "no exception";
  } catch (const sysfileExp& e) {
    EXPECT_EQ(e.Code(), 4);
    EXPECT_EQ(Text(e.Description()).rfind(u"CSysFile::Open - error open file\n", 0), 0u);
  }
}

TEST(CsvParser, SourceErrorsPassThroughAndTheBlockIsNotReadTwice) {
  // Delivers "a,b" two bytes at a time, then fails once, then has nothing more.
  class FailingSource : public TrickleSource {
   public:
    FailingSource() : TrickleSource("a,b", 2, false) {}
    uint32_t Read(void* destination, uint32_t count) override {
      if (++reads_ == 3) throw sysfileExp(7, wbuffer(u"CSysFile::Read - error reading file"));
      return TrickleSource::Read(destination, count);
    }

   private:
    int reads_ = 0;
  };
  CCsvParser parser(std::make_shared<FailingSource>(), ',', '"', buffer("\r\n"), 8192);
  std::vector<buffer> row;
  try {
    parser.GetNextRow(row);
    FAIL() << "no exception";
  } catch (const sysfileExp& e) {
    EXPECT_EQ(e.Code(), 7);
    EXPECT_EQ(Text(e.Description()), u"CSysFile::Read - error reading file");
  }
  EXPECT_EQ(ToFields(row), Fields({"a"}));
  // The source goes on after "a,b", where nothing is left; the "b" already taken is not
  // delivered again.
  EXPECT_FALSE(parser.GetNextRow(row));
  EXPECT_TRUE(row.empty());
}

TEST_F(CsvParserTest, FileIsRewoundBySourceDetection) {
  // A caller may sample an open file itself and hand the rewound source over.
  const CSysFile file(WriteFile("x\ny\n"), port::kFileAccessRead, port::kFileOpenExisting,
                      port::kFileShareRead, port::kFileAttributeNormal,
                      port::kFileFlagSequentialScan);
  auto source = std::make_shared<CGenericSeekableSource<CSysFile>>(file);
  const buffer mark = CCsvParser::DetectLineEnd(*source, 8192);
  EXPECT_EQ(mark, buffer("\n"));
  EXPECT_EQ(source->GetCurrentPos(), 0);
  CCsvParser parser(source, ',', '"', mark, 8192);
  EXPECT_EQ(Drain(parser), (std::vector<Step>{Row({"x"}), Row({"y"}), {}}));
}

}  // namespace
}  // namespace Ruvo
