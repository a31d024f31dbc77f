#include "app/conversion.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Tabvert {
namespace {

namespace fs = std::filesystem;
using Ruvo::wbuffer;

wbuffer W(const std::string& utf8) {
  const std::u16string s = Ruvo::port::DecodeOsString(utf8);
  return wbuffer(s.data(), static_cast<uint32_t>(s.size()));
}
std::string U8(const wbuffer& w) { return Ruvo::port::EncodeOsString(w.sv()); }

// The expected file, encoded here independently of the writer: BOF, CODEPAGE when the texts are
// in a code page, the default cell format (FONT: 10 points, no options, "Arial"; XF: that font,
// all else clear), one LABEL per cell, EOF.
struct Cell {
  uint16_t row, column;
  std::string text;
};
std::string Word(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Sheet(const std::vector<Cell>& cells, unsigned code_page = 0) {
  std::string out = Word(9) + Word(4) + Word(2) + Word(0x10);
  if (code_page != 0) out += Word(0x42) + Word(2) + Word(code_page);
  out += Word(0x31) + Word(10) + Word(200) + Word(0) + "\x05" "Arial";
  out += Word(0x43) + Word(4) + std::string(4, '\0');
  for (const Cell& c : cells) {
    out += Word(4) + Word(8 + c.text.size()) + Word(c.row) + Word(c.column);
    out += std::string(3, '\0') + static_cast<char>(c.text.size()) + c.text;
  }
  return out + Word(0x0A) + Word(0);
}

// For sheets too long to show whole: where they first differ.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", the first difference at byte " << at;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A socket that has the name path; -1 when it cannot be made.
int BoundSocket(const fs::path& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (sock < 0) return -1;
  if (name.size() >= sizeof address.sun_path) {
    close(sock);
    return -1;
  }
  name.copy(address.sun_path, name.size());
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return sock;
  close(sock);
  return -1;
}

class Conversion : public ::testing::Test {
 protected:
  // Some tests take the folder's write permission away; it is given back for the removal.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add); }
  fs::path Input(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    WriteFile(p, bytes);
    return p;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }
  // The failure box text for input, or "" when the conversion succeeded.
  static std::string Failure(const fs::path& input) {
    wbuffer message;
    return TryConvertFile(W(input.string()), message) ? "" : U8(message);
  }
  static std::string Prefix(const fs::path& input) {
    return "无法转换文件：" + input.string() + "\n@ ";
  }
  Ruvo::port::testing::TempDir temp_{"tabvert-conversion-"};
  fs::path dir_ = temp_.path();
};

TEST(OutputPath, LastExtensionOfTheFileNameBecomesXls) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/data.csv", "/d/data.xls"},
      {"/d/data", "/d/data.xls"},
      {"/old.files/data", "/old.files/data.xls"},
      {"report.final.csv", "report.final.xls"},
      {"data.xls", "data.xls.xls"},
      {"DATA.XLS", "DATA.xls"},
      {"C:\\dir\\a.csv", "C:\\dir\\a.xls"},  // a backslash is an ordinary character here
      {"/d/数据.txt", "/d/数据.xls"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(U8(OutputPathFor(W(input))), output);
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
    EXPECT_EQ(U8(ConvertFile(W(input.string()))), (dir_ / "data.xls").string());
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
    ConvertFile(W(input.string()));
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
    ConvertFile(W(input.string()));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Input("data.csv", c.csv);
    ConvertFile(W(input.string()), RunInputs(), Ruvo::DefaultFileSystem(), CellText::kRaw);
    const std::string raw = ReadFile(dir_ / "data.xls");
    EXPECT_EQ(raw, Sheet(c.cells));
    ConvertFile(W(input.string()));
    EXPECT_EQ(ReadFile(dir_ / "data.xls") == raw, !c.utf8);
  }
}

TEST_F(Conversion, ReplacesAnExistingOutput) {
  WriteFile(dir_ / "data.xls", "older and longer content than the new sheet");
  Input("data.csv", "a\r\n");
  ConvertFile(W((dir_ / "data.csv").string()));
  EXPECT_EQ(ReadFile(dir_ / "data.xls"), Sheet({{0, 0, "a"}}));
}

TEST_F(Conversion, InputFailuresNameTheFileAndLeaveNothing) {
  fs::create_directory(dir_ / "folder.csv");
  const fs::path missing = dir_ / "missing.csv";
  EXPECT_EQ(Failure(missing), Prefix(missing) +
                                  "CSysFile::Open - error open file\n"
                                  "  file name  = " + missing.string() + "\n"
                                  "  sys error  = 2\n"
                                  "  error desc = No such file or directory");
  const fs::path folder = dir_ / "folder.csv";
  EXPECT_EQ(Failure(folder), Prefix(folder) +
                                 "CSysFile::Open - error open file\n"
                                 "  file name  = " + folder.string() + "\n"
                                 "  sys error  = 21\n"
                                 "  error desc = Is a directory");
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
  EXPECT_EQ(Failure(input), Prefix(input) + "无法打开结果文件：" + (dir_ / "data.xls").string());
  EXPECT_EQ(ReadFile(input), "a,b\r\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"data.csv", "data.xls"}));
}

TEST_F(Conversion, NeverWritesOverAnotherInputOfTheRun) {
  // Both orders: the other input is read later, or it has been converted already.
  for (const bool other_first : {false, true}) {
    const fs::path csv = Input("report.csv", "new,cells\r\n");
    const fs::path xls = Input("report.xls", "the user's own sheet");
    const std::vector<wbuffer> inputs = other_first
                                            ? std::vector{W(xls.string()), W(csv.string())}
                                            : std::vector{W(csv.string()), W(xls.string())};
    const RunInputs run(inputs);
    std::vector<std::string> failures;
    for (const wbuffer& input : inputs) {
      wbuffer message;
      if (!TryConvertFile(input, run, message)) failures.push_back(U8(message));
    }
    EXPECT_EQ(failures, std::vector<std::string>{Prefix(csv) + "无法打开结果文件：" + xls.string()});
    EXPECT_EQ(ReadFile(xls), "the user's own sheet");
    EXPECT_EQ(ReadFile(dir_ / "report.xls.xls"), Sheet({{0, 0, "the user's own sheet"}}));
    EXPECT_EQ(Names(), (std::set<std::string>{"report.csv", "report.xls", "report.xls.xls"}));
    fs::remove(dir_ / "report.xls.xls");
  }
}

TEST_F(Conversion, OutputFailuresGiveTheSystemsReason) {
  const fs::path input = Input("in.csv", "a\r\n");
  const std::string out = (dir_ / "in.xls").string();
  const std::string open = Prefix(input) + "无法打开结果文件：" + out + "\n";
  const std::string write = Prefix(input) + "无法写入结果文件：" + out + "\n";
  // Read-only file systems and missing permissions are played by the seam: the administrator
  // that runs the tests in CI is stopped by neither.
  const struct {
    const char* op;
    uint32_t error;
    bool replaces;
    std::string expected;
  } cases[] = {
      {"open-unnamed", EROFS, false,
       open + "  sys error  = 30\n  error desc = Read-only file system"},
      {"open-unnamed", EACCES, true, open + "  sys error  = 13\n  error desc = Permission denied"},
      // An output the user may not write, though its directory would let the user replace it.
      {"access", EACCES, true, open + "  sys error  = 13\n  error desc = Permission denied"},
      {"write", ENOSPC, true, write + "  sys error  = 28\n  error desc = No space left on device"},
      {"sync", EIO, true, write + "  sys error  = 5\n  error desc = Input/output error"},
      {"link", ENOSPC, false, write + "  sys error  = 28\n  error desc = No space left on device"},
      {"rename", EBUSY, true, write + "  sys error  = 16\n  error desc = Device or resource busy"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "in.xls");
    if (c.replaces) WriteFile(dir_ / "in.xls", "previous");
    Ruvo::io_testing::CFaultFileSystem file_system;
    file_system.Fail(c.op, c.error);
    wbuffer message;
    EXPECT_FALSE(TryConvertFile(W(input.string()), RunInputs(), message, file_system));
    EXPECT_EQ(U8(message), c.expected);
    if (c.replaces) {
      EXPECT_EQ(ReadFile(dir_ / "in.xls"), "previous");
    }
    EXPECT_EQ(Names().size(), c.replaces ? 2u : 1u) << c.op;
  }
  fs::remove(dir_ / "in.xls");

  // The real thing where it can be had: a directory in the way, a name longer than 255 bytes, a
  // place where no file can be made even by the administrator.
  fs::create_directory(dir_ / "in.xls");
  EXPECT_EQ(Failure(input), open + "  sys error  = 21\n  error desc = Is a directory");
  const fs::path longest = Input(std::string(253, 'n') + ".c", "a\r\n");
  EXPECT_EQ(Failure(longest), Prefix(longest) + "无法打开结果文件：" +
                                  (dir_ / (std::string(253, 'n') + ".xls")).string() +
                                  "\n  sys error  = 36\n  error desc = File name too long");
  EXPECT_EQ(Failure("/proc/version"),
            Prefix("/proc/version") + "无法打开结果文件：/proc/version.xls\n"
                                      "  sys error  = 2\n  error desc = No such file or directory");
  if (geteuid() != 0) {  // permissions do not stop the administrator
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    WriteFile(locked / "in.csv", "a\r\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Failure(locked / "in.csv"),
              Prefix(locked / "in.csv") + "无法打开结果文件：" + (locked / "in.xls").string() +
                  "\n  sys error  = 13\n  error desc = Permission denied");
  }
}

TEST_F(Conversion, ReplacementKeepsPermissionsAndReachesTheDiskFirst) {
  const fs::path input = Input("data.csv", "a\r\n");
  const mode_t old_mask = umask(027);
  Ruvo::io_testing::CFaultFileSystem file_system(Ruvo::port::DecodeOsString(dir_.string()));
  // A new output: 0666 less the umask, and nothing flushed.
  ASSERT_TRUE(ConvertFile(W(input.string()), RunInputs(), file_system).length());
  EXPECT_EQ(fs::status(dir_ / "data.xls").permissions(), fs::perms(0640));
  EXPECT_EQ(file_system.Log(),
            (std::vector<std::string>{"inspect data.xls !2", "clean data.xls", "open-unnamed .",
                                      "write", "link data.xls", "close"}));

  // A replaced output keeps its bits, and its owner and group where they may be given (the
  // administrator may give any); its data reaches the disk before the name, the name after.
  fs::permissions(dir_ / "data.xls", fs::perms(0600));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir_ / "data.xls").c_str(), 4321, 4322), 0);
  }
  file_system.ClearLog();
  ConvertFile(W(input.string()), RunInputs(), file_system);
  umask(old_mask);
  EXPECT_EQ(fs::status(dir_ / "data.xls").permissions(), fs::perms(0600));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "data.xls").c_str(), &st), 0);
  EXPECT_EQ(std::pair(st.st_uid, st.st_gid),
            root ? std::pair(4321u, 4322u) : std::pair(geteuid(), st.st_gid));
  EXPECT_EQ(file_system.Log(),
            (std::vector<std::string>{"inspect data.xls", "access data.xls", "clean data.xls",
                                      "open-unnamed . (private)", "permissions", "write", "sync",
                                      "link data.xls.~*", "rename data.xls.~* data.xls", "close",
                                      "sync-dir ."}));
  EXPECT_EQ(ReadFile(dir_ / "data.xls"), Sheet({{0, 0, "a"}}));
  EXPECT_EQ(Names(), (std::set<std::string>{"data.csv", "data.xls"}));
}

