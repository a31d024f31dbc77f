#include "ruvo/io/sys_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/testing/temp_dir.h"
#include "ruvo/port/error.h"
#include "ruvo/port/path.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

// The system's numbers of failures the layer names none for.
#ifdef _WIN32
constexpr uint32_t kNotOpenForIt = 5;    // ERROR_ACCESS_DENIED: a read of a file open for writing
constexpr uint32_t kBadHandle = 6;       // ERROR_INVALID_HANDLE
constexpr uint32_t kNegativeSeek = 131;  // ERROR_NEGATIVE_SEEK
#else
constexpr uint32_t kNotOpenForIt = 9;  // EBADF
constexpr uint32_t kBadHandle = 9;     // EBADF
constexpr uint32_t kNegativeSeek = 22;  // EINVAL
#endif

// The last two lines of the description of a failed system call.
std::string SysError(uint32_t number) {
  wbuffer text;
  AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", number);
  return port::EncodeOsString(text.sv());
}

class SysFileTest : public io_testing::TempDirTest {
 protected:
  static CSysFile OpenRead(const wbuffer& path) {
    return CSysFile(path, port::kFileAccessRead, port::kFileOpenExisting, port::kFileShareRead,
                    port::kFileAttributeNormal, port::kFileFlagSequentialScan);
  }
  static CSysFile Create(const wbuffer& path) {
    return CSysFile(path, port::kFileAccessRead | port::kFileAccessWrite, port::kFileCreateAlways,
                    0, port::kFileAttributeNormal, 0);
  }
  static void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  // What the handle is open on, or nothing when it is not open.
  static std::optional<std::string> Target(port::FileHandle handle) {
    const auto target = port::testing::OpenFilePath(handle);
    if (!target) return std::nullopt;
    return port::EncodeOsString(*target);
  }
};

// Runs op and returns the sysfileExp it throws as "code|text"; fails the test when none is thrown.
template <class Op>
std::string Failure(Op op) {
  try {
    op();
  } catch (const sysfileExp& e) {
    return std::to_string(e.Code()) + "|" + port::EncodeOsString(e.Description().sv());
  }
  ADD_FAILURE() << "no sysfileExp thrown";
  return "";
}

TEST_F(SysFileTest, DefaultIsClosed) {
  const CSysFile file;
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(file.GetHandle(), port::kInvalidFileHandle);
  EXPECT_TRUE(file.GetPath().empty());
}

TEST_F(SysFileTest, OpenFailures) {
  EXPECT_EQ(Failure([] { OpenRead(W("missing.csv")); }),
            "4|CSysFile::Open - error open file\n"
            "  file name  = " + Abs("missing.csv") + "\n" + SysError(port::kErrorNotFound));

  std::filesystem::create_directory("folder");
  EXPECT_EQ(Failure([] { OpenRead(W("folder")); }),
            "4|CSysFile::Open - error open file\n"
            "  file name  = " + Abs("folder") + "\n" + SysError(port::kErrorIsDirectory));

  WriteFile("exists", "x");
  EXPECT_EQ(
      Failure([] { CSysFile(W("exists"), port::kFileAccessWrite, port::kFileCreateNew, 0, 0, 0); }),
      "4|CSysFile::Open - error open file\n"
      "  file name  = " +
          Abs("exists") + "\n" + SysError(port::kErrorAlreadyExists));

  EXPECT_EQ(Failure([] { OpenRead(wbuffer()); }),
            "4|CSysFile::Open - failed determine the file path to open\n"
            "  file name  = \n"
            "@ CDir::ConvToFullPath - nothing to convert");
}

// Windows keeps a process's current folder from being removed.
#ifndef _WIN32
TEST_F(SysFileTest, PathThatCannotBeMadeAbsoluteShowsTheCallersPath) {
  WriteFile("held", "abc");
  CSysFile file = OpenRead(W("held"));
  const port::FileHandle handle = file.GetHandle();

  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(Abs("gone"));
  EXPECT_EQ(Failure([&] {
              file.Open(W("in.csv//"), port::kFileAccessRead, port::kFileOpenExisting,
                        port::kFileShareRead, 0, 0);
            }),
            "4|CSysFile::Open - failed determine the file path to open\n"
            "  file name  = in.csv//\n"
            "@ CDir::ConvToFullPath - error convert to full path\n"
            "  path to convert   = in.csv/\n"
            "  system error no   = 2\n"
            "  system error desc = No such file or directory");

  // The file held so far stays open and usable; only the path is forgotten.
  EXPECT_EQ(file.GetHandle(), handle);
  EXPECT_TRUE(file.GetPath().empty());
  char data[4] = {};
  EXPECT_EQ(file.Read(data, 4), 3u);
  EXPECT_EQ(std::string(data, 3), "abc");
}
#endif

