// The POSIX side of the file calls: error numbers, descriptors, signals, modes and owners, pipes,
// links and the name length limit.
#include "ruvo/port/posix/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

using posix::ModeAndOwnerOf;
using testing::ReadBytes;
using testing::WriteBytes;

bool IsCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

bool IsPending(int sig) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, sig) == 1;
}

bool IsBlocked(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

mode_t ModeOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return st.st_mode & 0777;
}

// A fresh directory per test; names inside it are given as bytes (for the C library) and as
// UTF-16 (for the layer).
class PosixFileTest : public ::testing::Test {
 protected:
  std::string Bytes(const std::string& name) const { return dir_ + "/" + name; }
  std::u16string Path(const std::string& name) const { return DecodeOsString(Bytes(name)); }

  testing::TempDir temp_{"ruvo-file-"};
  std::string dir_ = temp_.path().native();
};

TEST_F(PosixFileTest, DescriptorsAndTheirErrorNumbers) {
  FileHandle h;
  WriteBytes(Bytes("in.csv"), "a,b\r\n");
  ASSERT_EQ(FileOpen(Path("in.csv"), kFileAccessRead, kFileOpenExisting, kFileShareRead,
                     kFileAttributeNormal, kFileFlagSequentialScan, h),
            0u);
  EXPECT_TRUE(IsCloseOnExec(static_cast<int>(h)));
  uint32_t done;
  char buffer[8];
  EXPECT_EQ(FileWrite(h, "x", 1, done), static_cast<uint32_t>(EBADF));
  int64_t pos;
  EXPECT_EQ(FileSeek(h, -1, SeekMethod::kBegin, pos), static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), static_cast<uint32_t>(EBADF));
  FileInfo info;
  EXPECT_EQ(FileInfoOf(h, info), static_cast<uint32_t>(EBADF));
  EXPECT_EQ(FlushDirectory(Path("in.csv")), static_cast<uint32_t>(ENOTDIR));
}

