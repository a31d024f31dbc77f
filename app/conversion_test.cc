#include "app/conversion.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/conversion_fixture.h"
#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/port/error.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/environment.h"
#include "ruvo/port/text.h"
#if defined(_WIN32)
#include "ruvo/port/win32/testing/held_file.h"
#endif

namespace Tabvert {
namespace {

namespace fs = std::filesystem;
using namespace Tabvert::testing;  // NOLINT: the fixture and its helpers
using Ruvo::wbuffer;
using Ruvo::port::kErrorIsDirectory;
using Ruvo::port::kErrorNotFound;
using namespace std::string_literals;

TEST(OutputPath, LastExtensionOfTheFileNameBecomesXls) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/data.csv", "/d/data.xls"},
      {"/d/data", "/d/data.xls"},
      {"/old.files/data", "/old.files/data.xls"},
      {"report.final.csv", "report.final.xls"},
      {"data.xls", "data.xls.xls"},
      {"C:\\dir\\a.csv", "C:\\dir\\a.xls"},  // a backslash is an ordinary character on POSIX
      {"/d/数据.txt", "/d/数据.xls"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(U8(OutputPathFor(W(input))), output);
}

// The output is named after the file the input reaches, compared as its file system compares
// names: Windows takes no account of case and drops the dots and spaces that end a name.
TEST(OutputPath, NamesAreTakenAsTheFileSystemTakesThem) {
  const struct {
    std::string input, posix, windows;
  } cases[] = {
      {"DATA.XLS", "DATA.xls", "DATA.XLS.xls"},
      {"/d/data.Xls", "/d/data.xls", "/d/data.Xls.xls"},
      {"data.csv.", "data.csv.xls", "data.xls"},
      {"data.csv . .", "data.csv . .xls", "data.xls"},
      {"data.XLS . ", "data.XLS .xls", "data.XLS.xls"},
      {"\\\\?\\C:\\d\\data.csv.", "\\\\?\\C:\\d\\data.csv.xls",
       "\\\\?\\C:\\d\\data.csv.xls"},
  };
  for (const auto& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(U8(OutputPathFor(W(c.input))), c.windows) << c.input;
#else
    EXPECT_EQ(U8(OutputPathFor(W(c.input))), c.posix) << c.input;
#endif
  }
}

TEST_F(Conversion, WritesOneLabelPerField) {
  const std::string long_field(300, 'x');
  const struct {
    std::string csv;
    std::vector<Cell> cells;
  } cases[] = {
      {"", {}},
      {"a,,b\r\n", {{0, 0, "a"}, {0, 1, ""}, {0, 2, "b"}}},
      {"h1,h2\r\n\"multi\nline\",v\r\n", {{0, 0, "h1"}, {0, 1, "h2"}, {1, 0, "multi\nline"}, {1, 1, "v"}}},
      {"a,\"x\ny\"\nb\n", {{0, 0, "a"}, {0, 1, "x\ny"}, {1, 0, "b"}}},
      {"a,\"x\ry\"\rb\r", {{0, 0, "a"}, {0, 1, "x\ry"}, {1, 0, "b"}}},
      {"a\nb", {{0, 0, "a"}, {1, 0, "b"}}},
      {"\"q\"\"d\", sp ,\xca\xfd\r\n", {{0, 0, "q\"d"}, {0, 1, " sp "}, {0, 2, "\xca\xfd"}}},
      {long_field + "\r\n", {{0, 0, std::string(255, 'x')}}},
      {std::string("a\0b,c\n", 6), {{0, 0, "a"}, {0, 1, "c"}}},
      // Every line end ends a row, wherever it stands in the file.
      {"a,b\nc,d\r\ne\n", {{0, 0, "a"}, {0, 1, "b"}, {1, 0, "c"}, {1, 1, "d"}, {2, 0, "e"}}},
      {std::string(9000, 'a') + "\nb\n", {{0, 0, std::string(255, 'a')}, {1, 0, "b"}}},
      // The longest field a row can hold, cut for its cell.
      {std::string(65535, 'f') + "\r\nb\r\n", {{0, 0, std::string(255, 'f')}, {1, 0, "b"}}},
      {"b\n" + std::string(65536, 'f'), {{0, 0, "b"}, {1, 0, std::string(255, 'f')}}},  // no line end
      {std::string(8191, 'a') + "\r\nb\r\nc\r\n",
       {{0, 0, std::string(255, 'a')}, {1, 0, "b"}, {2, 0, "c"}}},
      {"a\r\nx\rbob\r\n", {{0, 0, "a"}, {1, 0, "x"}, {2, 0, "bob"}}},
      {"a\rb\nc\r\n\"q\r\nr\ns\rt\"\n",
       {{0, 0, "a"}, {1, 0, "b"}, {2, 0, "c"}, {3, 0, "q\r\nr\ns\rt"}}},
  };
  for (const auto& c : cases) {
    const fs::path input = Input("data.csv", c.csv);
    EXPECT_EQ(U8(ConvertFile(W(S(input)))), S(dir_ / "data.xls"));
    EXPECT_EQ(ReadFile(dir_ / "data.xls"), Sheet(c.cells)) << c.csv;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"data.csv", "data.xls"}));
}