TEST_F(SysFileTest, RelativePathIsStoredAbsoluteAndReadsEndWithZero) {
  CSysFile out = Create(W("sub/../out.bin"));
  EXPECT_TRUE(out.IsValid());
  EXPECT_EQ(Bytes(out.GetPath()), Abs("out.bin"));
  EXPECT_EQ(out.Write("hello, file", 11), 11u);
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(out.GetSize(), 11);
  out = CSysFile();  // made without sharing: Windows lets no other open in while it is open

  CSysFile in = OpenRead(W("./out.bin"));
  EXPECT_EQ(Bytes(in.GetPath()), Abs("out.bin"));
  char data[32] = {};
  EXPECT_EQ(in.Read(data, 5), 5u);
  EXPECT_EQ(in.Read(data + 5, sizeof(data) - 5), 6u);
  EXPECT_EQ(std::string(data, 11), "hello, file");
  EXPECT_EQ(in.Read(data, sizeof(data)), 0u);
  EXPECT_EQ(in.Read(data, sizeof(data)), 0u);
  EXPECT_EQ(in.GetCurrentPos(), 11);
}

TEST_F(SysFileTest, SeeksAndPositions) {
  CSysFile file = Create(W("seek.bin"));
  ASSERT_EQ(file.Write("0123456789", 10), 10u);
  file.SeekFromEnd(-3);
  EXPECT_EQ(file.GetCurrentPos(), 7);
  file.SeekFromCurrent(-2);
  EXPECT_EQ(file.GetCurrentPos(), 5);
  char c = 0;
  ASSERT_EQ(file.Read(&c, 1), 1u);
  EXPECT_EQ(c, '5');
  file.SeekFromBegin(2);
  ASSERT_EQ(file.Read(&c, 1), 1u);
  EXPECT_EQ(c, '2');

  // Before the start: refused, and the position stays where it was.
  EXPECT_EQ(Failure([&] { file.SeekFromCurrent(-10); }),
            "13|SeekFile - error seek file pointer\n" + SysError(kNegativeSeek));
  EXPECT_EQ(Failure([&] { file.SeekFromBegin(-1); }).substr(0, 3), "13|");
  EXPECT_EQ(Failure([&] { file.SeekFromEnd(-11); }).substr(0, 3), "13|");
  EXPECT_EQ(file.GetCurrentPos(), 3);
  EXPECT_TRUE(file.IsValid());
}

TEST_F(SysFileTest, PositionsAndSizeBeyondFourGiB) {
  CSysFile file = Create(W("sparse.bin"));
  // Low 32 bits all set: the value a 32-bit interface would mistake for a failure.
  const int64_t low_all_ones = 0x1FFFFFFFF;
  file.SeekFromBegin(low_all_ones);
  EXPECT_EQ(file.GetCurrentPos(), low_all_ones);

  const int64_t far = 5 * kGiB + 7;
  file.SeekFromBegin(far);
  ASSERT_EQ(file.Write("z", 1), 1u);
  EXPECT_EQ(file.GetCurrentPos(), far + 1);
  EXPECT_EQ(file.GetSize(), far + 1);

  file.SeekFromEnd(-(far + 1));
  EXPECT_EQ(file.GetCurrentPos(), 0);
  file.SeekFromCurrent(far);
  char c = 0;
  ASSERT_EQ(file.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'z');
}

TEST_F(SysFileTest, FailuresOfOperationsAndTheirTexts) {
  WriteFile("ro", "data");
  CSysFile read_only = OpenRead(W("ro"));
  EXPECT_EQ(Failure([&] { read_only.Write("x", 1); }),
            "9|CSysFile::Write - error writing file\n" + SysError(kNotOpenForIt));
  CSysFile write_only(W("wo"), port::kFileAccessWrite, port::kFileCreateAlways, 0,
                      port::kFileAttributeNormal, 0);
  char data[4];
  EXPECT_EQ(Failure([&] { write_only.Read(data, 4); }),
            "7|CSysFile::Read - error reading file\n" + SysError(kNotOpenForIt));
  // A failed operation leaves the file open and in place.
  EXPECT_TRUE(read_only.IsValid());
  EXPECT_EQ(read_only.Read(data, 4), 4u);

  // A closed object reaches the system with the invalid handle.
  CSysFile closed;
  const std::string bad = "\n" + SysError(kBadHandle);
  EXPECT_EQ(Failure([&] { closed.GetCurrentPos(); }),
            "14|CSysFile::GetCurrentPos - error retrieval file pointer" + bad);
  EXPECT_EQ(Failure([&] { closed.GetSize(); }),
            "17|CSysFile::GetSize - error getting file size" + bad);
  EXPECT_EQ(Failure([&] { closed.Flush(); }), "15|CSysFile::Flush - error flush file buffer" + bad);
  EXPECT_EQ(Failure([&] { closed.SeekFromBegin(0); }),
            "13|SeekFile - error seek file pointer" + bad);
}

