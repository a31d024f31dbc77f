// The file system's own sides of the safe save on POSIX: modes and the umask, a user who may not
// write a file, links, pipes and sockets, processes ended by signals and writers in other
// processes.
#include "ruvo/io/safe_save.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/io/testing/safe_save_testing.h"
#include "ruvo/port/interrupt_cleanup.h"
#include "ruvo/port/posix/file.h"
#include "ruvo/port/posix/testing/ordinary_user.h"

namespace Ruvo {
namespace {

using io_testing::CFaultFileSystem;
using Log = std::vector<std::string>;

class SafeSavePosixTest : public io_testing::SafeSaveTest {
 protected:
  void SetUp() override {
    io_testing::SafeSaveTest::SetUp();
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    io_testing::SafeSaveTest::TearDown();
  }
  static void WriteFile(const std::string& name, const std::string& content, mode_t mode) {
    io_testing::SafeSaveTest::WriteFile(name, content);
    chmod(name.c_str(), mode);
  }
  static mode_t ModeOf(const std::string& name) {
    struct stat st {};
    stat(name.c_str(), &st);
    return st.st_mode & 07777;
  }

  mode_t old_mask_ = 0;
};

// Notes the permissions each new file has when it is made.
class MadeWith : public CFaultFileSystem {
 public:
  uint32_t OpenUnnamed(std::u16string_view dir, port::NewFileAccess access,
                       port::FileHandle& handle) override {
    const uint32_t error = CFaultFileSystem::OpenUnnamed(dir, access, handle);
    return Note(error, handle);
  }
  uint32_t CreateTemporary(std::u16string_view path, port::NewFileAccess access,
                           port::FileHandle& handle) override {
    const uint32_t error = CFaultFileSystem::CreateTemporary(path, access, handle);
    return Note(error, handle);
  }
  std::vector<uint32_t> permissions;