TEST_F(Conversion, Utf8FilesAreWrittenInTheCodePageThatHoldsThem) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string chinese_150, gbk_127, korean_100;  // 300 bytes in GBK; 300 bytes in UTF-8
  for (int i = 0; i < 150; ++i) chinese_150 += "中";
  for (int i = 0; i < 127; ++i) gbk_127 += "\xD6\xD0";
  for (int i = 0; i < 100; ++i) korean_100 += "한";
  const struct {
    const char* name;
    std::string csv;
    std::vector<Cell> cells;
    unsigned code_page;
  } cases[] = {
      {"Chinese", "名称,数量\r\n", {{0, 0, "\xC3\xFB\xB3\xC6"}, {0, 1, "\xCA\xFD\xC1\xBF"}}, 936},
      {"byte-order mark", bom + "名称\r\n", {{0, 0, "\xC3\xFB\xB3\xC6"}}, 936},
      {"byte-order mark and ASCII", bom + "a,b\r\n", {{0, 0, "a"}, {0, 1, "b"}}, 1252},
      {"accented Latin", "Zoë\n", {{0, 0, "Zo\xEB"}}, 1252},
      {"300 bytes of Chinese cut at a character", chinese_150 + "\r\n", {{0, 0, gbk_127}}, 936},
      // Nothing holds Korean with Thai: the bytes stay, without the byte-order mark, and a long
      // field is cut between characters.
      {"nothing fits", "한,ภ\r\n", {{0, 0, "한"}, {0, 1, "ภ"}}, 0},
      {"nothing fits, byte-order mark", bom + "한,ภ\r\n", {{0, 0, "한"}, {0, 1, "ภ"}}, 0},
      {"nothing fits, long field", "ภ,a" + korean_100 + "\r\n",
       {{0, 0, "ภ"}, {0, 1, "a" + korean_100.substr(0, 252)}}, 0},
      {"byte-order mark, then not UTF-8", bom + "\xFF,b\r\n", {{0, 0, "\xFF"}, {0, 1, "b"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Input("data.csv", c.csv);
    ConvertFile(W(S(input)));
    EXPECT_EQ(ReadFile(dir_ / "data.xls"), Sheet(c.cells, c.code_page));
  }
}

// What a UTF-8 file holds may show only far into it, after the first rows have been written: the
// sheet is still the one the whole file makes.
TEST_F(Conversion, TextFarIntoAFileDecidesItsSheetAsMuchAsTextAtItsStart) {
  const std::string bom = "\xEF\xBB\xBF";
  // About 2.5 MB of rows in ASCII: far more than is read before the first rows are written, or
  // before the sheet's thread takes over looking at the text.
  const std::string digits = "0123456789012345678901234567890123456789";
  std::string filler;
  std::vector<Cell> filler_cells;
  for (uint16_t r = 0; r < 60000; ++r) {
    filler += digits + "\r\n";
    filler_cells.push_back({static_cast<uint16_t>(r + 1), 0, digits});
  }
  const struct {
    const char* name;
    std::string first, last;            // the first and the last row, filler between them
    std::string first_cell, last_cell;  // their cells
    unsigned code_page;
  } cases[] = {
      {"ASCII, then Chinese", "a", "名称", "a", "\xC3\xFB\xB3\xC6", 936},
      {"Latin, then Chinese that no code page holds with it", "Zoë", "数据", "Zoë", "数据", 0},
      {"Chinese, then not UTF-8", "名称", "\xFF", "名称", "\xFF", 0},
      {"byte-order mark and Chinese, then not UTF-8", bom + "名称", "\xFF", "名称", "\xFF", 0},
      {"ASCII, then not UTF-8", "a", "\xC3\xFB", "a", "\xC3\xFB", 0},
      // The last character is cut short by the end of the file.
      {"Chinese, then a character cut short", "名称", "\xE4\xB8", "名称", "\xE4\xB8", 0},
      {"Chinese, then more that 936 holds", "名", "称数", "\xC3\xFB", "\xB3\xC6\xCA\xFD", 936},
      // Kept bytes of a file that is not UTF-8 are cut for a cell without regard to characters.
      {"UTF-8 that no code page holds, then not UTF-8", "Zoë数据",
       std::string(254, 'a') + "数\xFF", "Zoë数据", std::string(254, 'a') + "\xE6", 0},
      {"byte-order mark and UTF-8 that no code page holds, then not UTF-8", bom + "Zoë数据",
       "\xFF", "Zoë数据", "\xFF", 0},
      {"Chinese, then a letter no code page holds with it", "名", "Zoë", "名", "Zoë", 0},
      // What no cell shows counts too: a letter past the end of a long field, or after a zero.
      {"Chinese, then a letter past the cut", "名", std::string(300, 'a') + "ë", "名",
       std::string(255, 'a'), 0},
      {"Chinese, then a letter after a zero byte", "名", std::string("a\0ë", 4), "名", "a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cut = c.last == "\xE4\xB8";
    const fs::path input = Input("data.csv", c.first + "\r\n" + filler + c.last + (cut ? "" : "\r\n"));
    ConvertFile(W(S(input)));
    std::vector<Cell> cells = {{0, 0, c.first_cell}};
    cells.insert(cells.end(), filler_cells.begin(), filler_cells.end());
    cells.push_back({60001, 0, c.last_cell});
    EXPECT_TRUE(SameBytes(ReadFile(dir_ / "data.xls"), Sheet(cells, c.code_page)));
  }
}

// Files that are not UTF-8 convert as --raw converts them, and --raw keeps every file's bytes:
// the sheets are those of the converter before it knew UTF-8.
TEST_F(Conversion, RawKeepsEveryFilesBytesAndOnlyUtf8FilesDiffer) {
  const struct {
    const char* name;
    std::string csv;
    std::vector<Cell> cells;
    bool utf8;
  } cases[] = {
      {"ASCII", "id,name\r\n1,\"a, b\"\r\n",
       {{0, 0, "id"}, {0, 1, "name"}, {1, 0, "1"}, {1, 1, "a, b"}}, false},
      {"GBK", "\xC3\xFB\xB3\xC6,\xCA\xFD\r\n", {{0, 0, "\xC3\xFB\xB3\xC6"}, {0, 1, "\xCA\xFD"}}, false},
      {"Shift_JIS", "\x83\x65\x83\x58\x83\x67\r\n", {{0, 0, "\x83\x65\x83\x58\x83\x67"}}, false},
      {"Latin-1", "caf\xE9\n", {{0, 0, "caf\xE9"}}, false},
      {"UTF-8", "名称\n", {{0, 0, "名称"}}, true},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" "a\n", {{0, 0, "\xEF\xBB\xBF" "a"}}, true},
  };
  ConvertOptions raw_text;
  raw_text.text = CellText::kRaw;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Input("data.csv", c.csv);
    ConvertFile(W(S(input)), RunInputs(), Ruvo::DefaultFileSystem(), raw_text);
    const std::string raw = ReadFile(dir_ / "data.xls");
    EXPECT_EQ(raw, Sheet(c.cells));
    ConvertFile(W(S(input)));
    EXPECT_EQ(ReadFile(dir_ / "data.xls") == raw, !c.utf8);
  }
}

// The files users hold: spreadsheet programs' "CSV" of locales whose decimal mark is the comma,
// tab-separated files, "Unicode text".
TEST_F(Conversion, SeparatorsAndTextAreThoseOfTheFile) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string german = "Artikel;Preis;Menge\r\nÄpfel;1,50;3\r\n\"Birne; rot\";0,99;\"12\"\r\n";
  const std::vector<Cell> german_cells = {
      {0, 0, "Artikel"}, {0, 1, "Preis"}, {0, 2, "Menge"}, {1, 0, "\xC4pfel"}, {1, 1, "1,50"},
      {1, 2, "3"},       {2, 0, "Birne; rot"}, {2, 1, "0,99"}, {2, 2, "12"}};
  const std::string unicode_text = "Name\t数量\r\n苹果\t3\r\n\"a\tb\"\t\"1;2\"\r\n";
  const std::vector<Cell> unicode_cells = {{0, 0, "Name"},     {0, 1, "\xCA\xFD\xC1\xBF"},
                                           {1, 0, "\xC6\xBB\xB9\xFB"}, {1, 1, "3"},
                                           {2, 0, "a\tb"},     {2, 1, "1;2"}};
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Cell> cells;
    unsigned code_page;
  } cases[] = {
      {"semicolons.csv", bom + german, german_cells, 1252},
      // Windows-1252 from a German spreadsheet program: its bytes are kept.
      {"ansi.csv", "Gr\xF6\xDF" "e;Preis\r\nM;1,50\r\n",
       {{0, 0, "Gr\xF6\xDF" "e"}, {0, 1, "Preis"}, {1, 0, "M"}, {1, 1, "1,50"}}, 0},
      {"data.tsv", "name\tnote\nx\ta, b\n",
       {{0, 0, "name"}, {0, 1, "note"}, {1, 0, "x"}, {1, 1, "a, b"}}, 0},
      // The name says tab, whatever the text.
      {"DATA.TAB", "a,b\r\n", {{0, 0, "a,b"}}, 0},
      {"unicode.txt", Utf16(unicode_text), unicode_cells, 936},
      {"big-endian.txt", Utf16(unicode_text, true), unicode_cells, 936},
      {"utf16-commas.csv", Utf16("a,\"b,c\"\r\nZoë,d\r\n"),
       {{0, 0, "a"}, {0, 1, "b,c"}, {1, 0, "Zo\xEB"}, {1, 1, "d"}}, 1252},
      // No code page holds these: the cells keep the text's UTF-8.
      {"emoji.txt", Utf16("😀\r\n한\r\nภ"), {{0, 0, "😀"}, {1, 0, "한"}, {2, 0, "ภ"}}, 0},
      // Nothing tells another separator: as every file before.
      {"notes.csv", "Hinweis; bitte lesen\r\nDanke\r\nGruß; Hans\r\n",
       {{0, 0, "Hinweis; bitte lesen"}, {1, 0, "Danke"}, {2, 0, "Gru\xDF; Hans"}}, 1252},
      {"one-row.csv", "Name;Preis;Menge\r\n", {{0, 0, "Name;Preis;Menge"}}, 0},
      {"decimal-comma-first.csv", "Apfel;1,50\r\nBirne;0,99\r\n",
       {{0, 0, "Apfel;1"}, {0, 1, "50"}, {1, 0, "Birne;0"}, {1, 1, "99"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Input(c.name, c.bytes);
    wbuffer message;
    ASSERT_TRUE(TryConvertFile(W(S(input)), message)) << U8(message);
    EXPECT_EQ(ReadFile(dir_ / fs::path(c.name).replace_extension(".xls")),
              Sheet(c.cells, c.code_page));
  }
}

// A UTF-16 file is converted as the same text in UTF-8 with the byte-order mark, raw or not; also
// where its later text changes the plan, so that it is read again.
TEST_F(Conversion, AUtf16FileConvertsAsItsTextInUtf8WithTheByteOrderMark) {
  std::string filler;  // far more than is read before the sheet's thread looks at the text
  for (int r = 0; r < 30000; ++r) filler += "0123456789;abc\r\n";
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string text;
    unsigned code_page;  // of the sheet of cells made from the text
  } cases[] = {
      {"Chinese far into the file", "a;b\r\n" + filler + "名称;数量\r\n", 936},
      {"at last nothing holds it", "Zoë;x\r\n" + filler + "😀;y", 0},
      {"Chinese that fits the guess", "名;x\r\n" + filler + "数;据\r\n", 936},
      {"a long cell", "a\tb\r\n" + std::string(300, 'x') + "\t中\r\n", 936},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const CellText text : {CellText::kFromUtf8, CellText::kRaw}) {
      const ConvertOptions options{.text = text};
      const auto sheet = [&](const std::string& bytes) {
        const fs::path input = Input("data.csv", bytes);
        ConvertFile(W(S(input)), RunInputs(), Ruvo::DefaultFileSystem(), options);
        return ReadFile(dir_ / "data.xls");
      };
      const std::string expected = sheet(bom + c.text);
      EXPECT_TRUE(SameBytes(sheet(Utf16(c.text)), expected));
      EXPECT_TRUE(SameBytes(sheet(Utf16(c.text, true)), expected));
      const std::string code_page =
          c.code_page != 0 && text != CellText::kRaw ? Word(0x42) + Word(2) + Word(c.code_page)
                                                     : Word(0x31);
      EXPECT_EQ(expected.substr(8, code_page.size()), code_page);
    }
  }
}

TEST_F(Conversion, InvalidUtf16AndCsvErrorsWithOtherSeparatorsSayWhere) {
  std::string rows;  // more than is read before the first rows are written
  for (int r = 0; r < 20000; ++r) rows += "a;b\r\n";
  const std::string utf16_rows = Utf16(rows);
  const std::string lone = "UTF-16 文本无效：孤立的代理项 ";
  const std::string not_delimited =
      "CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
      "  char    = y (0x79)\n"
      "  expect  = ";
  const struct {
    const char* name;
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"bad.csv", utf16_rows + "\x3D\xD8\r\0"s,
       lone + "0xd83d\n  offset = " + std::to_string(utf16_rows.size())},
      {"bad.csv", "\xFE\xFF\xDC\x00"s, lone + "0xdc00\n  offset = 2"},
      {"bad.csv", utf16_rows + "a",
       "UTF-16 文本无效：字节数为奇数\n  size = " + std::to_string(utf16_rows.size() + 1)},
      {"bad.csv", rows + "\"x\"y;z\r\n", not_delimited + ";\n  content = x\n  row  = 20001\n  line = 20001"},
      {"bad.tsv", Utf16("a\tb\r\n\"x\"y\tz"), not_delimited + "\t\n  content = x\n  row  = 2\n  line = 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    WriteFile(dir_ / "bad.xls", "keep me");
    const fs::path input = Input(c.name, c.bytes);
    for (const CellText text : {CellText::kFromUtf8, CellText::kRaw}) {
      wbuffer message;
      EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, Ruvo::DefaultFileSystem(),
                                  {.text = text}));
      EXPECT_EQ(U8(message), Prefix(input) + c.failure);
    }
    EXPECT_EQ(ReadFile(dir_ / "bad.xls"), "keep me");
    fs::remove(input);
  }
  EXPECT_EQ(Names(), std::set<std::string>{"bad.xls"});
}

