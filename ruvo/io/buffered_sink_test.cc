#include "ruvo/io/buffered_sink.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo {
namespace {

// What reached the device, call by call: "write:<bytes>", "flush", "seek".
struct DeviceLog {
  std::vector<std::string> calls;
  std::string file;  // all bytes written, in order
  bool accept_half = false;
  bool fail_writes = false;
};

// A device that records its calls; copies record into one log, as CSysFile copies share a file.
class RecordingDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<DeviceLog> log, bool valid = true)
      : log_(std::move(log)), valid_(valid) {}
  bool IsValid() const { return valid_; }
  uint32_t Write(const void* source, uint32_t count) {
    if (log_->fail_writes) throw std::runtime_error("device write failed");
    const std::string bytes(static_cast<const char*>(source), count);
    log_->calls.push_back("write:" + bytes);
    log_->file += bytes;
    return log_->accept_half ? count / 2 : count;
  }
  bool Flush() {
    log_->calls.push_back("flush");
    return true;
  }
  void SeekFromBegin(const int64_t&) { log_->calls.push_back("seek"); }
  void SeekFromCurrent(const int64_t&) { log_->calls.push_back("seek"); }
  void SeekFromEnd(const int64_t&) { log_->calls.push_back("seek"); }
  int64_t GetCurrentPos() { return static_cast<int64_t>(log_->file.size()); }
  int64_t GetSize() {
    log_->calls.push_back("size");
    return static_cast<int64_t>(log_->file.size());
  }

 private:
  std::shared_ptr<DeviceLog> log_;
  bool valid_;
};

using Sink = CBufferedSeekableSink<RecordingDevice>;

std::string Fill(char c, size_t n) { return std::string(n, c); }

class BufferedSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<DeviceLog> log_ = std::make_shared<DeviceLog>();
  // Held by pointer: the sink's destructor may throw, which a fixture's may not.
  std::unique_ptr<Sink> owned_sink_ = std::make_unique<Sink>(RecordingDevice(log_), 8192);
  Sink& sink_ = *owned_sink_;

  void Write(const std::string& bytes) {
    EXPECT_EQ(sink_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  }
  std::vector<std::string> Writes() const { return log_->calls; }
};

TEST_F(BufferedSinkTest, SmallWritesWaitUntilFlushed) {
  log_->file = "earlier";  // the device is already at position 7
  Write(Fill('a', 100));
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(sink_.GetCurrentPos(), 107);
  EXPECT_TRUE(Writes().empty());  // asking the position sends nothing
  sink_.FlushBuffer();
  EXPECT_EQ(Writes(), std::vector<std::string>{"write:" + Fill('a', 100)});
  sink_.FlushBuffer();  // nothing pending: no empty device write
  EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(BufferedSinkTest, WriteReachingTheThresholdGoesOutAsOneWrite) {
  Write(Fill('a', 8000));
  Write(Fill('b', 500));
  EXPECT_EQ(Writes(), std::vector<std::string>{"write:" + Fill('a', 8000) + Fill('b', 500)});
  Write(Fill('c', 8191));  // one short of the threshold: stays pending
  EXPECT_EQ(Writes().size(), 1u);
  Write("d");
  EXPECT_EQ(Writes().size(), 2u);
  EXPECT_EQ(Writes()[1], "write:" + Fill('c', 8191) + "d");
}

TEST_F(BufferedSinkTest, LargeWriteSendsPendingBytesFirstThenGoesDirect) {
  Write(Fill('a', 100));
  Write(Fill('b', 10000));
  EXPECT_EQ(Writes(), (std::vector<std::string>{"write:" + Fill('a', 100),
                                                "write:" + Fill('b', 10000)}));
  Write(Fill('c', 8192));  // exactly the threshold also bypasses the buffer
  EXPECT_EQ(Writes().size(), 3u);
  EXPECT_EQ(Writes()[2], "write:" + Fill('c', 8192));
}

TEST_F(BufferedSinkTest, ReportsTheRequestedCountWhateverTheDeviceTook) {
  log_->accept_half = true;
  Write(Fill('a', 9000));
  Write("xyz");
  sink_.FlushBuffer();
  EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(BufferedSinkTest, FlushSeekAndSizeSendPendingBytesFirst) {
  Write("1");
  EXPECT_TRUE(sink_.Flush());
  Write("2");
  sink_.SeekFromBegin(0);
  Write("3");
  sink_.SeekFromCurrent(0);
  Write("4");
  sink_.SeekFromEnd(0);
  Write("5");
  EXPECT_EQ(sink_.GetSize(), 5);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"write:1", "flush", "write:2", "seek", "write:3",
                                                "seek", "write:4", "seek", "write:5", "size"}));
}

TEST_F(BufferedSinkTest, FailedWriteOutKeepsThePendingBytes) {
  Write("abc");
  log_->fail_writes = true;
  EXPECT_THROW(sink_.FlushBuffer(), std::runtime_error);
  EXPECT_EQ(sink_.GetCurrentPos(), 3);
  log_->fail_writes = false;
  Write("d");
  sink_.FlushBuffer();
  EXPECT_EQ(Writes(), std::vector<std::string>{"write:abcd"});
}