 private:
  uint32_t Note(uint32_t error, port::FileHandle handle) {
    port::FileInfo info;
    if (error == 0 && port::FileInfoOf(handle, info) == 0)
      permissions.push_back(port::posix::ModeAndOwnerOf(info.permissions).mode);
    return error;
  }
};

// Ends the process outright when the new file is about to take the target's name: the moment a
// temporary file is most likely to be left behind.
class KilledBeforeRename : public CFaultFileSystem {
 public:
  uint32_t Rename(std::u16string_view, std::u16string_view) override {
    raise(SIGKILL);
    return 0;
  }
};

TEST_F(SafeSavePosixTest, NewAndReplacedFilesWithAndWithoutUnnamedFiles) {
  // A replacing file is made for its owner alone until it has the old file's permissions; it is
  // closed only once it has the name, so that its lock keeps the temporary name its own.
  const struct {
    bool unnamed;
    bool replaces;
    Log log;
  } cases[] = {
      {true, false,
       {"inspect out.xls !2", "clean out.xls", "open-unnamed .", "write", "link out.xls",
        "close"}},
      {true, true,
       {"inspect out.xls", "access out.xls", "clean out.xls", "open-unnamed . (private)",
        "permissions", "write", "sync", "link out.xls.~*", "rename out.xls.~* out.xls", "close",
        "sync-dir ."}},
      {false, false,
       {"inspect out.xls !2", "clean out.xls", "open-unnamed . !95", "create out.xls.~*", "write",
        "rename out.xls.~* out.xls", "close"}},
      {false, true,
       {"inspect out.xls", "access out.xls", "clean out.xls", "open-unnamed . (private) !95",
        "create out.xls.~* (private)", "permissions", "write", "sync",
        "rename out.xls.~* out.xls", "close", "sync-dir ."}},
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

TEST_F(SafeSavePosixTest, NameTakenMeanwhileIsReplacedAndTakenTemporaryNamesAreSkipped) {
  CSafeSave save(fs_);
  ASSERT_EQ(save.Open(W("out.xls")), 0u);
  ASSERT_EQ(save.Write("new", 3), 0u);
  WriteFile("out.xls", "made by another program", 0644);
  fs_.Fail("link", port::kErrorAlreadyExists, 2);  // the target, then one temporary name
  EXPECT_EQ(save.Commit(), 0u);
  EXPECT_EQ(fs_.Log(), (Log{"inspect out.xls !2", "clean out.xls", "open-unnamed .", "write",
                            "link out.xls !17", "sync", "link out.xls.~* !17", "link out.xls.~*",
                            "rename out.xls.~* out.xls", "close", "sync-dir ."}));
  EXPECT_EQ(ReadFile("out.xls"), "new");
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
}

TEST_F(SafeSavePosixTest, StreamWritesThroughTheSave) {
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

TEST_F(SafeSavePosixTest, ProcessEndedMidWayLeavesNothingBehind) {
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
      port::RemoveRegisteredFilesOnInterrupt();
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

TEST_F(SafeSavePosixTest, AReplacingFileIsReadableByNobodyElseBeforeItHasTheOldPermissions) {
  // The umask (022) would let everybody read a new file; the old one is for its owner and group.
  for (bool unnamed : {true, false}) {
    for (bool replaces : {true, false}) {
      std::filesystem::remove("out.xls");
      if (replaces) WriteFile("out.xls", "payroll", 0640);
      MadeWith fs;
      if (!unnamed) fs.WithoutUnnamedFiles();
      CSafeSave save(fs);
      EXPECT_EQ(Save(save, "out.xls", "new payroll"), 0u);
      // A new file is made as it ends up: it shows nobody more than the finished file will.
      EXPECT_EQ(fs.permissions, std::vector<uint32_t>{replaces ? 0600u : 0644u})
          << unnamed << replaces;
      EXPECT_EQ(ModeOf("out.xls"), replaces ? 0640u : 0644u);
    }
  }
}

TEST_F(SafeSavePosixTest, AFileTheUserMayNotWriteIsNotReplaced) {
  // The user's own file, made read-only: the directory would let the user replace it.
  WriteFile("out.xls", "old", 0444);
  const int result = port::testing::AsOrdinaryUser(root_, [] {
    CSafeSave save;
    const uint32_t error = Save(save, "out.xls", "new");
    return error == EACCES && ReadFile("out.xls") == "old" ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile("out.xls"), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
  // The administrator may write it, and does.
  if (geteuid() == 0) {
    CSafeSave save;
    EXPECT_EQ(Save(save, "out.xls", "new"), 0u);
    EXPECT_EQ(ReadFile("out.xls"), "new");
    EXPECT_EQ(ModeOf("out.xls"), 0444u);
  }
}

TEST_F(SafeSavePosixTest, ALinkStaysALinkAndTheFileItLeadsToIsReplacedWhereItIs) {
  std::filesystem::create_directory("real");
  std::filesystem::create_symlink("real/out.xls", "relative.xls");
  std::filesystem::create_symlink(Abs("real/out.xls"), "absolute.xls");
  std::filesystem::create_symlink("relative.xls", "chain.xls");
  std::filesystem::create_symlink("../real/out.xls", "real/up.xls");  // from the link's folder
  const std::set<std::string> names = {"absolute.xls", "chain.xls", "real", "relative.xls"};
  for (bool unnamed : {true, false}) {
    for (const char* link : {"relative.xls", "absolute.xls", "chain.xls", "real/up.xls"}) {
      WriteFile("real/out.xls", "old", 0640);
      CFaultFileSystem fs;
      if (!unnamed) fs.WithoutUnnamedFiles();
      CSafeSave save(fs);
      ASSERT_EQ(Save(save, link, std::string("through ") + link), 0u) << link;
      EXPECT_EQ(ReadFile("real/out.xls"), std::string("through ") + link);
      EXPECT_EQ(ModeOf("real/out.xls"), 0640u);
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
      EXPECT_EQ(Names(), names);
      std::set<std::string> in_real;
      for (const auto& e : std::filesystem::directory_iterator("real")) {
        in_real.insert(e.path().filename());
      }
      EXPECT_EQ(in_real, (std::set<std::string>{"out.xls", "up.xls"})) << link;
    }
  }
  // A link that leads nowhere yet: the file is made where it leads.
  std::filesystem::create_symlink("real/made.xls", "dangling.xls");
  CSafeSave save;
  EXPECT_EQ(Save(save, "dangling.xls", "made"), 0u);
  EXPECT_EQ(ReadFile("real/made.xls"), "made");
  EXPECT_TRUE(std::filesystem::is_symlink("dangling.xls"));
  // Links that go round in circles.
  std::filesystem::create_symlink("loop2.xls", "loop1.xls");
  std::filesystem::create_symlink("loop1.xls", "loop2.xls");
  EXPECT_EQ(save.Open(W("loop1.xls")), static_cast<uint32_t>(ELOOP));
}

TEST_F(SafeSavePosixTest, APipeOrASocketIsNeverReplaced) {
  ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string("out.sock").copy(address.sun_path, 8);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("out.fifo", "link.xls");
  const std::pair<const char*, port::FileKind> cases[] = {
      {"out.fifo", port::FileKind::kPipe},
      {"out.sock", port::FileKind::kSocket},
      {"link.xls", port::FileKind::kPipe},
  };
  for (const auto& [name, kind] : cases) {
    CSafeSave save(fs_);
    EXPECT_EQ(Save(save, name, "new"), port::kErrorNotSupported) << name;
    ASSERT_NE(save.Existing(), nullptr) << name;
    EXPECT_EQ(save.Existing()->kind, kind);
  }
  close(sock);
  EXPECT_EQ(std::filesystem::status("out.fifo").type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::filesystem::status("out.sock").type(), std::filesystem::file_type::socket);
  EXPECT_EQ(Names(), (std::set<std::string>{"link.xls", "out.fifo", "out.sock"}));
}

TEST_F(SafeSavePosixTest, TemporaryFilesOfKilledWritersAreRemovedByTheNextSave) {
  // Names like a temporary file's that are not one, or not a file: left alone.
  WriteFile("out.xls.~short", "", 0600);
  WriteFile("out.xls.~abcdefg1", "", 0600);
  WriteFile("other.xls.~abcdefgh", "", 0600);
  std::filesystem::create_directory("out.xls.~abcdefgh");
  const std::set<std::string> others = {"out.xls.~short", "out.xls.~abcdefg1",
                                        "other.xls.~abcdefgh", "out.xls.~abcdefgh"};
  for (bool unnamed : {true, false}) {
    WriteFile("out.xls", "old", 0600);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KilledBeforeRename fs;
      if (!unnamed) fs.WithoutUnnamedFiles();
      CSafeSave save(fs);
      (void)Save(save, "out.xls", "killed");
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << unnamed;
    ASSERT_EQ(Names().size(), others.size() + 2) << "no temporary file was left behind";

    CSafeSave save(fs_);
    EXPECT_EQ(Save(save, "out.xls", "new"), 0u);
    EXPECT_EQ(ReadFile("out.xls"), "new");
    std::set<std::string> expected = others;
    expected.insert("out.xls");
    EXPECT_EQ(Names(), expected) << unnamed;
  }
}

TEST_F(SafeSavePosixTest, TheTemporaryFileOfALiveWriterIsKept) {
  for (bool unnamed : {true, false}) {
    WriteFile("out.xls", "old", 0600);
    CFaultFileSystem slow;
    if (!unnamed) slow.WithoutUnnamedFiles();
    CSafeSave first(slow);
    ASSERT_EQ(first.Open(W("out.xls")), 0u);
    ASSERT_EQ(first.Write("first", 5), 0u);
    // Another save of the same file meanwhile, in this process and in another.
    CSafeSave second;
    EXPECT_EQ(Save(second, "out.xls", "second"), 0u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CSafeSave third;
      _exit(Save(third, "out.xls", "third") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile("out.xls"), "third");
    EXPECT_EQ(first.Commit(), 0u) << unnamed;
    EXPECT_EQ(ReadFile("out.xls"), "first");
    EXPECT_EQ(Names(), std::set<std::string>{"out.xls"});
  }
}

}  // namespace
}  // namespace Ruvo