TEST_F(SysFileTest, CopiesShareOneHandle) {
  WriteFile("shared", "abcdef");
  std::optional<CSysFile> first(OpenRead(W("shared")));
  const port::FileHandle handle = first->GetHandle();
  EXPECT_EQ(Target(handle), Abs("shared"));
  // Handles must not leak into started programs.
  EXPECT_FALSE(port::testing::IsInherited(handle));

  std::optional<CSysFile> second(*first);
  EXPECT_EQ(second->GetHandle(), handle);
  EXPECT_EQ(second->GetPath(), first->GetPath());
  char c = 0;
  ASSERT_EQ(first->Read(&c, 1), 1u);
  EXPECT_EQ(second->GetCurrentPos(), 1);  // one position for all copies

  first.reset();
  EXPECT_EQ(Target(handle), Abs("shared"));
  ASSERT_EQ(second->Read(&c, 1), 1u);
  EXPECT_EQ(c, 'b');

  second.reset();
  EXPECT_EQ(Target(handle), std::nullopt);
}

TEST_F(SysFileTest, AssignmentLetsGoOfTheOldFile) {
  WriteFile("one", "1");
  WriteFile("two", "2");
  CSysFile a = OpenRead(W("one"));
  const port::FileHandle one = a.GetHandle();
  {
    const CSysFile b = OpenRead(W("two"));
    a = b;
    EXPECT_EQ(Target(one), std::nullopt);
    EXPECT_EQ(a.GetHandle(), b.GetHandle());
    EXPECT_EQ(Bytes(a.GetPath()), Abs("two"));
    a = a;
    EXPECT_EQ(a.GetHandle(), b.GetHandle());
  }
  // b is gone; a still holds the file.
  char c = 0;
  ASSERT_EQ(a.Read(&c, 1), 1u);
  EXPECT_EQ(c, '2');

  const port::FileHandle two = a.GetHandle();
  a = CSysFile();
  EXPECT_FALSE(a.IsValid());
  EXPECT_TRUE(a.GetPath().empty());
  EXPECT_EQ(Target(two), std::nullopt);
}

TEST_F(SysFileTest, ReOpen) {
  WriteFile("first", "1");
  WriteFile("second", "2");
  CSysFile file = OpenRead(W("first"));
  const port::FileHandle first = file.GetHandle();
  file.Open(W("second"), port::kFileAccessRead, port::kFileOpenExisting, port::kFileShareRead, 0,
            0);
  EXPECT_EQ(Target(first), std::nullopt);
  EXPECT_EQ(Bytes(file.GetPath()), Abs("second"));

  // A rejected path drops the file held so far and leaves the object closed.
  const port::FileHandle second = file.GetHandle();
  const CSysFile keeper = file;
  EXPECT_EQ(Failure([&] {
              file.Open(W("nowhere/x"), port::kFileAccessRead, port::kFileOpenExisting,
                        port::kFileShareRead, 0, 0);
            }).substr(0, 34),
            "4|CSysFile::Open - error open file");
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(file.GetHandle(), port::kInvalidFileHandle);
  EXPECT_TRUE(file.GetPath().empty());
  // The other copy still holds it.
  EXPECT_EQ(Target(second), Abs("second"));
  EXPECT_EQ(keeper.GetHandle(), second);
}

// A name of characters beyond ASCII and beyond any one code page (Windows' "ANSI" calls could not
// name the file) reaches the file system and comes back as it was.
TEST_F(SysFileTest, NameBeyondAnyCodePageRoundTrips) {
  const std::u16string name = u"\u6570\u636E-\u00FC-\u0416-\U0001F600.csv";
  {
    CSysFile file(wbuffer(std::u16string_view(name)), port::kFileAccessWrite,
                  port::kFileCreateNew, 0, port::kFileAttributeNormal, 0);
    EXPECT_EQ(file.GetPath().sv(), port::DecodeOsString(root_) + port::kPathSeparator + name);
    ASSERT_EQ(file.Write("bytes", 5), 5u);
  }
  EXPECT_EQ(port::testing::ReadBytes(port::testing::FromLayerPath(name)), "bytes");
}