// Files whose first row has a comma between two fields convert as they did before any other
// separator was known, whatever follows: the same sheet, or the same failure. Half of them would
// be semicolon files but for that comma.
TEST_F(Conversion, AFileWhoseFirstRowHasACommaIsACommaFile) {
  std::mt19937 random(2024);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
  const std::string pieces[] = {"a", "1,5", ";", "\t", "\"", " ", "é", "中", "\r\n", "\n", "\r", ","};
  const auto junk = [&](int most) {
    std::string text;
    for (int n = pick(0, most); n > 0; --n) text += pieces[pick(0, static_cast<int>(std::size(pieces)) - 1)];
    return text;
  };
  for (int i = 0; i < 300; ++i) {
    const bool semicolons = i % 2 == 0;
    const int split = pick(1, 3);  // semicolons in each row of a would-be semicolon file
    std::string first_row;
    for (int f = 0, fields = pick(2, 4); f < fields; ++f) {
      if (f != 0) first_row += ",";
      std::string field = semicolons ? "x" : junk(4);
      if (semicolons && f == 0) field += std::string(split, ';');
      const bool quoted = field.find_first_of(",\r\n") != std::string::npos ||
                          field.starts_with('"') || (!semicolons && pick(0, 1) == 0);
      if (quoted) {
        std::string q = "\"";
        for (const char ch : field) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        field = q + "\"";
      }
      first_row += field;
    }
    std::string rest;
    for (int r = pick(1, 4); r > 0; --r) {
      rest += semicolons ? "\r\np" + std::string(split, ';') + "q,5" : junk(12);
    }
    const fs::path input =
        Input("data.csv", (pick(0, 3) == 0 ? "\xEF\xBB\xBF" : "") + first_row + rest);
    const CellText text = pick(0, 3) == 0 ? CellText::kRaw : CellText::kFromUtf8;
    const auto convert = [&](Separator separator) {
      fs::remove(dir_ / "data.xls");
      wbuffer message;
      return TryConvertFile(W(S(input)), RunInputs(), message, Ruvo::DefaultFileSystem(),
                            {.text = text, .separator = separator})
                 ? ReadFile(dir_ / "data.xls")
                 : U8(message);
    };
    const std::string as_comma_file = convert(Separator::kComma);
    ASSERT_EQ(convert(Separator::kAuto), as_comma_file) << first_row + rest;
    if (semicolons) {
      ASSERT_NE(convert(Separator::kSemicolon), as_comma_file) << first_row + rest;
    }
  }
}

