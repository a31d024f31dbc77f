// The conversion driver's tests of what only POSIX systems have: pipes, sockets and devices
// among the files, symbolic links, permission bits and owners, the kernel's made-up files, and a
// limit on the size of the files a process may write.
#include "app/conversion.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/conversion_fixture.h"
#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/port/text.h"

namespace Tabvert {
namespace {

namespace fs = std::filesystem;
using namespace Tabvert::testing;  // NOLINT: the fixture and its helpers
using Ruvo::wbuffer;

// A socket that has the name path; -1 when it cannot be made.
int BoundSocket(const fs::path& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = S(path);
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

TEST_F(Conversion, OutputFailuresGiveTheSystemsReason) {
  const fs::path input = Input("in.csv", "a\r\n");
  const std::string out = S(dir_ / "in.xls");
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
    EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, file_system));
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
                                  S(dir_ / (std::string(253, 'n') + ".xls")) +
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
              Prefix(locked / "in.csv") + "无法打开结果文件：" + S(locked / "in.xls") +
                  "\n  sys error  = 13\n  error desc = Permission denied");
  }
}

TEST_F(Conversion, ReplacementKeepsPermissionsAndReachesTheDiskFirst) {
  const fs::path input = Input("data.csv", "a\r\n");
  const mode_t old_mask = umask(027);
  Ruvo::io_testing::CFaultFileSystem file_system(Ruvo::port::DecodeOsString(S(dir_)));
  // A new output: 0666 less the umask, and nothing flushed.
  ASSERT_TRUE(ConvertFile(W(S(input)), RunInputs(), file_system).length());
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
  ConvertFile(W(S(input)), RunInputs(), file_system);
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
  EXPECT_EQ(U8(ConvertFile(W(S(input)))), S(dir_ / "link/../data.xls"));
  EXPECT_EQ(ReadFile(dir_ / "other/data.xls"), Sheet({{0, 0, "right"}}));
  EXPECT_FALSE(fs::exists(dir_ / "data.xls"));
  // The path the failure shows is the file the system looked for.
  const fs::path missing = dir_ / "link/../missing.csv";
  EXPECT_EQ(Failure(missing), Prefix(missing) +
                                  "CSysFile::Open - error open file\n"
                                  "  file name  = " + S(dir_ / "other/missing.csv") + "\n"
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
    EXPECT_EQ(Failure(input), Prefix(input) + "无法打开结果文件：" + S(dir_ / (name + ".xls")) +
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
// with keep_time its time of last change is set back as it was. (Windows lets no other program
// write to the input while the converter holds it open, with read sharing only.)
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
  EXPECT_FALSE(TryConvertFile(W(S(input)), RunInputs(), message, file_system));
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
  EXPECT_EQ(U8(TryConvertFile(W(S(late)), RunInputs(), message, same_size)
                   ? wbuffer(u"converted") : message),
            Prefix(late) + changed);
  EXPECT_FALSE(fs::exists(dir_ / "late.xls"));
  // So is a UTF-16 file's: the reads are compared in the file's own bytes.
  const fs::path late_utf16 = Input("late16.csv", Utf16(filler + "名称\r\n"));
  ChangesTheInput same_size_utf16(late_utf16, Utf16("9" + filler.substr(1) + "名称\r\n"), true);
  EXPECT_EQ(U8(TryConvertFile(W(S(late_utf16)), RunInputs(), message, same_size_utf16)
                   ? wbuffer(u"converted") : message),
            Prefix(late_utf16) + changed);
  EXPECT_FALSE(fs::exists(dir_ / "late16.xls"));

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
  ConvertFile(W(S(dir_ / "os.csv")));
  EXPECT_EQ(ReadFile(dir_ / "os.xls"), Sheet({{0, 0, "Linux"}}));
}

// So is a UTF-16 one: a child's environment, whose strings the kernel ends with zero bytes,
// made two rows of text in UTF-16.
TEST_F(Conversion, AUtf16FileWhoseSizeDoesNotTellItsBytesIsConvertedWhenTwoReadsAgree) {
  if (!fs::exists("/proc/self/environ")) GTEST_SKIP() << "no /proc/self/environ here";
  const std::string text = Utf16("a\tb\r\nc\td");
  std::vector<std::string> strings;
  for (size_t at = 0, zero; at < text.size(); at = zero + 1) {
    zero = text.find('\0', at);
    strings.push_back(text.substr(at, zero - at));
  }
  std::vector<char*> environment;
  for (std::string& s : strings) environment.push_back(s.data());
  environment.push_back(nullptr);
  char program[] = "sleep", seconds[] = "60";
  char* const arguments[] = {program, seconds, nullptr};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve("/bin/sleep", arguments, environment.data());
    _exit(127);
  }
  const fs::path kernel_file = "/proc/" + std::to_string(child) + "/environ";
  for (int i = 0; i < 500 && ReadFile(kernel_file) != text; ++i) usleep(10000);  // until it runs
  const bool ran = ReadFile(kernel_file) == text;
  fs::create_symlink(kernel_file, dir_ / "env.txt");
  wbuffer message;
  const bool converted = TryConvertFile(W(S(dir_ / "env.txt")), message).has_value();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(ran) << "the child's environment never showed the text";
  ASSERT_TRUE(converted) << U8(message);
  EXPECT_EQ(ReadFile(dir_ / "env.xls"),
            Sheet({{0, 0, "a"}, {0, 1, "b"}, {1, 0, "c"}, {1, 1, "d"}}, 1252));
}

TEST_F(Conversion, WriteFailureIsReportedAndLeavesNothing) {
  std::string big, half;
  // Both are long enough that the sheet's records fill the writer's buffer and reach the file
  // before the end.
  while (big.size() < 400000) big += "some,fields,\"in a row\"\r\n";
  while (half.size() < 200000) half += "some,fields,\"in a row\"\r\n";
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
    EXPECT_EQ(message, Prefix(input) + "无法写入结果文件：" + S(dir_ / "big.xls") +
                           "\n  sys error  = 27\n  error desc = File too large");
    EXPECT_EQ(ReadFile(dir_ / "big.xls"), "previous");
    EXPECT_EQ(Names(), (std::set<std::string>{"big.csv", "big.xls"}));
  }
}

}  // namespace
}  // namespace Tabvert