TEST_F(PosixFileTest, NewFilesGetTheUsualModeBeforeTheUmask) {
  const mode_t old_mask = umask(027);
  FileHandle h;
  for (uint32_t disposition : {kFileCreateNew, kFileCreateAlways, kFileOpenAlways}) {
    const std::string name = "new" + std::to_string(disposition);
    ASSERT_EQ(FileOpen(Path(name), kFileAccessWrite, disposition, 0, 0, 0, h), 0u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_EQ(ModeOf(Bytes(name)), 0640u) << name;
  }
  // An unnamed file: for its owner alone, or as usual, and close-on-exec.
  ASSERT_EQ(FileCreateUnnamed(DecodeOsString(dir_), NewFileAccess::kOwnerOnly, h), 0u);
  FileInfo info;
  ASSERT_EQ(FileInfoOf(h, info), 0u);
  EXPECT_EQ(ModeAndOwnerOf(info.permissions).mode, 0600u);
  EXPECT_EQ(FileClose(h), 0u);
  ASSERT_EQ(FileCreateUnnamed(DecodeOsString(dir_), NewFileAccess::kUsual, h), 0u);
  EXPECT_TRUE(IsCloseOnExec(static_cast<int>(h)));
  ASSERT_EQ(FileAssignName(h, Path("named")), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(ModeOf(Bytes("named")), 0640u);
  // Temporary files likewise.
  ASSERT_EQ(FileCreateTemporary(Path("private"), NewFileAccess::kOwnerOnly, h), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  ASSERT_EQ(FileCreateTemporary(Path("usual"), NewFileAccess::kUsual, h), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  umask(old_mask);
  EXPECT_EQ(ModeOf(Bytes("private")), 0600u);
  EXPECT_EQ(ModeOf(Bytes("usual")), 0640u);
}

// A pipe as a pair of layer handles, closed at the end of the test.
struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) read_end = fds[0], write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(PosixFilePipe, WriteWithoutReaderIsAnErrorAndLeavesSignalsAlone) {
  for (bool blocked_by_caller : {false, true}) {
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    close(p.read_end);
    p.read_end = -1;

    sigset_t pipe_only, old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(blocked_by_caller ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, &old_mask);

    uint32_t done = 7;
    errno = 0;
    EXPECT_EQ(FileWrite(p.write_end, "data", 4, done), kErrorBrokenPipe);
    EXPECT_EQ(done, 0u);
    // The signal the write raised has been taken; the caller's mask and the process-wide
    // disposition are as before.
    EXPECT_FALSE(IsPending(SIGPIPE));
    EXPECT_EQ(IsBlocked(SIGPIPE), blocked_by_caller);
    EXPECT_FALSE(IsBlocked(SIGXFSZ));
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    // Flushing a pipe has nothing to do and succeeds.
    EXPECT_EQ(FileFlush(p.write_end), 0u);

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
}

// POSIX tells all of a pipe: both ends are one file, with a mode, an owner and a time of change,
// and its size is 0 whatever it holds.
TEST(PosixFilePipe, InfoOfAPipeTellsItsIdentityAndNoSize) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  ASSERT_EQ(write(p.write_end, "abc", 3), 3);
  FileInfo read_end, write_end;
  ASSERT_EQ(FileInfoOf(p.read_end, read_end), 0u);
  ASSERT_EQ(FileInfoOf(p.write_end, write_end), 0u);
  EXPECT_EQ(read_end.kind, FileKind::kPipe);
  EXPECT_TRUE(SameFile(read_end, write_end));
  EXPECT_NE(read_end.file_id, 0u);
  EXPECT_EQ(read_end.size, 0);
  EXPECT_GT(read_end.modified, 0);
  EXPECT_EQ(ModeAndOwnerOf(read_end.permissions).owner, geteuid());
}

TEST(PosixFilePipe, GuardKeepsStdioWriterAlive) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  close(p.read_end);
  p.read_end = -1;
  std::FILE* out = fdopen(p.write_end, "wb");
  ASSERT_NE(out, nullptr);
  p.write_end = -1;
  int error = 0;
  {
    WriteFailureGuard guard;
    EXPECT_TRUE(IsBlocked(SIGPIPE));
    EXPECT_TRUE(IsBlocked(SIGXFSZ));
    std::fputs("row\n", out);
    EXPECT_NE(std::fflush(out), 0);
    error = errno;
    EXPECT_TRUE(IsPending(SIGPIPE));
    errno = error;
  }
  EXPECT_EQ(errno, error);
  EXPECT_EQ(error, EPIPE);
  EXPECT_FALSE(IsPending(SIGPIPE));
  EXPECT_FALSE(IsBlocked(SIGPIPE));
  EXPECT_FALSE(IsBlocked(SIGXFSZ));
  std::fclose(out);
}

TEST(PosixFilePipe, WritesWithinHeldGuardsFailAndLeaveNothingBehind) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  close(p.read_end);
  p.read_end = -1;
  uint32_t done = 7;
  {
    WriteFailureGuard outer;
    {
      WriteFailureGuard inner;
      EXPECT_EQ(FileWrite(p.write_end, "data", 4, done), kErrorBrokenPipe);
    }
    // The inner guard's end does not unblock what the outer one still guards.
    EXPECT_TRUE(IsBlocked(SIGPIPE));
    EXPECT_EQ(FileWrite(p.write_end, "more", 4, done), kErrorBrokenPipe);
    EXPECT_EQ(done, 0u);
  }
  EXPECT_FALSE(IsPending(SIGPIPE));
  EXPECT_FALSE(IsBlocked(SIGPIPE));
  EXPECT_FALSE(IsBlocked(SIGXFSZ));
}

TEST(PosixFilePipe, GuardLeavesSomeoneElsesPendingSignal) {
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  pthread_kill(pthread_self(), SIGPIPE);
  { WriteFailureGuard guard; }
  EXPECT_TRUE(IsPending(SIGPIPE));
  EXPECT_TRUE(IsBlocked(SIGPIPE));
  const timespec no_wait{};
  EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &no_wait), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

void IgnoreSignal(int) {}

TEST(PosixFilePipe, ReadIsResumedAfterAnInterruption) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  // A handler installed without SA_RESTART makes a blocked read fail with EINTR.
  struct sigaction action {}, old_action;
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);

  const pthread_t reader = pthread_self();
  std::atomic<bool> done_reading{false};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)!write(p.write_end, "x", 1);
    while (!done_reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  char c = 0;
  uint32_t done = 0;
  EXPECT_EQ(FileRead(p.read_end, &c, 1, done), 0u);
  done_reading = true;
  writer.join();
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(c, 'x');
  sigaction(SIGUSR1, &old_action, nullptr);
}