TEST_F(Conversion, ReplacesAnExistingOutput) {
  WriteFile(dir_ / "data.xls", "older and longer content than the new sheet");
  Input("data.csv", "a\r\n");
  ConvertFile(W(S(dir_ / "data.csv")));
  EXPECT_EQ(ReadFile(dir_ / "data.xls"), Sheet({{0, 0, "a"}}));
}

// Rows of ASCII digits, 23 bytes each.
std::string DigitRows(int rows) {
  std::string text;
  for (int r = 0; r < rows; ++r) text += "0123456789,0123456789\r\n";
  return text;
}

// Progress is told per block read, not per row, and each read of the file runs up to its size; a
// file read again (its end does not fit what its start said) tells its later read as a pass of
// its own.
TEST_F(Conversion, ProgressIsToldPerBlockReadAndEachPassReachesTheSize) {
  const std::string rows = DigitRows(20000);
  const struct {
    const char* name;
    std::string csv;
    CellText text;
    uint32_t passes;
  } cases[] = {
      {"read once", rows, CellText::kFromUtf8, 1},
      {"raw", rows + "名称\r\n", CellText::kRaw, 1},
      {"read again", rows + "名称\r\n", CellText::kFromUtf8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Input("data.csv", c.csv);
    std::vector<ReadProgress> told;
    ConvertOptions options;
    options.text = c.text;
    options.progress = [&told](const ReadProgress& read) { told.push_back(read); };
    ConvertFile(W(S(input)), RunInputs(), Ruvo::DefaultFileSystem(), options);
    const uint64_t size = c.csv.size();
    ASSERT_FALSE(told.empty());
    EXPECT_LE(told.size(), c.passes * (size / kReadBlockSize + 4));
    EXPECT_EQ(told.front().pass, 1u);
    EXPECT_EQ(told.back().pass, c.passes);
    for (size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].size, static_cast<int64_t>(size));
      if (i + 1 == told.size() || told[i + 1].pass != told[i].pass) {
        EXPECT_EQ(told[i].bytes, size) << "pass " << told[i].pass << " ends short";
      }
      if (i > 0 && told[i].pass == told[i - 1].pass) {
        EXPECT_GE(told[i].bytes, told[i - 1].bytes);
      } else if (i > 0) {
        EXPECT_EQ(told[i].pass, told[i - 1].pass + 1);
      }
    }
  }
}

