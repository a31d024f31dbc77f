#include "app/conversion.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The expected file, encoded here independently of the writer: BOF, the default cell format
// (FONT: 10 points, no options, "Arial"; XF: that font, all else clear), one LABEL per cell, EOF.
struct Cell {
  uint16_t row, column;
  std::string text;
};
std::string Word(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Sheet(const std::vector<Cell>& cells) {
  std::string out = Word(9) + Word(4) + Word(2) + Word(0x10);
  out += Word(0x31) + Word(10) + Word(200) + Word(0) + "\x05" "Arial";
  out += Word(0x43) + Word(4) + std::string(4, '\0');
  for (const Cell& c : cells) {
    out += Word(4) + Word(8 + c.text.size()) + Word(c.row) + Word(c.column);
    out += std::string(3, '\0') + static_cast<char>(c.text.size()) + c.text;
  }
  return out + Word(0x0A) + Word(0);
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

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tabvert-conversion-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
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
  fs::path dir_;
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
      {"\"q\"\"d\", sp ,\xe6\x95\xb0\r\n", {{0, 0, "q\"d"}, {0, 1, " sp "}, {0, 2, "\xe6\x95\xb0"}}},
      {long_field + "\r\n", {{0, 0, std::string(255, 'x')}}},
      {std::string("a\0b,c\n", 6), {{0, 0, "a"}, {0, 1, "c"}}},
      // Every line end ends a row, wherever it stands in the file.
      {"a,b\nc,d\r\ne\n", {{0, 0, "a"}, {0, 1, "b"}, {1, 0, "c"}, {1, 1, "d"}, {2, 0, "e"}}},
      {std::string(9000, 'a') + "\nb\n", {{0, 0, std::string(255, 'a')}, {1, 0, "b"}}},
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

TEST_F(Conversion, OutputThatCannotBeCreated) {
  // A directory in the way of the output name.
  const fs::path input = Input("taken.csv", "a\r\n");
  fs::create_directory(dir_ / "taken.xls");
  EXPECT_EQ(Failure(input), Prefix(input) + "无法打开结果文件：" + (dir_ / "taken.xls").string());
  EXPECT_EQ(Names(), (std::set<std::string>{"taken.csv", "taken.xls"}));

  // A place where no file can be created, even by the administrator.
  EXPECT_EQ(Failure("/proc/version"), Prefix("/proc/version") + "无法打开结果文件：/proc/version.xls");

  if (geteuid() != 0) {  // permissions do not stop the administrator
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    WriteFile(locked / "in.csv", "a\r\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Failure(locked / "in.csv"),
              Prefix(locked / "in.csv") + "无法打开结果文件：" + (locked / "in.xls").string());
  }
}

TEST_F(Conversion, WriteFailureIsReportedAndLeavesNothing) {
  std::string big;
  while (big.size() < 200000) big += "some,fields,\"in a row\"\r\n";
  const fs::path input = Input("big.csv", big);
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

}  // namespace
}  // namespace Tabvert