TEST_F(Conversion, OutputNamesUpToTheLimitOfTheFileSystem) {
  const std::string stem(251, 's');  // the output name has 255 bytes
  const fs::path input = Input(stem + ".csv", "a\r\n");
  for (bool without_unnamed_files : {false, true}) {
    for (int pass = 0; pass < 2; ++pass) {  // a new output, then a replaced one
      Ruvo::io_testing::CFaultFileSystem file_system;
      if (without_unnamed_files) file_system.WithoutUnnamedFiles();
      wbuffer message;
      EXPECT_TRUE(TryConvertFile(W(input.string()), RunInputs(), message, file_system))
          << U8(message);
      EXPECT_EQ(ReadFile(dir_ / (stem + ".xls")), Sheet({{0, 0, "a"}}));
      EXPECT_EQ(Names(), (std::set<std::string>{stem + ".csv", stem + ".xls"}));
    }
    fs::remove(dir_ / (stem + ".xls"));
  }
}

TEST_F(Conversion, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.csv").c_str(), 0600), 0);
  const int sock = BoundSocket(dir_ / "socket.csv");
  ASSERT_GE(sock, 0);
  const std::pair<fs::path, std::string> refused[] = {
      {dir_ / "fifo.csv", "不是普通文件（管道）"},  // nobody writes: this would wait forever
      {dir_ / "socket.csv", "不是普通文件（套接字）"},
      {"/dev/zero", "不是普通文件（字符设备）"},
  };
  for (const auto& [path, reason] : refused) EXPECT_EQ(Failure(path), Prefix(path) + reason);
  close(sock);
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo.csv", "socket.csv"}));

  // A regular file whose size reads 0 although it has content (one the kernel makes up).
  fs::create_symlink("/proc/sys/kernel/ostype", dir_ / "ostype.csv");
  ASSERT_EQ(fs::file_size(dir_ / "ostype.csv"), 0u);
  EXPECT_EQ(Failure(dir_ / "ostype.csv"), "");
  EXPECT_EQ(ReadFile(dir_ / "ostype.xls"), Sheet({{0, 0, "Linux"}}));
}