// A stop fails the file at its next block read, as any failure does: no read follows, the old
// sheet stays, and nothing else is left.
TEST_F(Conversion, AStopFailsTheFileAtItsNextReadAndLeavesNothing) {
  const std::string rows = DigitRows(20000);
  for (const bool old_sheet : {false, true}) {
    SCOPED_TRACE(old_sheet ? "stopped half-way, over an old sheet" : "stopped before it starts");
    if (old_sheet) WriteFile(dir_ / "data.xls", "the old sheet");
    const fs::path input = Input("data.csv", rows);
    std::stop_source stop;
    if (!old_sheet) stop.request_stop();
    uint32_t reads_after_stop = 0;
    ConvertOptions options;
    options.stop = stop.get_token();
    options.progress = [&](const ReadProgress& read) {
      if (stop.stop_requested()) ++reads_after_stop;
      if (read.bytes >= rows.size() / 2) stop.request_stop();
    };
    wbuffer message;
    EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, Ruvo::DefaultFileSystem(),
                                options));
    EXPECT_EQ(U8(message), Prefix(input) + "转换已停止");
    EXPECT_EQ(reads_after_stop, 0u);
    if (old_sheet) {
      EXPECT_EQ(ReadFile(dir_ / "data.xls"), "the old sheet");
      EXPECT_EQ(Names(), (std::set<std::string>{"data.csv", "data.xls"}));
    } else {
      EXPECT_EQ(Names(), std::set<std::string>{"data.csv"});
    }
  }
}

// The lines a failure of the system adds: the error number and its text, which is the system's
// own (on Windows from its message table, in its language).
std::string SysError(uint32_t number, [[maybe_unused]] const char* posix_text) {
#if defined(_WIN32)
  const std::string text = U8(Ruvo::GetSysErrorDesc(number));
#else
  const std::string text = posix_text;
#endif
  return "  sys error  = " + std::to_string(number) + "\n  error desc = " + text;
}

TEST_F(Conversion, InputFailuresNameTheFileAndLeaveNothing) {
  fs::create_directory(dir_ / "folder.csv");
  const fs::path missing = dir_ / "missing.csv";
  EXPECT_EQ(Failure(missing), Prefix(missing) +
                                  "CSysFile::Open - error open file\n"
                                  "  file name  = " + S(missing) + "\n" +
                                  SysError(kErrorNotFound, "No such file or directory"));
  const fs::path folder = dir_ / "folder.csv";
  EXPECT_EQ(Failure(folder), Prefix(folder) +
                                 "CSysFile::Open - error open file\n"
                                 "  file name  = " + S(folder) + "\n" +
                                 SysError(kErrorIsDirectory, "Is a directory"));
  EXPECT_EQ(Names(), std::set<std::string>{"folder.csv"});
}

