#include "ruvo/io/safe_save.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/io/testing/safe_save_testing.h"
#include "ruvo/port/error.h"

namespace Ruvo {
namespace {

using io_testing::CFaultFileSystem;
using SafeSaveTest = io_testing::SafeSaveTest;
using Log = io_testing::SafeSaveTest::Log;

TEST_F(SafeSaveTest, EveryFailureLeavesTheTargetAsItWasAndNothingElse) {
  // "access" stands for a file the user may not write (the administrator may write any).
  const struct {
    const char* op;
    uint32_t error;
    bool unnamed;
    bool replaces;
  } cases[] = {
      {"inspect", EACCES, true, true},      {"access", EACCES, true, true},
      {"access", EROFS, false, true},       {"open-unnamed", EROFS, true, false},
      {"create", EACCES, false, false},     {"permissions", EPERM, true, true},
      {"write", ENOSPC, true, false},       {"write", ENOSPC, false, true},
      {"sync", EIO, true, true},            {"sync", EIO, false, true},
      {"link", EIO, true, false},           {"link", EIO, true, true},
      {"close", EIO, true, false},          {"close", EIO, false, false},
      {"rename", EACCES, false, true},      {"rename", EBUSY, true, true},
  };
  for (const auto& c : cases) {
    if (c.unnamed && !HasUnnamedFiles()) continue;
    std::filesystem::remove("out.xls");
    if (c.replaces) WriteFile("out.xls", "old");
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

TEST_F(SafeSaveTest, FailuresAfterTheRenameOfAReplacementAreReportedAfterIt) {
  // The new file was flushed before the rename: it is whole under the name.
  for (const char* op : {"close", "sync-dir"}) {
    for (bool unnamed : {true, false}) {
      if (unnamed && !HasUnnamedFiles()) continue;
      WriteFile("out.xls", "old");
      CFaultFileSystem fs;
      if (!unnamed) fs.WithoutUnnamedFiles();
      fs.Fail(op, EIO);
      CSafeSave save(fs);
      EXPECT_EQ(Save(save, "out.xls", "new"), static_cast<uint32_t>(EIO)) << op;
      EXPECT_EQ(ReadFile("out.xls"), "new") << op;
      EXPECT_EQ(Names(), std::set<std::string>{"out.xls"}) << op;
    }
  }
}

TEST_F(SafeSaveTest, FailureToCleanUpChangesNothing) {
  fs_.Fail("clean", EACCES);
  CSafeSave save(fs_);
  EXPECT_EQ(Save(save, "out.xls", "new"), 0u);
  EXPECT_EQ(ReadFile("out.xls"), "new");
}

TEST_F(SafeSaveTest, DirectoryInTheWayOrMissingDirectory) {
  std::filesystem::create_directory("out.xls");
  CSafeSave save(fs_);
  EXPECT_EQ(save.Open(W("out.xls")), port::kErrorIsDirectory);
  EXPECT_EQ(save.Open(W("missing/out.xls")), port::kErrorNotFound);
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
}

TEST_F(SafeSaveTest, NamesUpToTheLimitOfTheFileSystem) {
  const std::string longest(255, 'n');
  for (bool unnamed : {true, false}) {
    if (unnamed && !HasUnnamedFiles()) continue;
    for (bool replaces : {false, true}) {
      std::filesystem::remove(longest);
      if (replaces) WriteFile(longest, "old");
      CFaultFileSystem fs;
      if (!unnamed) fs.WithoutUnnamedFiles();
      CSafeSave save(fs);
      EXPECT_EQ(Save(save, longest, "new"), 0u) << unnamed << replaces;
      EXPECT_EQ(ReadFile(longest), "new");
      EXPECT_EQ(Names(), std::set<std::string>{longest});
    }
  }
  // A name longer than a folder takes fails at once, before anything is written.
  CSafeSave save;
  EXPECT_EQ(save.Open(W(longest + "x")), port::kErrorNameTooLong);
  EXPECT_EQ(Names(), std::set<std::string>{longest});
}

#ifdef _WIN32
// Windows has no file that gets its name only once complete: the new file is made under a
// temporary name beside the target and renamed over it, flushed first when it replaces one.
TEST_F(SafeSaveTest, NewAndReplacedFilesTakeTheirNameByRenaming) {
  const struct {
    bool replaces;
    Log log;
  } cases[] = {
      {false,
       {"inspect out.xls !2", "clean out.xls", "open-unnamed . !50", "create out.xls.~*", "write",
        "rename out.xls.~* out.xls", "close"}},
      {true,
       {"inspect out.xls", "access out.xls", "clean out.xls", "open-unnamed . (private) !50",
        "create out.xls.~* (private)", "permissions", "write", "sync",
        "rename out.xls.~* out.xls", "close", "sync-dir ."}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("out.xls");
    if (c.replaces) WriteFile("out.xls", "the old and longer content");
    CFaultFileSystem fs;
    CSafeSave save(fs);
    EXPECT_EQ(Save(save, "out.xls", "new content"), 0u);
    EXPECT_EQ(fs.Log(), c.log) << c.replaces;
    EXPECT_EQ(ReadFile("out.xls"), "new content");
    EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
  }
}

// A read-only file is one its owner meant not to be written: it is not replaced, though the folder
// would allow it.
TEST_F(SafeSaveTest, AReadOnlyFileIsNotReplaced) {
  WriteFile("out.xls", "old");
  std::filesystem::permissions("out.xls", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  CSafeSave save(fs_);
  EXPECT_EQ(Save(save, "out.xls", "new"), port::kErrorAccessDenied);
  EXPECT_EQ(fs_.Log(), (Log{"inspect out.xls", "access out.xls !5"}));
  EXPECT_EQ(ReadFile("out.xls"), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
  std::filesystem::permissions("out.xls", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}
#endif

}  // namespace
}  // namespace Ruvo