TEST_F(Conversion, DotDotAfterALinkIsTakenAsTheSystemTakesIt) {
  // link/../data.csv names other/data.csv, not the data.csv beside the link.
  fs::create_directories(dir_ / "other/deep");
  fs::create_directory_symlink("other/deep", dir_ / "link");
  Input("data.csv", "wrong\r\n");
  Input("other/data.csv", "right\r\n");
  const fs::path input = dir_ / "link/../data.csv";
  EXPECT_EQ(U8(ConvertFile(W(input.string()))), (dir_ / "link/../data.xls").string());
  EXPECT_EQ(ReadFile(dir_ / "other/data.xls"), Sheet({{0, 0, "right"}}));
  EXPECT_FALSE(fs::exists(dir_ / "data.xls"));
  // The path the failure shows is the file the system looked for.
  const fs::path missing = dir_ / "link/../missing.csv";
  EXPECT_EQ(Failure(missing), Prefix(missing) +
                                  "CSysFile::Open - error open file\n"
                                  "  file name  = " + (dir_ / "other/missing.csv").string() + "\n"
                                  "  sys error  = 2\n"
                                  "  error desc = No such file or directory");
}

TEST_F(Conversion, AnOutputLinkLeadsToTheSheetAndOtherSpecialOutputsAreRefused) {
  // The link stays; the sheet it leads to is replaced where it is.
  fs::create_directory(dir_ / "sheets");
  WriteFile(dir_ / "sheets/kept.xls", "previous");
  fs::create_symlink("sheets/kept.xls", dir_ / "data.xls");
  const fs::path data = Input("data.csv", "a\r\n");
  EXPECT_EQ(Failure(data), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "data.xls"));
  EXPECT_EQ(ReadFile(dir_ / "sheets/kept.xls"), Sheet({{0, 0, "a"}}));

  // A pipe, a socket or a device in the output's place is left alone, as inputs of that kind are.
  ASSERT_EQ(mkfifo((dir_ / "pipe.xls").c_str(), 0600), 0);
  fs::create_symlink("pipe.xls", dir_ / "linked.xls");
  const int sock = BoundSocket(dir_ / "socket.xls");
  ASSERT_GE(sock, 0);
  std::vector<std::pair<std::string, std::string>> refused = {
      {"pipe", "管道"}, {"linked", "管道"}, {"socket", "套接字"}};
  // The administrator can make a device of its own (one like /dev/null) to try.
  if (mknod((dir_ / "device.xls").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    refused.emplace_back("device", "字符设备");
  }
  for (const auto& [name, kind] : refused) {
    const fs::path input = Input(name + ".csv", "a\r\n");
    EXPECT_EQ(Failure(input), Prefix(input) + "无法打开结果文件：" + (dir_ / (name + ".xls")).string() +
                                  "\n不是普通文件（" + kind + "）");
  }
  close(sock);
  EXPECT_EQ(fs::status(dir_ / "pipe.xls").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(dir_ / "socket.xls").type(), fs::file_type::socket);
  if (refused.size() == 4) {
    EXPECT_EQ(fs::status(dir_ / "device.xls").type(), fs::file_type::character);
  }
}