TEST_F(PosixFileTest, WriteOverTheSizeLimitIsAnError) {
  // The limit is set in a child so that it does not stay on the test process; the child dies of
  // SIGXFSZ if the write lets the signal through.
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("limited"), kFileAccessWrite, kFileCreateNew, 0, 0, 0, h), 0u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    static char block[1500];
    uint32_t done = 0;
    // The system takes the bytes up to the limit without an error; the write goes on and then
    // reports why the rest could not be written.
    if (FileWrite(h, block, sizeof block, done) != static_cast<uint32_t>(EFBIG)) _exit(11);
    if (done != 1000) _exit(12);
    if (IsPending(SIGXFSZ) || IsBlocked(SIGXFSZ)) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int64_t size = 0;
  EXPECT_EQ(FileSize(h, size), 0u);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(FileClose(h), 0u);
}

TEST_F(PosixFileTest, TempPathBesideTargetFitsTheNameLimit) {
  // 254 bytes, two of three-byte characters near the end.
  const std::string long_name = std::string(240, 'n') + "\xe6\x95\xb0\xe6\x8d\xae.xls";
  struct Case {
    std::string target;
    std::string expected_start;  // eight random letters follow
  };
  const Case cases[] = {
      {"/out.xls", "/out.xls.~"},
      // Cut to 245 bytes, and not inside the three bytes of a character.
      {Bytes(long_name), Bytes(std::string(240, 'n') + "\xe6\x95\xb0.~")},
  };
  for (const Case& c : cases) {
    std::u16string temp;
    ASSERT_EQ(TempPathBeside(DecodeOsString(c.target), temp), 0u);
    const std::string bytes = EncodeOsString(temp);
    EXPECT_EQ(bytes.substr(0, c.expected_start.size()), c.expected_start);
    ASSERT_EQ(bytes.size(), c.expected_start.size() + 8) << bytes;
    for (char letter : bytes.substr(c.expected_start.size())) EXPECT_TRUE(std::isalpha(letter));
  }
}

TEST_F(PosixFileTest, AbandonedTemporariesAreOnlyRegularFiles) {
  ASSERT_EQ(symlink("out.xls", Bytes("out.xls.~linkxxxx").c_str()), 0);
  ASSERT_EQ(mkfifo(Bytes("out.xls.~fifoxxxx").c_str(), 0600), 0);
  WriteBytes(Bytes("out.xls"), "target");
  EXPECT_EQ(RemoveAbandonedTemporaries(Path("out.xls")), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(Bytes("out.xls.~linkxxxx")));
  EXPECT_TRUE(std::filesystem::is_fifo(Bytes("out.xls.~fifoxxxx")));
  EXPECT_EQ(ReadBytes(Bytes("out.xls")), "target");
}