TEST_F(Conversion, MalformedCsvKeepsTheExistingOutput) {
  WriteFile(dir_ / "bad.xls", "keep me");
  const fs::path bad = Input("bad.csv", "ok,row\r\n\"a\"x,b\r\n");
  EXPECT_EQ(Failure(bad), Prefix(bad) +
                              "CCsvParser::GetNextRow - delimiter or line end mark not follow by "
                              "end of qouter\n"
                              "  char    = x (0x78)\n"
                              "  expect  = ,\n"
                              "  content = a\n"
                              "  row  = 2\n"
                              "  line = 2");
  EXPECT_EQ(ReadFile(dir_ / "bad.xls"), "keep me");
  EXPECT_EQ(Names(), (std::set<std::string>{"bad.csv", "bad.xls"}));
}

// CSV errors say which row failed and on which line of the file it starts.
TEST_F(Conversion, CsvErrorsNameTheRowAndItsLine) {
  const std::string not_delimited =
      "CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
      "  char    = x (0x78)\n"
      "  expect  = ,\n"
      "  content = ";
  const struct {
    std::string csv;
    std::string description;
  } cases[] = {
      {"\"a\"x", not_delimited + "a\n  row  = 1\n  line = 1"},
      // Line ends inside quotes move the line on, not the row.
      {"h\r\n\"a\nb\r\nc\rd\",e\n\"x\"x",
       not_delimited + "x\n  row  = 3\n  line = 6"},
      {"a\nb\rc\r\n\"unclosed\r\nfield",
       "CCsvParser::GetNextRow - the last qouted field is not closed correctly\n"
       "  content = unclosed\r\nfield\n  row  = 4\n  line = 4"},
      {"a\n\n" + std::string(70000, 'z'),
       "CCsvParser::GetNextRow - out of row length quota\n"
       "  current quota = 65535\n  row  = 3\n  line = 3"},
      // A field one byte longer than the longest that fits (with its line end) is not cut.
      {std::string(65536, 'z') + "\r\nb\r\n",
       "CCsvParser::GetNextRow - out of row length quota\n"
       "  current quota = 65535\n  row  = 1\n  line = 1"},
  };
  for (const auto& c : cases) {
    const fs::path input = Input("bad.csv", c.csv);
    EXPECT_EQ(Failure(input), Prefix(input) + c.description);
  }
  EXPECT_EQ(Names(), std::set<std::string>{"bad.csv"});
}

// The failure box text for input converted with text, which must fail.
std::string FailureWith(const fs::path& input, CellText text) {
  wbuffer message;
  EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, Ruvo::DefaultFileSystem(),
                              {.text = text}));
  return U8(message);
}

// The text of a byte after a closing quote, with the row and line of the converter.
std::string NotDelimited(const std::string& character, const std::string& content) {
  return "CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
         "  char    = " + character + "\n"
         "  expect  = ,\n"
         "  content = " + content + "\n"
         "  row  = 2\n"
         "  line = 2";
}

// A CSV error shows a UTF-8 file's own characters, also where its cells keep their bytes.
TEST_F(Conversion, CsvErrorsShowAUtf8FilesOwnText) {
  const fs::path input = Input("bad.csv", "名称,数量\r\n\"数\"量,1\r\n");
  for (const CellText text : {CellText::kFromUtf8, CellText::kRaw}) {
    EXPECT_EQ(FailureWith(input, text), Prefix(input) + NotDelimited("量 (0xe9)", "数"));
  }
}

// Another file's characters are shown in the system's code page, also where the bytes shown would
// be UTF-8 too.
TEST_F(Conversion, CsvErrorsShowACodePageFilesTextInTheSystemsCodePage) {
#if !defined(_WIN32)
  // The code page of the environment's locale, which need not be installed.
  const Ruvo::port::testing::ScopedEnvironment gbk(
      Ruvo::port::testing::ScopedEnvironment::Changes{{"LC_ALL", "zz_ZZ.GBK"}});
#endif
  if (const uint32_t system = Ruvo::port::GetACP(); system != 936) {
    GTEST_SKIP() << "the system's code page is " << system
                 << ", not 936 (GBK), and a Windows program cannot choose its own";
  }
  // 名称,数量 and then 苹 and 女, C6 BB and C5 AE, which UTF-8 would read as two letters.
  const fs::path input = Input(
      "bad.csv", "\xC3\xFB\xB3\xC6,\xCA\xFD\xC1\xBF\r\n\"\xC6\xBB\"\xC5\xAE,1\r\n");
  EXPECT_EQ(FailureWith(input, CellText::kFromUtf8),
            Prefix(input) + NotDelimited("女 (0xc5)", "苹"));
}

TEST_F(Conversion, SheetLimitsAreRefusedAndLeaveNoFile) {
  std::string rows;
  for (int i = 0; i < 65536; ++i) rows += "r\n";
  const fs::path fits = Input("fits.csv", rows);
  EXPECT_EQ(Failure(fits), "");
  const fs::path too_many_rows = Input("rows.csv", rows + "one more\n");
  EXPECT_EQ(Failure(too_many_rows), Prefix(too_many_rows) + "行数超出 .xls 工作表的上限（65536 行）");

  std::string wide(255, ',');
  const fs::path widest = Input("widest.csv", "a\n" + wide + "\n");
  EXPECT_EQ(Failure(widest), "");
  const fs::path too_wide = Input("wide.csv", "a\n" + wide + ",\n");
  EXPECT_EQ(Failure(too_wide), Prefix(too_wide) + "列数超出 .xls 工作表的上限（256 列）：第 2 行");

  EXPECT_EQ(Names(), (std::set<std::string>{"fits.csv", "fits.xls", "rows.csv", "widest.csv",
                                            "widest.xls", "wide.csv"}));
}

