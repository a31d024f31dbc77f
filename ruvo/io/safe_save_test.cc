#include "ruvo/io/safe_save.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/io/testing/temp_dir.h"
#include "ruvo/port/signal_cleanup.h"

namespace Ruvo {
namespace {

using io_testing::CFaultFileSystem;
using Log = std::vector<std::string>;

class SafeSaveTest : public io_testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    TempDirTest::TearDown();
  }
  static void WriteFile(const std::string& name, const std::string& content, mode_t mode) {
    std::ofstream(name, std::ios::binary) << content;
    chmod(name.c_str(), mode);
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t ModeOf(const std::string& name) {
    struct stat st {};
    stat(name.c_str(), &st);
    return st.st_mode & 07777;
  }
  static std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.insert(e.path().filename());
    }
    return names;
  }
  // One whole save of content into name; the error of the step that failed, 0 when none did.
  static uint32_t Save(CSafeSave& save, const std::string& name, const std::string& content) {
    if (uint32_t error = save.Open(W(name))) return error;
    if (uint32_t error = save.Write(content.data(), static_cast<uint32_t>(content.size()))) {
      return error;
    }
    return save.Commit();
  }

  CFaultFileSystem fs_;
  mode_t old_mask_ = 0;
};

TEST_F(SafeSaveTest, NewAndReplacedFilesWithAndWithoutUnnamedFiles) {
  const struct {
    bool unnamed;
    bool replaces;
    Log log;
  } cases[] = {
      {true, false, {"inspect out.xls !2", "open-unnamed .", "write", "link out.xls", "close"}},
      {true, true, {"inspect out.xls", "open-unnamed .", "permissions", "write", "sync",
                    "link out.xls.~*", "close", "rename out.xls.~* out.xls", "sync-dir ."}},
      {false, false, {"inspect out.xls !2", "open-unnamed . !95", "create out.xls.~*", "write",
                      "close", "rename out.xls.~* out.xls"}},
      {false, true, {"inspect out.xls", "open-unnamed . !95", "create out.xls.~*", "permissions",
                     "write", "sync", "close", "rename out.xls.~* out.xls", "sync-dir ."}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("out.xls");
    if (c.replaces) WriteFile("out.xls", "the old and longer content", 0604);
    CFaultFileSystem fs;
    if (!c.unnamed) fs.WithoutUnnamedFiles();
    CSafeSave save(fs);
    EXPECT_EQ(Save(save, "out.xls", "new content"), 0u);
    EXPECT_EQ(fs.Log(), c.log) << c.unnamed << c.replaces;
    EXPECT_EQ(ReadFile("out.xls"), "new content");
    // A replaced file keeps its bits; a new one has 0666 less the umask.
    EXPECT_EQ(ModeOf("out.xls"), c.replaces ? 0604u : 0644u);
    EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
  }
}

TEST_F(SafeSaveTest, EveryFailureLeavesTheTargetAsItWasAndNothingElse) {
  const struct {
    const char* op;
    uint32_t error;
    bool unnamed;
    bool replaces;
  } cases[] = {
      {"inspect", EACCES, true, true},      {"open-unnamed", EROFS, true, false},
      {"create", EACCES, false, false},     {"permissions", EPERM, true, true},
      {"write", ENOSPC, true, false},       {"write", ENOSPC, false, true},
      {"sync", EIO, true, true},            {"sync", EIO, false, true},
      {"link", EIO, true, false},           {"link", EIO, true, true},
      {"close", EIO, true, false},          {"close", EIO, true, true},
      {"close", EIO, false, false},         {"rename", EACCES, false, true},
      {"rename", EBUSY, true, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("out.xls");
    if (c.replaces) WriteFile("out.xls", "old", 0600);
    CFaultFileSystem fs;
    if (!c.unnamed) fs.WithoutUnnamedFiles();
    fs.Fail(c.op, c.error);
    const std::string which = std::string(c.op) + " " + std::to_string(c.unnamed) +
                              std::to_string(c.replaces);
    {
      CSafeSave save(fs);  // abandoned when it goes, unless committed
      EXPECT_EQ(Save(save, "out.xls", "new"), c.error) << which;
    }
    if (c.replaces) {
      EXPECT_EQ(ReadFile("out.xls"), "old") << which;
      EXPECT_EQ(Names(), std::set<std::string>{"out.xls"}) << which;
    } else {
      EXPECT_EQ(Names(), std::set<std::string>{}) << which;
    }
  }
}

TEST_F(SafeSaveTest, FailedDirectoryFlushIsReportedAfterTheReplacement) {
  WriteFile("out.xls", "old", 0600);
  fs_.Fail("sync-dir", EIO);
  CSafeSave save(fs_);
  EXPECT_EQ(Save(save, "out.xls", "new"), static_cast<uint32_t>(EIO));
  EXPECT_EQ(ReadFile("out.xls"), "new");
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
}

TEST_F(SafeSaveTest, DirectoryInTheWayOrMissingDirectory) {
  std::filesystem::create_directory("out.xls");
  CSafeSave save(fs_);
  EXPECT_EQ(save.Open(W("out.xls")), port::kErrorIsDirectory);
  EXPECT_EQ(save.Open(W("missing/out.xls")), port::kErrorNotFound);
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
}

TEST_F(SafeSaveTest, NameTakenMeanwhileIsReplacedAndTakenTemporaryNamesAreSkipped) {
  CSafeSave save(fs_);
  ASSERT_EQ(save.Open(W("out.xls")), 0u);
  ASSERT_EQ(save.Write("new", 3), 0u);
  WriteFile("out.xls", "made by another program", 0644);
  fs_.Fail("link", port::kErrorAlreadyExists, 2);  // the target, then one temporary name
  EXPECT_EQ(save.Commit(), 0u);
  EXPECT_EQ(fs_.Log(), (Log{"inspect out.xls !2", "open-unnamed .", "write", "link out.xls !17",
                            "sync", "link out.xls.~* !17", "link out.xls.~*", "close",
                            "rename out.xls.~* out.xls", "sync-dir ."}));
  EXPECT_EQ(ReadFile("out.xls"), "new");
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
}

TEST_F(SafeSaveTest, NamesUpToTheLimitOfTheFileSystem) {
  const std::string longest(255, 'n');
  for (bool unnamed : {true, false}) {
    for (bool replaces : {false, true}) {
      std::filesystem::remove(longest);
      if (replaces) WriteFile(longest, "old", 0644);
      CFaultFileSystem fs;
      if (!unnamed) fs.WithoutUnnamedFiles();
      CSafeSave save(fs);
      EXPECT_EQ(Save(save, longest, "new"), 0u) << unnamed << replaces;
      EXPECT_EQ(ReadFile(longest), "new");
      EXPECT_EQ(Names(), std::set<std::string>{longest});
    }
  }
  CSafeSave save;
  EXPECT_EQ(save.Open(W(longest + "x")), static_cast<uint32_t>(ENAMETOOLONG));
}

TEST_F(SafeSaveTest, StreamWritesThroughTheSave) {
  WriteFile("out.xls", "old", 0600);
  CSafeSave save(fs_);
  ASSERT_EQ(save.Open(W("out.xls")), 0u);
  std::FILE* stream = nullptr;
  ASSERT_EQ(save.OpenStream(stream), 0u);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  EXPECT_EQ(std::fwrite("sheet", 1, 5, stream), 5u);
  fs_.Fail("write", ENOSPC, 1);
  errno = 0;
  EXPECT_EQ(std::fwrite("lost", 1, 4, stream), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(save.Commit(), 0u);
  EXPECT_EQ(ReadFile("out.xls"), "sheet");
}

TEST_F(SafeSaveTest, ProcessEndedMidWayLeavesNothingBehind) {
  // Killed outright, an unnamed file vanishes by itself; a temporary name is removed by the
  // signal cleanup when the program installed it.
  const struct {
    bool unnamed;
    int sig;
  } cases[] = {{true, SIGKILL}, {false, SIGTERM}, {false, SIGINT}};
  for (const auto& c : cases) {
    WriteFile("out.xls", "old", 0600);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      port::RemoveRegisteredFilesOnSignals();
      CFaultFileSystem fs;
      if (!c.unnamed) fs.WithoutUnnamedFiles();
      CSafeSave save(fs);
      if (save.Open(W("out.xls")) != 0 || save.Write("partial", 7) != 0) _exit(1);
      if (Names().size() != (c.unnamed ? 1u : 2u)) _exit(2);
      raise(c.sig);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(ReadFile("out.xls"), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"out.xls"}) << c.sig;
  }
}

}  // namespace
}  // namespace Ruvo