// File names are bytes on POSIX systems, and any bytes may make one.
#ifndef _WIN32
TEST_F(SysFileTest, NameThatIsNotUtf8RoundTrips) {
  const std::string name = "\xff\xfe-\xe9.csv";
  {
    CSysFile file(W(name), port::kFileAccessWrite, port::kFileCreateNew, 0,
                  port::kFileAttributeNormal, 0);
    EXPECT_EQ(Bytes(file.GetPath()), Abs(name));
    ASSERT_EQ(file.Write("bytes", 5), 5u);
  }
  std::FILE* raw = std::fopen(name.c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  char data[8] = {};
  EXPECT_EQ(std::fread(data, 1, sizeof(data), raw), 5u);
  std::fclose(raw);
  EXPECT_EQ(std::string(data, 5), "bytes");
}
#endif

TEST_F(SysFileTest, CloseFailureIsThrownExceptWhileUnwinding) {
  WriteFile("f", "x");
  std::string text;
  try {
    CSysFile file = OpenRead(W("f"));
    const CSysFile copy = file;
    // Closed behind the object's back, so that its own close fails.
    ASSERT_EQ(port::FileClose(file.GetHandle()), 0u);
    // copy goes first and is not the last: nothing is closed yet, nothing thrown.
  } catch (const sysfileExp& e) {
    text = std::to_string(e.Code()) + "|" + Bytes(e.Description());
  }
  EXPECT_EQ(text,
            "6|CSysFile::__Close - error close file handle\n" + SysError(kBadHandle));

  // While another exception propagates, the same failure is dropped instead of ending the process.
  EXPECT_THROW(
      {
        CSysFile file = OpenRead(W("f"));
        ASSERT_EQ(port::FileClose(file.GetHandle()), 0u);
        throw std::runtime_error("first failure");
      },
      std::runtime_error);
}

// A pipe opened by its name: a reader that has gone makes a write fail, it does not end the program.
TEST_F(SysFileTest, WriteToANamedPipeWhoseReaderHasGoneIsAnError) {
  port::testing::NamedPipe pipe;
  ASSERT_EQ(port::testing::MakeNamedPipe(port::DecodeOsString(root_), pipe), 0u);
  CSysFile out(wbuffer(std::u16string_view(pipe.name)), port::kFileAccessWrite,
               port::kFileOpenExisting, 0, port::kFileAttributeNormal, 0);
  EXPECT_EQ(out.Write("ab", 2), 2u);
  char data[2] = {};
  uint32_t read = 0;
  ASSERT_EQ(port::FileRead(pipe.read, data, 2, read), 0u);
  EXPECT_EQ(std::string(data, read), "ab");
  port::FileClose(pipe.read);
  EXPECT_EQ(Failure([&] { out.Write("cd", 2); }),
            "34|CSysFile::Write - error writing pipe\n" + SysError(port::kErrorBrokenPipe));
  // Flushing a pipe has nothing to do and still succeeds.
  EXPECT_TRUE(out.Flush());
}

// A pipe reopened by a name of one of its ends, as POSIX systems name them.
#ifndef _WIN32
class PipeTest : public SysFileTest {
 protected:
  void SetUp() override {
    SysFileTest::SetUp();
    port::testing::PipeEnds ends;
    ASSERT_EQ(port::testing::MakePipe(ends), 0u);
    fds_[0] = static_cast<int>(ends.read);
    fds_[1] = static_cast<int>(ends.write);
  }
  void TearDown() override {
    for (int& fd : fds_) CloseEnd(fd);
    SysFileTest::TearDown();
  }
  // Reopens one end of the pipe by name, as a program given "/dev/stdout" would.
  static wbuffer EndPath(int fd) { return W("/proc/self/fd/" + std::to_string(fd)); }
  static void CloseEnd(int& fd) {
    if (fd >= 0) port::FileClose(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(PipeTest, WriteAfterTheReaderHasGoneIsAnErrorNotASignal) {
  CSysFile out(EndPath(fds_[1]), port::kFileAccessWrite, port::kFileOpenExisting, 0,
               port::kFileAttributeNormal, 0);
  CloseEnd(fds_[1]);
  EXPECT_EQ(out.Write("ab", 2), 2u);
  CloseEnd(fds_[0]);
  EXPECT_EQ(Failure([&] { out.Write("cd", 2); }),
            "34|CSysFile::Write - error writing pipe\n" + SysError(port::kErrorBrokenPipe));
  // Flushing a pipe has nothing to do and still succeeds.
  EXPECT_TRUE(out.Flush());
}

TEST_F(PipeTest, ReadAfterTheWriterHasGoneEndsTheData) {
  CSysFile in(EndPath(fds_[0]), port::kFileAccessRead, port::kFileOpenExisting,
              port::kFileShareRead, port::kFileAttributeNormal, port::kFileFlagSequentialScan);
  CloseEnd(fds_[0]);
  uint32_t written = 0;
  ASSERT_EQ(port::FileWrite(fds_[1], "xyz", 3, written), 0u);
  CloseEnd(fds_[1]);
  char data[8] = {};
  EXPECT_EQ(in.Read(data, sizeof(data)), 3u);
  EXPECT_EQ(std::string(data, 3), "xyz");
  EXPECT_EQ(in.Read(data, sizeof(data)), 0u);
}

#endif

}  // namespace
}  // namespace Ruvo