TEST_F(PosixFileTest, WriteAccessIsDecidedForTheCallingUser) {
  WriteBytes(Bytes("writable"), "x");
  WriteBytes(Bytes("read-only"), "x");
  chmod(Bytes("writable").c_str(), 0644);
  chmod(Bytes("read-only").c_str(), 0444);
  // The administrator may write any file; anyone else not a read-only one, even the owner.
  const bool root = geteuid() == 0;
  EXPECT_EQ(FileCheckWriteAccess(Path("read-only")), root ? 0u : kErrorAccessDenied);
  if (!root) return;
  // The administrator's own check, made by the unprivileged user "nobody" as owner of both.
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chown(Bytes("writable").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(Bytes("read-only").c_str(), kNobody, kNobody), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(FileCheckWriteAccess(Path("writable")) == 0 &&
                  FileCheckWriteAccess(Path("read-only")) == kErrorAccessDenied
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PosixFileTest, InfoTellsModeOwnerTimeAndSpecialFiles) {
  WriteBytes(Bytes("data"), "12345");
  chmod(Bytes("data").c_str(), 0640);
  ASSERT_EQ(mkfifo(Bytes("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(Bytes("data").c_str(), Bytes("soft").c_str()), 0);
  FileInfo data, other;
  ASSERT_EQ(FileInfoAt(Path("data"), data), 0u);
  EXPECT_EQ(ModeAndOwnerOf(data.permissions).mode, 0640u);
  EXPECT_EQ(ModeAndOwnerOf(data.permissions).owner, geteuid());
  EXPECT_EQ(ModeAndOwnerOf(data.permissions).group, getegid());
  struct stat st {};
  ASSERT_EQ(stat(Bytes("data").c_str(), &st), 0);
  EXPECT_EQ(data.modified, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  EXPECT_EQ(data.file_id, st.st_ino);
  // A link is followed.
  ASSERT_EQ(FileInfoAt(Path("soft"), other), 0u);
  EXPECT_TRUE(SameFile(other, data));
  ASSERT_EQ(FileInfoAt(Path("fifo"), other), 0u);
  EXPECT_EQ(other.kind, FileKind::kPipe);
  EXPECT_FALSE(SameFile(other, data));
  ASSERT_EQ(FileInfoAt(u"/dev/null", other), 0u);
  EXPECT_EQ(other.kind, FileKind::kCharacterDevice);
}

TEST_F(PosixFileTest, OpeningAPipeNeverWaitsForTheOtherEnd) {
  ASSERT_EQ(mkfifo(Bytes("fifo").c_str(), 0600), 0);
  FileHandle h;
  // Nobody writes: the open returns at once, and the pipe reads as ended.
  ASSERT_EQ(FileOpen(Path("fifo"), kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0, h),
            0u);
  char c;
  uint32_t done = 9;
  EXPECT_EQ(FileRead(h, &c, 1, done), 0u);
  EXPECT_EQ(done, 0u);
  // Once a writer is there, a read waits for its bytes as usual instead of failing at once.
  const int write_end = open(Bytes("fifo").c_str(), O_WRONLY);
  ASSERT_GE(write_end, 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(write_end, "w", 1), 1);
  });
  EXPECT_EQ(FileRead(h, &c, 1, done), 0u);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(c, 'w');
  writer.join();
  close(write_end);
  EXPECT_EQ(FileClose(h), 0u);
  // Nobody reads: opening for writing fails instead of waiting.
  EXPECT_EQ(FileOpen(Path("fifo"), kFileAccessWrite, kFileOpenExisting, 0, 0, 0, h),
            static_cast<uint32_t>(ENXIO));
}

TEST_F(PosixFileTest, ModeOwnerAndGroupCopiedFromAnotherFile) {
  WriteBytes(Bytes("old"), "x");
  const mode_t old_mask = umask(022);
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("new"), kFileAccessWrite, kFileCreateNew, 0, 0, 0, h), 0u);
  umask(old_mask);
  for (mode_t mode : {0600, 0751, 0444, 0644}) {
    ASSERT_EQ(chmod(Bytes("old").c_str(), mode), 0);
    FileInfo like;
    ASSERT_EQ(FileInfoAt(Path("old"), like), 0u);
    EXPECT_EQ(FileCopyPermissions(h, Path("old"), like), 0u);
    EXPECT_EQ(ModeOf(Bytes("new")), mode);
  }
  // The owner and group go along where the caller may give them away (the administrator may);
  // elsewhere they stay, and only the bits are copied.
  FileInfo like;
  like.permissions = posix::MakePermissions(0640, 4321, 4322);
  EXPECT_EQ(FileCopyPermissions(h, Path("old"), like), 0u);
  struct stat st {};
  ASSERT_EQ(stat(Bytes("new").c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  } else {
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FileClose(h), 0u);
}

TEST(PosixFunctionStream, TheWritersErrorNumberIsTheFunctions) {
  const StreamWriteFunction write = [](void*, const void*, size_t) {
    return static_cast<uint32_t>(ENOSPC);
  };
  std::FILE* stream = OpenFunctionStream(nullptr, write);
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  errno = 0;
  EXPECT_LT(std::fwrite("more", 1, 4, stream), 4u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(std::fclose(stream), 0);
}

}  // namespace
}  // namespace Ruvo::port