// Changes the input when the sheet is first written, which is after its start has been read;
// with keep_time its time of last change is set back as it was.
class ChangesTheInput : public Ruvo::io_testing::CFaultFileSystem {
 public:
  ChangesTheInput(fs::path input, std::string bytes, bool keep_time = false)
      : input_(std::move(input)), bytes_(std::move(bytes)), keep_time_(keep_time) {}
  uint32_t Write(Ruvo::port::FileHandle handle, const void* data, uint32_t count) override {
    if (!bytes_.empty()) {
      const fs::file_time_type time = fs::last_write_time(input_);
      std::ofstream(input_, std::ios::binary) << bytes_;  // the same file, rewritten
      if (keep_time_) fs::last_write_time(input_, time);
      bytes_.clear();
    }
    return CFaultFileSystem::Write(handle, data, count);
  }

 private:
  fs::path input_;
  std::string bytes_;
  bool keep_time_;
};

TEST_F(Conversion, AFileThatChangesWhileItIsConvertedFails) {
  const std::string changed = "文件在转换期间被修改";
  // It loses its byte-order mark: converted by the plan made for it, it would lose three bytes.
  WriteFile(dir_ / "data.xls", "previous");
  const fs::path input = Input("data.csv", "\xEF\xBB\xBF名称,数量\r\n");
  ChangesTheInput file_system(input, "名称,数量\r\n");
  wbuffer message;
  EXPECT_FALSE(TryConvertFile(W(input.string()), RunInputs(), message, file_system));
  EXPECT_EQ(U8(message), Prefix(input) + changed);
  EXPECT_EQ(ReadFile(dir_ / "data.xls"), "previous");
  EXPECT_EQ(Names(), (std::set<std::string>{"data.csv", "data.xls"}));

  // A file whose Chinese shows only far into it is read twice: its new bytes, of the same size
  // and with the same time, are told by the bytes read (by the second read, or by the first if
  // it finds the file cut short while it is rewritten and then longer again).
  std::string filler;
  for (int r = 0; r < 40000; ++r) filler += "0123456789\r\n";
  const fs::path late = Input("late.csv", filler + "名称\r\n");
  ChangesTheInput same_size(late, "9" + filler.substr(1) + "名称\r\n", true);
  EXPECT_EQ(U8(TryConvertFile(W(late.string()), RunInputs(), message, same_size)
                   ? wbuffer(u"converted") : message),
            Prefix(late) + changed);
  EXPECT_FALSE(fs::exists(dir_ / "late.xls"));

  // Between the first read and the second: the kernel's account of this process's reads, which
  // the first read itself changes. Only the bytes can tell: the file's times stay as they are.
  if (!fs::exists("/proc/self/io")) GTEST_SKIP() << "no /proc/self/io here";
  fs::create_symlink("/proc/self/io", dir_ / "io.csv");
  EXPECT_EQ(Failure(dir_ / "io.csv"), Prefix(dir_ / "io.csv") + changed);
  EXPECT_FALSE(fs::exists(dir_ / "io.xls"));
}

