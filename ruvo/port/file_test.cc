#include "ruvo/port/file.h"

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
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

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
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvo-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Bytes(const std::string& name) const { return dir_ + "/" + name; }
  std::u16string Path(const std::string& name) const { return DecodeOsString(Bytes(name)); }

  std::string dir_;
};

TEST_F(FileTest, DispositionsCreateOpenAndTruncate) {
  FileHandle h = 123;
  EXPECT_EQ(FileOpen(Path("missing"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ,
                     FILE_ATTRIBUTE_NORMAL, 0, h),
            static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(h, kInvalidFileHandle);
  EXPECT_EQ(FileOpen(Path("missing"), GENERIC_WRITE, TRUNCATE_EXISTING, 0, 0, 0, h),
            static_cast<uint32_t>(ENOENT));

  WriteAll(Bytes("old"), "previous content");
  EXPECT_EQ(FileOpen(Path("old"), GENERIC_WRITE, CREATE_NEW, 0, 0, 0, h), kErrorAlreadyExists);
  EXPECT_EQ(h, kInvalidFileHandle);
  EXPECT_EQ(ReadAll(Bytes("old")), "previous content");

  // Each case opens an existing file "old" (reset first) and writes "new".
  struct Case {
    uint32_t disposition;
    const char* after;
  };
  for (const Case& c : {Case{CREATE_ALWAYS, "new"}, Case{TRUNCATE_EXISTING, "new"},
                        Case{OPEN_EXISTING, "newvious content"},
                        Case{OPEN_ALWAYS, "newvious content"}}) {
    WriteAll(Bytes("old"), "previous content");
    ASSERT_EQ(FileOpen(Path("old"), GENERIC_READ | GENERIC_WRITE, c.disposition, 0, 0, 0, h), 0u);
    uint32_t done = 0;
    EXPECT_EQ(FileWrite(h, "new", 3, done), 0u);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_EQ(ReadAll(Bytes("old")), c.after) << c.disposition;
  }

  // Missing files are created by the creating dispositions only, with 0666 before the umask.
  const mode_t old_mask = umask(027);
  for (uint32_t disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    const std::string name = "new" + std::to_string(disposition);
    ASSERT_EQ(FileOpen(Path(name), GENERIC_WRITE, disposition, 0, 0, 0, h), 0u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_EQ(ModeOf(Bytes(name)), 0640u) << name;
  }
  umask(old_mask);

  EXPECT_EQ(FileOpen(Path("old"), GENERIC_READ, 0, 0, 0, 0, h), static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(FileOpen(Path("old"), GENERIC_READ, 6, 0, 0, 0, h), static_cast<uint32_t>(EINVAL));
  // Truncating needs write access, as on Windows; the file is left alone.
  WriteAll(Bytes("old"), "keep");
  EXPECT_EQ(FileOpen(Path("old"), GENERIC_READ, TRUNCATE_EXISTING, 0, 0, 0, h),
            static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(ReadAll(Bytes("old")), "keep");
  // A NUL inside the name must not open the file named by the part before it.
  EXPECT_EQ(FileOpen(Path("old") + u'\0' + u"x", GENERIC_READ, OPEN_EXISTING, 0, 0, 0, h),
            static_cast<uint32_t>(EINVAL));
}

TEST_F(FileTest, DirectoryIsRefused) {
  for (uint32_t access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
    for (uint32_t disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
      FileHandle h = 0;
      EXPECT_EQ(FileOpen(DecodeOsString(dir_), access, disposition, FILE_SHARE_READ,
                         FILE_ATTRIBUTE_NORMAL, FILE_FLAG_SEQUENTIAL_SCAN, h),
                static_cast<uint32_t>(EISDIR))
          << access << " " << disposition;
      EXPECT_EQ(h, kInvalidFileHandle);
    }
  }
}

TEST_F(FileTest, ReadsWithSequentialHintAndStopsAtEnd) {
  WriteAll(Bytes("in.csv"), "a,b\r\n");
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("in.csv"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ,
                     FILE_ATTRIBUTE_NORMAL, FILE_FLAG_SEQUENTIAL_SCAN, h),
            0u);
  EXPECT_TRUE(IsCloseOnExec(static_cast<int>(h)));
  char buffer[16];
  uint32_t done = 99;
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "a,b\r\n");
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(done, 0u);
  // The handle was opened for reading only.
  EXPECT_EQ(FileWrite(h, "x", 1, done), static_cast<uint32_t>(EBADF));
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), static_cast<uint32_t>(EBADF));
  EXPECT_EQ(FileClose(kInvalidFileHandle), 0u);
}

TEST_F(FileTest, SparseFilePastFourGiBHasExactSizeAndPositions) {
  constexpr int64_t k5GiB = int64_t{5} << 30;
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("big"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0, 0, 0, h), 0u);
  int64_t pos = -1;
  ASSERT_EQ(FileSeek(h, k5GiB + 3, SeekMethod::kBegin, pos), 0u);
  EXPECT_EQ(pos, k5GiB + 3);
  uint32_t done;
  ASSERT_EQ(FileWrite(h, "z", 1, done), 0u);
  int64_t size = -1;
  EXPECT_EQ(FileSize(h, size), 0u);
  EXPECT_EQ(size, k5GiB + 4);
  EXPECT_EQ(FilePosition(h, pos), 0u);
  EXPECT_EQ(pos, k5GiB + 4);

  EXPECT_EQ(FileSeek(h, -1, SeekMethod::kEnd, pos), 0u);
  EXPECT_EQ(pos, k5GiB + 3);
  char c = 0;
  EXPECT_EQ(FileRead(h, &c, 1, done), 0u);
  EXPECT_EQ(c, 'z');
  // Crossing 4 GiB backwards from the current position: the high half must follow.
  EXPECT_EQ(FileSeek(h, -(int64_t{2} << 30), SeekMethod::kCurrent, pos), 0u);
  EXPECT_EQ(pos, (int64_t{3} << 30) + 4);
  EXPECT_EQ(FileSeek(h, int64_t{0xFFFFFFFF}, SeekMethod::kBegin, pos), 0u);
  EXPECT_EQ(pos, int64_t{0xFFFFFFFF});

  // Before the start fails and the position stays.
  EXPECT_EQ(FileSeek(h, -k5GiB - 5, SeekMethod::kEnd, pos), static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(FilePosition(h, pos), 0u);
  EXPECT_EQ(pos, int64_t{0xFFFFFFFF});

  EXPECT_EQ(FileFlush(h), 0u);
  EXPECT_EQ(FileClose(h), 0u);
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

TEST(FilePipe, WriteWithoutReaderIsAnErrorAndLeavesSignalsAlone) {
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
    EXPECT_EQ(FileWrite(p.write_end, "data", 4, done), static_cast<uint32_t>(EPIPE));
    EXPECT_EQ(kErrorBrokenPipe, static_cast<uint32_t>(EPIPE));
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

TEST(FilePipe, GuardKeepsStdioWriterAlive) {
  Pipe p;
  ASSERT_GE(p.read_end, 0);
  close(p.read_end);
  p.read_end = -1;
  std::FILE* out = fdopen(p.write_end, "wb");
  ASSERT_NE(out, nullptr);
  p.write_end = -1;
  int error = 0;
  {
    WriteSignalGuard guard;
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

TEST(FilePipe, GuardLeavesSomeoneElsesPendingSignal) {
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  pthread_kill(pthread_self(), SIGPIPE);
  { WriteSignalGuard guard; }
  EXPECT_TRUE(IsPending(SIGPIPE));
  EXPECT_TRUE(IsBlocked(SIGPIPE));
  const timespec no_wait{};
  EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &no_wait), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

void IgnoreSignal(int) {}

TEST(FilePipe, ReadIsResumedAfterAnInterruption) {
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

TEST_F(FileTest, WriteOverTheSizeLimitIsAnError) {
  // The limit is set in a child so that it does not stay on the test process; the child dies of
  // SIGXFSZ if the write lets the signal through.
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("limited"), GENERIC_WRITE, CREATE_NEW, 0, 0, 0, h), 0u);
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

TEST_F(FileTest, UnnamedFileIsInvisibleUntilLinked) {
  const mode_t old_mask = umask(027);
  FileHandle h;
  ASSERT_EQ(FileOpenUnnamed(DecodeOsString(dir_), NewFileAccess::kOwnerOnly, h), 0u);
  FileInfo info;
  ASSERT_EQ(FileInfoOf(h, info), 0u);
  EXPECT_EQ(info.permissions, 0600u);
  EXPECT_EQ(FileClose(h), 0u);
  ASSERT_EQ(FileOpenUnnamed(DecodeOsString(dir_), NewFileAccess::kUsual, h), 0u);
  umask(old_mask);
  EXPECT_TRUE(IsCloseOnExec(static_cast<int>(h)));
  uint32_t done = 0;
  ASSERT_EQ(FileWrite(h, "sheet", 5, done), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  WriteAll(Bytes("taken"), "keep");
  EXPECT_EQ(FileLink(h, Path("taken")), kErrorAlreadyExists);
  EXPECT_EQ(ReadAll(Bytes("taken")), "keep");
  ASSERT_EQ(FileLink(h, Path("out.xls")), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(ReadAll(Bytes("out.xls")), "sheet");
  EXPECT_EQ(ModeOf(Bytes("out.xls")), 0640u);

  EXPECT_EQ(FileOpenUnnamed(Path("missing"), NewFileAccess::kUsual, h),
            static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(h, kInvalidFileHandle);
}

TEST_F(FileTest, TempPathBesideTargetFitsTheNameLimit) {
  // 254 bytes, two of three-byte characters near the end.
  const std::string long_name = std::string(240, 'n') + "\xe6\x95\xb0\xe6\x8d\xae.xls";
  struct Case {
    std::string target;
    std::string expected_start;  // eight random letters follow
  };
  const Case cases[] = {
      {Bytes("out.xls"), Bytes("out.xls.~")},
      {"out.xls", "out.xls.~"},
      {"/out.xls", "/out.xls.~"},
      // Cut to 245 bytes, and not inside the three bytes of a character.
      {Bytes(long_name), Bytes(std::string(240, 'n') + "\xe6\x95\xb0.~")},
      {Bytes(std::string(250, 'x')), Bytes(std::string(245, 'x') + ".~")},
  };
  for (const Case& c : cases) {
    std::u16string temp;
    ASSERT_EQ(TempPathBeside(DecodeOsString(c.target), temp), 0u);
    const std::string bytes = EncodeOsString(temp);
    EXPECT_EQ(bytes.substr(0, c.expected_start.size()), c.expected_start);
    ASSERT_EQ(bytes.size(), c.expected_start.size() + 8) << bytes;
    for (char letter : bytes.substr(c.expected_start.size())) EXPECT_TRUE(std::isalpha(letter));
  }
  std::u16string first, second;
  ASSERT_EQ(TempPathBeside(Path("out.xls"), first), 0u);
  ASSERT_EQ(TempPathBeside(Path("out.xls"), second), 0u);
  EXPECT_NE(first, second);
}

TEST_F(FileTest, TemporaryFilesAreRemovedOnlyOnceTheirWriterIsGone) {
  const std::u16string target = Path("out.xls");
  const mode_t old_mask = umask(022);
  FileHandle held;
  ASSERT_EQ(FileCreateTemporary(Path("out.xls.~heldheld"), NewFileAccess::kOwnerOnly, held), 0u);
  FileHandle named_unnamed, closed;
  ASSERT_EQ(FileOpenUnnamed(DecodeOsString(dir_), NewFileAccess::kUsual, named_unnamed), 0u);
  ASSERT_EQ(FileLink(named_unnamed, Path("out.xls.~unnamedx")), 0u);
  ASSERT_EQ(FileCreateTemporary(Path("out.xls.~closedxx"), NewFileAccess::kUsual, closed), 0u);
  umask(old_mask);
  EXPECT_EQ(ModeOf(Bytes("out.xls.~heldheld")), 0600u);
  EXPECT_EQ(ModeOf(Bytes("out.xls.~closedxx")), 0644u);
  EXPECT_EQ(FileClose(closed), 0u);
  FileHandle taken;
  EXPECT_EQ(FileCreateTemporary(Path("out.xls.~heldheld"), NewFileAccess::kUsual, taken),
            kErrorAlreadyExists);
  EXPECT_EQ(taken, kInvalidFileHandle);
  // Names like a temporary file's that are not one, and things that are not files.
  const char* others[] = {"out.xls", "out.xls.~abcdefg", "out.xls.~abcdefgh.x", "out.xls.~abcdefg1",
                          "out.csv.~abcdefgh", "out.xls.~linkxxxx", "out.xls.~fifoxxxx"};
  for (const char* name : {"out.xls", "out.xls.~abcdefg", "out.xls.~abcdefgh.x",
                           "out.xls.~abcdefg1", "out.csv.~abcdefgh"}) {
    WriteAll(Bytes(name), "other");
  }
  ASSERT_EQ(symlink("out.xls", Bytes("out.xls.~linkxxxx").c_str()), 0);
  ASSERT_EQ(mkfifo(Bytes("out.xls.~fifoxxxx").c_str(), 0600), 0);

  EXPECT_EQ(RemoveAbandonedTemporaries(target), 0u);
  EXPECT_FALSE(std::filesystem::exists(Bytes("out.xls.~closedxx")));
  EXPECT_TRUE(std::filesystem::exists(Bytes("out.xls.~heldheld")));
  EXPECT_TRUE(std::filesystem::exists(Bytes("out.xls.~unnamedx")));
  for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(Bytes(name))) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(Bytes("out.xls.~linkxxxx")));
  // The writers are gone once their files are closed (or their process has ended).
  EXPECT_EQ(FileClose(held), 0u);
  EXPECT_EQ(FileClose(named_unnamed), 0u);
  EXPECT_EQ(RemoveAbandonedTemporaries(target), 0u);
  EXPECT_FALSE(std::filesystem::exists(Bytes("out.xls.~heldheld")));
  EXPECT_FALSE(std::filesystem::exists(Bytes("out.xls.~unnamedx")));
  for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(Bytes(name))) << name;

  // A long name is cut for its temporary files as TempPathBeside cuts it.
  const std::u16string long_target = Path(std::string(250, 'x'));
  std::u16string temp;
  ASSERT_EQ(TempPathBeside(long_target, temp), 0u);
  ASSERT_EQ(FileCreateTemporary(temp, NewFileAccess::kUsual, closed), 0u);
  EXPECT_EQ(FileClose(closed), 0u);
  EXPECT_EQ(RemoveAbandonedTemporaries(long_target), 0u);
  EXPECT_FALSE(std::filesystem::exists(EncodeOsString(temp)));

  EXPECT_EQ(RemoveAbandonedTemporaries(Path("missing/out.xls")), static_cast<uint32_t>(ENOENT));
}

TEST_F(FileTest, WriteAccessIsDecidedForTheCallingUser) {
  WriteAll(Bytes("writable"), "x");
  WriteAll(Bytes("read-only"), "x");
  chmod(Bytes("writable").c_str(), 0644);
  chmod(Bytes("read-only").c_str(), 0444);
  EXPECT_EQ(FileCheckWriteAccess(Path("writable")), 0u);
  EXPECT_EQ(FileCheckWriteAccess(Path("missing")), kErrorNotFound);
  // The administrator may write any file; anyone else not a read-only one, even the owner.
  const bool root = geteuid() == 0;
  EXPECT_EQ(FileCheckWriteAccess(Path("read-only")), root ? 0u : static_cast<uint32_t>(EACCES));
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
                  FileCheckWriteAccess(Path("read-only")) == static_cast<uint32_t>(EACCES)
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FileTest, InfoTellsKindPermissionsAndIdentity) {
  WriteAll(Bytes("data"), "12345");
  chmod(Bytes("data").c_str(), 0640);
  ASSERT_EQ(link(Bytes("data").c_str(), Bytes("hard").c_str()), 0);
  ASSERT_EQ(mkfifo(Bytes("fifo").c_str(), 0600), 0);
  FileInfo data, hard, other;
  ASSERT_EQ(FileInfoAt(Path("data"), data), 0u);
  EXPECT_EQ(data.kind, FileKind::kRegular);
  EXPECT_EQ(data.permissions, 0640u);
  EXPECT_EQ(data.owner, geteuid());
  EXPECT_EQ(data.size, 5);
  struct stat st {};
  ASSERT_EQ(stat(Bytes("data").c_str(), &st), 0);
  EXPECT_EQ(data.modified, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  EXPECT_GT(data.modified, 0);
  ASSERT_EQ(FileInfoAt(Path("hard"), hard), 0u);
  EXPECT_EQ(std::pair(hard.device, hard.file_id), std::pair(data.device, data.file_id));
  ASSERT_EQ(FileInfoAt(Path("fifo"), other), 0u);
  EXPECT_EQ(other.kind, FileKind::kPipe);
  EXPECT_NE(other.file_id, data.file_id);
  ASSERT_EQ(FileInfoAt(DecodeOsString(dir_), other), 0u);
  EXPECT_EQ(other.kind, FileKind::kDirectory);
  ASSERT_EQ(FileInfoAt(u"/dev/null", other), 0u);
  EXPECT_EQ(other.kind, FileKind::kCharacterDevice);
  EXPECT_EQ(FileInfoAt(Path("missing"), other), kErrorNotFound);

  FileHandle h;
  ASSERT_EQ(FileOpen(Path("hard"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0, 0, h), 0u);
  ASSERT_EQ(FileInfoOf(h, other), 0u);
  EXPECT_EQ(std::pair(other.device, other.file_id), std::pair(data.device, data.file_id));
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(FileInfoOf(h, other), static_cast<uint32_t>(EBADF));
}

TEST_F(FileTest, OpeningAPipeNeverWaitsForTheOtherEnd) {
  ASSERT_EQ(mkfifo(Bytes("fifo").c_str(), 0600), 0);
  FileHandle h;
  // Nobody writes: the open returns at once, and the pipe reads as ended.
  ASSERT_EQ(FileOpen(Path("fifo"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0, 0, h), 0u);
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
  EXPECT_EQ(FileOpen(Path("fifo"), GENERIC_WRITE, OPEN_EXISTING, 0, 0, 0, h),
            static_cast<uint32_t>(ENXIO));
}

TEST_F(FileTest, PermissionsCopiedFromAnotherFile) {
  WriteAll(Bytes("old"), "x");
  const mode_t old_mask = umask(022);
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("new"), GENERIC_WRITE, CREATE_NEW, 0, 0, 0, h), 0u);
  umask(old_mask);
  for (mode_t mode : {0600, 0751, 0444, 0644}) {
    ASSERT_EQ(chmod(Bytes("old").c_str(), mode), 0);
    FileInfo like;
    ASSERT_EQ(FileInfoAt(Path("old"), like), 0u);
    EXPECT_EQ(FileSetPermissions(h, like), 0u);
    EXPECT_EQ(ModeOf(Bytes("new")), mode);
  }
  // The owner and group go along where the caller may give them away (the administrator may);
  // elsewhere they stay, and only the bits are copied.
  FileInfo like;
  ASSERT_EQ(FileInfoAt(Path("old"), like), 0u);
  like.owner = 4321;
  like.group = 4322;
  like.permissions = 0640;
  EXPECT_EQ(FileSetPermissions(h, like), 0u);
  struct stat st {};
  ASSERT_EQ(stat(Bytes("new").c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  } else {
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  uint32_t done;
  EXPECT_EQ(FileWrite(h, "still writable", 14, done), 0u);
  EXPECT_EQ(FileClose(h), 0u);
}

TEST_F(FileTest, RenameRemoveAndFlushDirectory) {
  WriteAll(Bytes("from"), "new");
  WriteAll(Bytes("to"), "old");
  EXPECT_EQ(RenameFile(Path("from"), Path("to")), 0u);
  EXPECT_EQ(ReadAll(Bytes("to")), "new");
  EXPECT_EQ(RenameFile(Path("from"), Path("to")), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(FlushDirectory(DecodeOsString(dir_)), 0u);
  EXPECT_EQ(FlushDirectory(Path("to")), static_cast<uint32_t>(ENOTDIR));
  EXPECT_EQ(RemoveFile(Path("to")), 0u);
  EXPECT_EQ(RemoveFile(Path("to")), static_cast<uint32_t>(ENOENT));
}

TEST(FunctionStream, WritesGoToTheFunctionAndItsFailureToTheWriter) {
  struct Target {
    std::string bytes;
    uint32_t fail_with = 0;
  } target;
  const StreamWriteFunction write = [](void* context, const void* bytes, size_t size) {
    auto* t = static_cast<Target*>(context);
    if (t->fail_with != 0) return t->fail_with;
    t->bytes.append(static_cast<const char*>(bytes), size);
    return uint32_t{0};
  };
  std::FILE* stream = OpenFunctionStream(&target, write);
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  const std::string block(70000, 'b');
  EXPECT_EQ(std::fwrite(block.data(), 1, block.size(), stream), block.size());
  EXPECT_EQ(target.bytes, block);
  target.fail_with = ENOSPC;
  errno = 0;
  EXPECT_LT(std::fwrite("more", 1, 4, stream), 4u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_NE(std::ferror(stream), 0);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(target.bytes, block);
}

TEST_F(FileTest, SameFileMeansSameDeviceAndInode) {
  WriteAll(Bytes("a"), "same");
  WriteAll(Bytes("b"), "same");
  ASSERT_EQ(link(Bytes("a").c_str(), Bytes("hard").c_str()), 0);
  ASSERT_EQ(symlink(Bytes("a").c_str(), Bytes("soft").c_str()), 0);
  // Both names reach a file, and it is the same one.
  const auto IsSameFile = [](const std::u16string& a, const std::u16string& b) {
    FileInfo a_info, b_info;
    return FileInfoAt(a, a_info) == 0 && FileInfoAt(b, b_info) == 0 && SameFile(a_info, b_info);
  };
  EXPECT_TRUE(IsSameFile(Path("a"), Path("a")));
  EXPECT_TRUE(IsSameFile(Path("a"), Path("hard")));
  EXPECT_TRUE(IsSameFile(Path("soft"), Path("a")));
  EXPECT_TRUE(IsSameFile(Path("a"), Path("./a")));
  EXPECT_FALSE(IsSameFile(Path("a"), Path("b")));
  EXPECT_FALSE(IsSameFile(Path("a"), Path("missing")));
  EXPECT_FALSE(IsSameFile(Path("missing"), Path("missing")));
}

}  // namespace
}  // namespace Ruvo::port