TEST_F(Conversion, NeverWritesOverItsOwnInput) {
  // The output name reaches the input through a hard link, as a case-insensitive file system
  // would make DATA.xls reach DATA.XLS.
  const fs::path input = Input("data.csv", "a,b\r\n");
  fs::create_hard_link(input, dir_ / "data.xls");
  EXPECT_EQ(Failure(input), Prefix(input) + "无法打开结果文件：" + S(dir_ / "data.xls"));
  EXPECT_EQ(ReadFile(input), "a,b\r\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"data.csv", "data.xls"}));
}

TEST_F(Conversion, NeverWritesOverAnotherInputOfTheRun) {
  // Both orders: the other input is read later, or it has been converted already.
  for (const bool other_first : {false, true}) {
    const fs::path csv = Input("report.csv", "new,cells\r\n");
    const fs::path xls = Input("report.xls", "the user's own sheet");
    const std::vector<wbuffer> inputs = other_first
                                            ? std::vector{W(S(xls)), W(S(csv))}
                                            : std::vector{W(S(csv)), W(S(xls))};
    const RunInputs run(inputs);
    std::vector<std::string> failures;
    for (const wbuffer& input : inputs) {
      wbuffer message;
      if (!TryConvertFile(input, run, message)) failures.push_back(U8(message));
    }
    EXPECT_EQ(failures, std::vector<std::string>{Prefix(csv) + "无法打开结果文件：" + S(xls)});
    EXPECT_EQ(ReadFile(xls), "the user's own sheet");
    EXPECT_EQ(ReadFile(dir_ / "report.xls.xls"), Sheet({{0, 0, "the user's own sheet"}}));
    EXPECT_EQ(Names(), (std::set<std::string>{"report.csv", "report.xls", "report.xls.xls"}));
    fs::remove(dir_ / "report.xls.xls");
  }
}

TEST_F(Conversion, OutputNamesUpToTheLimitOfTheFileSystem) {
  const std::string stem(251, 's');  // the output name has 255 bytes
  const fs::path input = Input(stem + ".csv", "a\r\n");
  for (bool without_unnamed_files : {false, true}) {
    for (int pass = 0; pass < 2; ++pass) {  // a new output, then a replaced one
      Ruvo::io_testing::CFaultFileSystem file_system;
      if (without_unnamed_files) file_system.WithoutUnnamedFiles();
      wbuffer message;
      EXPECT_TRUE(TryConvertFile(W(S(input)), RunInputs(), message, file_system))
          << U8(message);
      EXPECT_EQ(ReadFile(dir_ / (stem + ".xls")), Sheet({{0, 0, "a"}}));
      EXPECT_EQ(Names(), (std::set<std::string>{stem + ".csv", stem + ".xls"}));
    }
    fs::remove(dir_ / (stem + ".xls"));
  }
}

// A name longer than a folder takes fails before anything is written, and leaves the sheet of
// that name as it was (a sheet named .xls converts into name.xls.xls).
TEST_F(Conversion, AnOutputNameTooLongFailsBeforeTheSheetIsWritten) {
  const std::string name = std::string(251, 's') + ".xls";  // the output's name has 259 units
  const fs::path input = Input(name, "a\r\n");
  Ruvo::io_testing::CFaultFileSystem file_system;
  wbuffer message;
  EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, file_system));
  EXPECT_EQ(U8(message), Prefix(input) + "无法打开结果文件：" + S(dir_ / (name + ".xls")) + "\n" +
                             SysError(Ruvo::port::kErrorNameTooLong, "File name too long"));
  ASSERT_EQ(file_system.Log().size(), 1u);
  EXPECT_TRUE(file_system.Log()[0].starts_with("inspect ")) << file_system.Log()[0];
  EXPECT_EQ(ReadFile(input), "a\r\n");
  EXPECT_EQ(Names(), std::set<std::string>{name});
}