// The kernel makes up /proc files as they are read: their size says nothing of their bytes, so
// they are read twice, and one that gives the same bytes both times is converted.
TEST_F(Conversion, AFileWhoseSizeDoesNotTellItsBytesIsConvertedWhenTwoReadsAgree) {
  if (!fs::exists("/proc/sys/kernel/ostype")) GTEST_SKIP() << "no /proc/sys/kernel/ostype here";
  fs::create_symlink("/proc/sys/kernel/ostype", dir_ / "os.csv");
  ConvertFile(W((dir_ / "os.csv").string()));
  EXPECT_EQ(ReadFile(dir_ / "os.xls"), Sheet({{0, 0, "Linux"}}));
}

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

TEST_F(Conversion, WriteFailureIsReportedAndLeavesNothing) {
  std::string big, half;
  while (big.size() < 200000) big += "some,fields,\"in a row\"\r\n";
  while (half.size() < 100000) half += "some,fields,\"in a row\"\r\n";
  // The rows are written in their order: a write that fails stops the conversion there, before
  // a malformed row further on is met.
  for (const std::string& csv : {big, half + "\"malformed\"x\r\n"}) {
    const fs::path input = Input("big.csv", csv);
    WriteFile(dir_ / "big.xls", "previous");
    // The file size limit applies to the whole process, so the conversion runs in a child.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      const rlimit limit{20000, 20000};
      setrlimit(RLIMIT_FSIZE, &limit);
      const std::string message = Failure(input);
      (void)!write(pipe_fds[1], message.data(), message.size());
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string message;
    char chunk[512];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) message.append(chunk, n);
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of a signal";
    EXPECT_EQ(message, Prefix(input) + "无法写入结果文件：" + (dir_ / "big.xls").string() +
                           "\n  sys error  = 27\n  error desc = File too large");
    EXPECT_EQ(ReadFile(dir_ / "big.xls"), "previous");
    EXPECT_EQ(Names(), (std::set<std::string>{"big.csv", "big.xls"}));
  }
}

}  // namespace
}  // namespace Tabvert