TEST(BufferedSink, DestructionWritesPendingBytesOfAValidDevice) {
  auto log = std::make_shared<DeviceLog>();
  {
    Sink sink(RecordingDevice(log), 8192);
    sink.Write("tail", 4);
  }
  EXPECT_EQ(log->calls, std::vector<std::string>{"write:tail"});

  {
    Sink sink(RecordingDevice(log, false), 8192);
    sink.Write("lost", 4);
  }
  EXPECT_EQ(log->calls.size(), 1u);
}

TEST(BufferedSink, DestructionFailureReportsUnlessUnwinding) {
  auto log = std::make_shared<DeviceLog>();
  Sink* sink = new Sink(RecordingDevice(log), 8192);
  sink->Write("x", 1);
  log->fail_writes = true;
  EXPECT_THROW(delete sink, std::runtime_error);

  // While another exception unwinds, the failure is dropped instead of ending the process.
  try {
    Sink unwinding(RecordingDevice(log), 8192);
    unwinding.Write("y", 1);
    throw std::logic_error("first");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
}

TEST(BufferedSink, DescribesItself) {
  Sink sink(RecordingDevice(std::make_shared<DeviceLog>()), 16);
  EXPECT_TRUE(sink.IsValid());
  EXPECT_EQ(sink.GetKind(), 4);
  EXPECT_EQ(std::u16string(sink.GetDescription()), u"Buffered Seekable Data Sink");
  byte_buffer out;
  EXPECT_FALSE(sink.GetBuffer(out));
}

// The same grouping against a real file, observed through the file's size.
class FileSinkTest : public ::testing::Test {
 protected:
  // Open for others to read, so that the test can look at what reached the file meanwhile.
  CSysFile Create() const {
    const std::u16string wide = port::testing::ToLayerPath(path_);
    return CSysFile(wbuffer(wide.data(), static_cast<uint32_t>(wide.size())),
                    port::kFileAccessWrite, port::kFileCreateAlways, port::kFileShareRead,
                    port::kFileAttributeNormal, 0);
  }
  uintmax_t FileSize() const { return std::filesystem::file_size(path_); }
  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  port::testing::TempDir temp_{"ruvo-sink-"};
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path path_ = dir_ / "out.bin";
};

TEST_F(FileSinkTest, GroupsWritesAndWritesTheRestOnDestruction) {
  {
    CBufferedSeekableSink<CSysFile> sink(Create(), 8192);
    EXPECT_EQ(sink.Write(Fill('a', 100).data(), 100), 100u);
    EXPECT_EQ(FileSize(), 0u);
    EXPECT_EQ(sink.GetCurrentPos(), 100);
    sink.FlushBuffer();
    EXPECT_EQ(FileSize(), 100u);

    sink.Write(Fill('b', 8000).data(), 8000);
    EXPECT_EQ(FileSize(), 100u);
    sink.Write(Fill('c', 500).data(), 500);
    EXPECT_EQ(FileSize(), 8600u);

    sink.Write(Fill('d', 100).data(), 100);
    sink.Write(Fill('e', 10000).data(), 10000);
    EXPECT_EQ(FileSize(), 18700u);

    sink.Write("end", 3);
    EXPECT_EQ(sink.GetCurrentPos(), 18703);
    EXPECT_EQ(FileSize(), 18700u);
  }
  EXPECT_EQ(Content(), Fill('a', 100) + Fill('b', 8000) + Fill('c', 500) + Fill('d', 100) +
                           Fill('e', 10000) + "end");
}

// A file size limit that makes the system take part of a write without an error is POSIX's.
#ifndef _WIN32
TEST_F(FileSinkTest, BytesTheFileCannotTakeAreAFailureNotALoss) {
  // Room for 4096 bytes, as on a nearly full disk: the system takes what fits without an error.
  // The limit lasts for the whole process, so the sink runs in a child that reports by exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    try {
      CBufferedSeekableSink<CSysFile> sink(Create(), 8192);
      sink.Write(Fill('a', 8000).data(), 8000);
      sink.Flush();
      _exit(11);  // reported as written
    } catch (const sysfileExp& e) {
      const bool expected = e.Code() == 9 && port::EncodeOsString(e.Description().sv()) ==
                                                 "CSysFile::Write - error writing file\n"
                                                 "  sys error  = 27\n"
                                                 "  error desc = File too large";
      _exit(expected ? 0 : 12);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FileSize(), 4096u);
}
#endif

TEST_F(FileSinkTest, SizeAndSeekSeeThePendingBytes) {
  CBufferedSeekableSink<CSysFile> sink(Create(), 8192);
  sink.Write("hello", 5);
  EXPECT_EQ(sink.GetSize(), 5);
  sink.Write("!!", 2);
  sink.SeekFromBegin(0);
  sink.Write("J", 1);
  EXPECT_TRUE(sink.Flush());
  EXPECT_EQ(Content(), "Jello!!");
}

}  // namespace
}  // namespace Ruvo