// Paths longer than the plain paths of Windows (260 units) for the input, the output and its
// temporary name, ten units longer still. (Wine takes plain paths of any length.)
TEST_F(Conversion, ConvertsFilesWhosePathsArePastThePlainLimit) {
  const fs::path folder = dir_ / std::string(100, 'f');
  fs::create_directory(folder);
  const std::string name(150, 'n');
  WriteFile(folder / (name + ".xls"), "the old sheet");
  ASSERT_GT(S(folder / (name + ".csv")).size(), 260u);
  for (const char* field : {"a", "new"}) {  // a sheet replaced, then replaced once more
    WriteFile(folder / (name + ".csv"), std::string(field) + "\r\n");
    EXPECT_EQ(U8(ConvertFile(W(S(folder / (name + ".csv"))))), S(folder / (name + ".xls")));
    EXPECT_EQ(ReadFile(folder / (name + ".xls")), Sheet({{0, 0, field}}));
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(S(entry.path().filename()));
  EXPECT_EQ(names, (std::set<std::string>{name + ".csv", name + ".xls"}));
}

#if defined(_WIN32)
using Ruvo::port::kErrorInUse;
using Ruvo::port::testing::HeldFile;

// What a box says of a file that another program holds: what to do, the programs that hold it
// where the system names them, and the system's reason.
std::string Held(const std::string& what, const fs::path& file) {
  std::string lines = "\n  " + what + "\n";
  for (const std::u16string& program :
       Ruvo::port::ProgramsHoldingFile(Ruvo::port::testing::ToLayerPath(file))) {
    lines += "  占用程序：" + Ruvo::port::EncodeOsString(program) + "\n";
  }
  return lines + SysError(kErrorInUse, "");
}

// A spreadsheet program shows the old sheet: it holds it for reading, shared with readers alone.
TEST_F(Conversion, AnOutputHeldByAnotherProgramFailsBeforeTheSheetIsWrittenAndStays) {
  const fs::path shown = dir_ / "shown.xls";
  WriteFile(shown, "the sheet on screen");
  const fs::path input = Input("shown.csv", "a\r\n");
  const fs::path other = Input("other.csv", "b\r\n");
  {
    const HeldFile holder(shown, HeldFile::Mode::kRead);
    Ruvo::io_testing::CFaultFileSystem file_system;
    wbuffer message;
    EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, file_system));
    EXPECT_EQ(U8(message), Prefix(input) + "无法写入结果文件：" + S(shown) +
                               Held("结果文件正被其他程序打开，请关闭后再试", shown));
    // Found out before a new sheet is begun.
    ASSERT_EQ(file_system.Log().size(), 2u);
    EXPECT_TRUE(file_system.Log()[1].starts_with("access ")) << file_system.Log()[1];
    // The other files of the drop are converted.
    EXPECT_EQ(Failure(other), "");
  }
  {
    // Held only once the sheet is written: taking the old sheet's name, the last step, fails.
    class HeldBeforeRename : public Ruvo::io_testing::CFaultFileSystem {
     public:
      explicit HeldBeforeRename(const fs::path& file) : file_(file) {}
      uint32_t Rename(std::u16string_view from, std::u16string_view to) override {
        holder_.emplace(file_, HeldFile::Mode::kRead);
        return CFaultFileSystem::Rename(from, to);
      }

     private:
      fs::path file_;
      std::optional<HeldFile> holder_;
    } file_system(shown);
    wbuffer message;
    EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, file_system));
    EXPECT_EQ(U8(message), Prefix(input) + "无法写入结果文件：" + S(shown) +
                               Held("结果文件正被其他程序打开，请关闭后再试", shown));
    const std::vector<std::string>& log = file_system.Log();
    const auto rename = std::find_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("rename ");
    });
    ASSERT_NE(rename, log.end());
    EXPECT_TRUE(rename->ends_with(" !32")) << *rename;
  }
  EXPECT_EQ(ReadFile(shown), "the sheet on screen");
  EXPECT_EQ(ReadFile(dir_ / "other.xls"), Sheet({{0, 0, "b"}}));
  EXPECT_EQ(Names(), (std::set<std::string>{"shown.csv", "shown.xls", "other.csv", "other.xls"}));
  // Once the program has let go, the sheet is replaced.
  EXPECT_EQ(Failure(input), "");
  EXPECT_EQ(ReadFile(shown), Sheet({{0, 0, "a"}}));
}

// Another program writes the input, sharing it with no reader.
TEST_F(Conversion, AnInputHeldByAnotherProgramIsNamed) {
  const fs::path input = Input("data.csv", "a\r\n");
  {
    const HeldFile holder(input, HeldFile::Mode::kWrite);
    EXPECT_EQ(Failure(input), Prefix(input) + "无法读取输入文件：" + S(input) +
                                  Held("输入文件正被其他程序打开，请关闭后再试", input));
  }
  EXPECT_EQ(Names(), std::set<std::string>{"data.csv"});
  EXPECT_EQ(Failure(input), "");
}

// A literal path (\\?\) with "/" and ".." in it names the same files for reading and for writing:
// the output lands where the cleaned path says.
TEST_F(Conversion, ALiteralPathIsReadAndWrittenAlike) {
  fs::create_directory(dir_ / "a");
  Input("b.csv", "a\r\n");
  const std::string literal = "\\\\?\\" + S(dir_) + "\\a/..\\b.csv";
  wbuffer message;
  EXPECT_TRUE(TryConvertFile(W(literal), RunInputs(), message)) << U8(message);
  EXPECT_EQ(ReadFile(dir_ / "b.xls"), Sheet({{0, 0, "a"}}));
  EXPECT_EQ(Names(), (std::set<std::string>{"a", "b.csv", "b.xls"}));
}
#endif

TEST(BoxText, LongMessagesAreCutAfter2000Characters) {
  const std::u16string smile = u"\U0001F600";  // one character, two UTF-16 units
  const std::u16string a1999(1999, u'a');
  const struct {
    std::u16string message;
    std::u16string shown;
  } cases[] = {
      {u"short", u"short"},
      {std::u16string(2000, u'x'), std::u16string(2000, u'x')},
      {std::u16string(2001, u'x'), std::u16string(2000, u'x') + u"…"},
      {std::u16string(60000, u'x'), std::u16string(2000, u'x') + u"…"},
      {a1999 + smile, a1999 + smile},
      {a1999 + smile + u"b", a1999 + smile + u"…"},
  };
  for (const auto& c : cases) {
    const wbuffer message(c.message.data(), static_cast<uint32_t>(c.message.size()));
    EXPECT_EQ(std::u16string(BoxText(message).sv()), c.shown) << c.message.size();
  }
}

}  // namespace
}  // namespace Tabvert
