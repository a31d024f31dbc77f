// Positions and sizes must be 64-bit also where off_t would default to 32 bits.
#define _FILE_OFFSET_BITS 64

#include "ruvo/port/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/port/posix/file.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {

static_assert(sizeof(off_t) == 8, "file positions need a 64-bit off_t");

namespace {

constexpr int kGuardedSignals[] = {SIGPIPE, SIGXFSZ};

// How many guards the thread holds: within the first the guarded signals are blocked already, so
// the others and the writes made meanwhile leave the signal mask alone.
thread_local unsigned guard_depth = 0;

uint32_t Errno() { return static_cast<uint32_t>(errno); }

// The bytes of path for the C library. A NUL unit would silently cut the name short and name
// another file, so such a path is refused.
uint32_t ToOsPath(std::u16string_view path, std::string& bytes) {
  if (path.find(u'\0') != std::u16string_view::npos) return EINVAL;
  bytes = EncodeOsString(path);
  return 0;
}

bool ToDescriptor(FileHandle handle, int& fd) {
  if (handle < 0 || handle > INT_MAX) return false;
  fd = static_cast<int>(handle);
  return true;
}

uint32_t OpenFlags(uint32_t access, uint32_t disposition, int& flags) {
  const bool read = (access & kFileAccessRead) != 0;
  const bool write = (access & kFileAccessWrite) != 0;
  // No access at all still gives a handle for size queries, as on Windows.
  flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case kFileCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case kFileCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case kFileOpenExisting:
      break;
    case kFileOpenAlways:
      flags |= O_CREAT;
      break;
    case kFileTruncateExisting:
      // Truncating through a read-only descriptor works on Linux, but it is refused on Windows.
      if (!write) return EINVAL;
      flags |= O_TRUNC;
      break;
    default:
      return EINVAL;
  }
  flags |= O_CLOEXEC;
  return 0;
}

}  // namespace

uint32_t FileOpen(std::u16string_view path, uint32_t access, uint32_t disposition,
                  uint32_t /*share*/, uint32_t /*attributes*/, uint32_t flags,
                  FileHandle& handle) {
  // Share modes have no counterpart here: POSIX never locks a file against other openers, so the
  // share argument is accepted and has no effect. Attributes are ignored as well; new files get the
  // usual 0666 before the umask.
  handle = kInvalidFileHandle;
  std::string name;
  int open_flags = 0;
  if (uint32_t error = ToOsPath(path, name)) return error;
  if (uint32_t error = OpenFlags(access, disposition, open_flags)) return error;
  int fd;
  // Without O_NONBLOCK opening a FIFO waits for the other end, forever if none comes; the contract
  // says an open never waits. Reads and writes block as usual once the flag is cleared again below.
  do {
    fd = open(name.c_str(), open_flags | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errno();
  // A directory opens read-only on POSIX, but callers expect it to be refused: the conversion
  // driver reports a dropped folder this way.
  struct stat st;
  uint32_t error = fstat(fd, &st) != 0 ? Errno() : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error == 0) {
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = Errno();
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  if (flags & kFileFlagSequentialScan) {
    // Only a hint; a descriptor that takes no advice (a pipe) is still a good file.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  handle = fd;
  return 0;
}

uint32_t FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Errno();
  done = static_cast<uint32_t>(n);
  return 0;
}

uint32_t FileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  const char* const bytes = static_cast<const char*>(buffer);
  uint32_t error = 0;
  // A writer that holds a guard already spares each write the four calls that set up one.
  std::optional<WriteFailureGuard> guard;
  if (guard_depth == 0) guard.emplace();
  // A short write carries no error; the next call reports why (ENOSPC, EFBIG) if there is one.
  while (done < count) {
    const ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = Errno();
      break;
    }
    if (n == 0) {  // not done by files; taken as the device refusing more
      error = EIO;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  return error;
}

uint32_t FileSeek(FileHandle handle, int64_t offset, SeekMethod method, int64_t& position) {
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  int whence;
  switch (method) {
    case SeekMethod::kBegin:
      whence = SEEK_SET;
      break;
    case SeekMethod::kCurrent:
      whence = SEEK_CUR;
      break;
    case SeekMethod::kEnd:
      whence = SEEK_END;
      break;
    default:
      return EINVAL;
  }
  const off_t result = lseek(fd, static_cast<off_t>(offset), whence);
  if (result < 0) return Errno();
  position = result;
  return 0;
}

uint32_t FilePosition(FileHandle handle, int64_t& position) {
  return FileSeek(handle, 0, SeekMethod::kCurrent, position);
}

uint32_t FileSize(FileHandle handle, int64_t& size) {
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno();
  size = st.st_size;
  return 0;
}

uint32_t FileFlush(FileHandle handle) {
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  // EINVAL means the object cannot be synchronised at all (a pipe, a socket, a terminal): there
  // is nothing of ours waiting in it, so the flush has done its job.
  if (fsync(fd) != 0 && errno != EINVAL) return Errno();
  return 0;
}

uint32_t FileClose(FileHandle handle) {
  if (handle == kInvalidFileHandle) return 0;
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  // On Linux the descriptor is released even when close reports EINTR; closing again could hit a
  // descriptor another thread has just been given, so the interruption counts as success.
  if (close(fd) != 0 && errno != EINTR) return Errno();
  return 0;
}

WriteFailureGuard::WriteFailureGuard() {
  if (guard_depth++ != 0) return;
  const int saved_errno = errno;
  sigset_t guarded, old_mask, pending;
  sigemptyset(&guarded);
  for (int sig : kGuardedSignals) sigaddset(&guarded, sig);
  pthread_sigmask(SIG_BLOCK, &guarded, &old_mask);
  sigpending(&pending);
  for (unsigned i = 0; i < std::size(kGuardedSignals); ++i) {
    if (sigismember(&old_mask, kGuardedSignals[i]) == 1) state_[0] |= 1u << i;
    if (sigismember(&pending, kGuardedSignals[i]) == 1) state_[1] |= 1u << i;
  }
  errno = saved_errno;
}

WriteFailureGuard::~WriteFailureGuard() {
  if (--guard_depth != 0) return;
  // The writer looks at errno after the guard is gone, so nothing here may change it.
  const int saved_errno = errno;
  sigset_t pending, consume, unblock;
  int to_consume = 0;
  sigemptyset(&consume);
  sigemptyset(&unblock);
  sigpending(&pending);
  for (unsigned i = 0; i < std::size(kGuardedSignals); ++i) {
    const int sig = kGuardedSignals[i];
    // A signal pending now that was not pending before was raised by a guarded write; taking it
    // here keeps it from being delivered, and deadly, once the mask is restored. One that was
    // pending before belongs to someone else and is left alone.
    if (!(state_[1] & (1u << i)) && sigismember(&pending, sig) == 1) {
      sigaddset(&consume, sig);
      ++to_consume;
    }
    if (!(state_[0] & (1u << i))) sigaddset(&unblock, sig);
  }
  const timespec no_wait{};
  while (to_consume > 0) {
    const int sig = sigtimedwait(&consume, nullptr, &no_wait);
    if (sig > 0) {
      sigdelset(&consume, sig);
      --to_consume;
    } else if (errno != EINTR) {
      break;
    }
  }
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  errno = saved_errno;
}

namespace {

FileKind KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileKind::kRegular;
    case S_IFDIR:
      return FileKind::kDirectory;
    case S_IFIFO:
      return FileKind::kPipe;
    case S_IFSOCK:
      return FileKind::kSocket;
    case S_IFCHR:
      return FileKind::kCharacterDevice;
    case S_IFBLK:
      return FileKind::kBlockDevice;
    default:
      return FileKind::kOther;
  }
}

void FromStat(const struct stat& st, FileInfo& info) {
  info.kind = KindOf(st.st_mode);
  info.permissions = posix::MakePermissions(st.st_mode & 07777, st.st_uid, st.st_gid);
  info.device = st.st_dev;
  info.file_id = st.st_ino;
  info.size = st.st_size;
  constexpr int64_t kNanoseconds = 1000000000;
  info.modified = int64_t{st.st_mtim.tv_sec} * kNanoseconds + st.st_mtim.tv_nsec;
}

mode_t CreationMode(NewFileAccess access) {
  return access == NewFileAccess::kOwnerOnly ? 0600 : 0666;
}

// A writer holds its temporary file with an exclusive lock for as long as the file is open; the
// system drops the lock when the process ends, however it ends. A remover takes a shared lock
// first, which it gets only when no writer holds the file. Locks of the BSD kind belong to the
// open file, so threads of one process exclude each other too.
bool LockForWriting(int fd, bool& held_by_other) {
  held_by_other = false;
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  held_by_other = errno == EWOULDBLOCK;
  // Where the file system has no locks the file stays unlocked; a remover cannot lock it either
  // and leaves it alone.
  return false;
}

// Open descriptors by name, through which a file without a name can be given one.
constexpr char kProcFds[] = "/proc/self/fd";
std::string ProcName(int fd) { return std::string(kProcFds) + "/" + std::to_string(fd); }

}  // namespace

uint32_t FileInfoAt(std::u16string_view path, FileInfo& info) {
  std::string name;
  if (uint32_t error = ToOsPath(path, name)) return error;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return Errno();
  FromStat(st, info);
  return 0;
}

uint32_t FileInfoOf(FileHandle handle, FileInfo& info) {
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno();
  FromStat(st, info);
  return 0;
}

uint32_t FileCheckWriteAccess(std::u16string_view path) {
  std::string name;
  if (uint32_t error = ToOsPath(path, name)) return error;
  // A directory is no file to write, whoever may change its entries.
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return Errno();
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // The effective user and group decide, as they decide an open.
  return faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : Errno();
}

uint32_t FileCreateUnnamed(std::u16string_view dir, NewFileAccess access_to, FileHandle& handle) {
  handle = kInvalidFileHandle;
  std::string name;
  if (uint32_t error = ToOsPath(dir, name)) return error;
  // The file is named through /proc (O_TMPFILE, then linkat); where that is not mounted it could
  // never be named.
  if (access(kProcFds, X_OK) != 0) return EOPNOTSUPP;
  int fd;
  do {
    fd = open(name.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode(access_to));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // EISDIR comes from kernels older than the flag, which see only the O_DIRECTORY in it.
    if (errno == EOPNOTSUPP || errno == EISDIR) return EOPNOTSUPP;
    return Errno();
  }
  // Nobody else can reach the file yet, so the lock is there before any name is.
  bool held_by_other;
  (void)LockForWriting(fd, held_by_other);
  handle = fd;
  return 0;
}

uint32_t FileCreateTemporary(std::u16string_view path, NewFileAccess access_to,
                             FileHandle& handle) {
  handle = kInvalidFileHandle;
  std::string name;
  if (uint32_t error = ToOsPath(path, name)) return error;
  int fd;
  do {
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode(access_to));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errno();
  // Until the lock is taken a remover may take the new file for an abandoned one: then it holds
  // the lock now, or has removed the name already. Either way the name is not ours to use.
  bool held_by_other;
  bool ours = true;
  if (LockForWriting(fd, held_by_other)) {
    struct stat opened, named;
    ours = fstat(fd, &opened) == 0 && stat(name.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  } else {
    ours = !held_by_other;
  }
  if (!ours) {
    close(fd);
    return EEXIST;
  }
  handle = fd;
  return 0;
}

uint32_t FileAssignName(FileHandle handle, std::u16string_view path) {
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  std::string name;
  if (uint32_t error = ToOsPath(path, name)) return error;
  if (linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return Errno();
  }
  return 0;
}

uint32_t FileCopyPermissions(FileHandle handle, std::u16string_view, const FileInfo& info) {
  int fd;
  if (!ToDescriptor(handle, fd)) return EBADF;
  const posix::ModeAndOwner like = posix::ModeAndOwnerOf(info.permissions);
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno();
  // Only what differs is changed: file systems without owners or modes (FAT) refuse to change them
  // but already give every file the same ones. Ownership first, as a change of owner clears
  // set-id bits.
  if (st.st_uid != like.owner || st.st_gid != like.group) {
    if (fchown(fd, like.owner, like.group) != 0) {
      (void)fchown(fd, static_cast<uid_t>(-1), like.group);
    }
  }
  if ((st.st_mode & 07777) != (like.mode & 07777)) {
    if (fchmod(fd, like.mode & 07777) != 0) return Errno();
  }
  return 0;
}

namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kRandomLetters = 8;
constexpr char kTempMark[] = ".~";

// The bytes of a temporary name beside target up to its random letters: target cut short where
// the whole name would pass NAME_MAX, then the mark. Where the directory part ends is name_start.
uint32_t TempPrefixBeside(std::u16string_view target, std::string& prefix, size_t& name_start) {
  constexpr size_t kRoomForName = NAME_MAX - (sizeof kTempMark - 1) - kRandomLetters;
  if (uint32_t error = ToOsPath(target, prefix)) return error;
  name_start = prefix.rfind('/') + 1;  // 0 when there is no directory part
  if (name_start == prefix.size()) return EINVAL;  // no name to build on
  if (prefix.size() - name_start > kRoomForName) {
    size_t cut = name_start + kRoomForName;
    while (cut > name_start && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) --cut;
    prefix.resize(cut);
  }
  prefix += kTempMark;
  return 0;
}

bool IsTempName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLetters || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Removes path when it is a regular file that no writer holds, the one that was opened.
void RemoveIfAbandoned(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat opened, named;
  int locked;
  do {
    locked = flock(fd, LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  // Checked while the lock holds: a writer that created the name after the open above finds it
  // gone and takes another.
  if (locked == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    unlink(path.c_str());
  }
  close(fd);
}

}  // namespace

uint32_t TempPathBeside(std::u16string_view target, std::u16string& temp) {
  constexpr unsigned kLetterCount = sizeof kLetters - 1;
  std::string bytes;
  size_t name_start;
  if (uint32_t error = TempPrefixBeside(target, bytes, name_start)) return error;
  unsigned char noise[kRandomLetters];
  ssize_t got;
  do {
    got = getrandom(noise, sizeof noise, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof noise)) return got < 0 ? Errno() : EIO;
  for (unsigned char b : noise) bytes += kLetters[b % kLetterCount];
  temp = DecodeOsString(bytes);
  return 0;
}

uint32_t RemoveAbandonedTemporaries(std::u16string_view target) {
  std::string prefix;
  size_t name_start;
  if (uint32_t error = TempPrefixBeside(target, prefix, name_start)) return error;
  const std::string dir = name_start == 0 ? std::string(".") : prefix.substr(0, name_start);
  const std::string_view name_prefix = std::string_view(prefix).substr(name_start);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return Errno();
  std::vector<std::string> abandoned;
  for (;;) {
    errno = 0;  // readdir tells its end from a failure only this way
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    if (IsTempName(entry->d_name, name_prefix)) {
      abandoned.push_back(prefix.substr(0, name_start) + entry->d_name);
    }
  }
  const uint32_t error = errno != 0 ? Errno() : 0;
  closedir(listing);
  for (const std::string& path : abandoned) RemoveIfAbandoned(path);
  return error;
}

namespace {

struct FunctionCookie {
  void* context;
  StreamWriteFunction write;
};

// The C library's side of a function stream: a write reports all bytes or none, with errno set.
ssize_t CookieWrite(void* cookie, const char* bytes, size_t size) {
  const auto* c = static_cast<const FunctionCookie*>(cookie);
  if (const uint32_t error = c->write(c->context, bytes, size)) {
    errno = static_cast<int>(error);
    return 0;
  }
  return static_cast<ssize_t>(size);
}

int CookieClose(void* cookie) {
  delete static_cast<FunctionCookie*>(cookie);
  return 0;
}

}  // namespace

std::FILE* OpenFunctionStream(void* context, StreamWriteFunction write) {
  auto* cookie = new (std::nothrow) FunctionCookie{context, write};
  if (cookie == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t functions{};
  functions.write = CookieWrite;
  functions.close = CookieClose;
  std::FILE* stream = fopencookie(cookie, "wb", functions);
  if (stream == nullptr) {
    const int error = errno;
    delete cookie;
    errno = error;
  }
  return stream;
}

std::FILE* OpenHandleStream(FileHandle handle) {
  int fd;
  if (!ToDescriptor(handle, fd)) {
    errno = EBADF;
    return nullptr;
  }
  const int second = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) return nullptr;
  std::FILE* stream = fdopen(second, "wb");
  if (stream == nullptr) {
    const int error = errno;
    close(second);
    errno = error;
  }
  return stream;
}

// Nothing here keeps a file from being opened, replaced or removed while others hold it open.
std::vector<std::u16string> ProgramsHoldingFile(std::u16string_view) { return {}; }

uint32_t RenameFile(std::u16string_view from, std::u16string_view to) {
  std::string from_name, to_name;
  if (uint32_t error = ToOsPath(from, from_name)) return error;
  if (uint32_t error = ToOsPath(to, to_name)) return error;
  return rename(from_name.c_str(), to_name.c_str()) == 0 ? 0 : Errno();
}

uint32_t FlushDirectory(std::u16string_view dir) {
  std::string name;
  if (uint32_t error = ToOsPath(dir, name)) return error;
  int fd;
  do {
    fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errno();
  // As for FileFlush, EINVAL says there is nothing to push.
  const uint32_t error = fsync(fd) != 0 && errno != EINVAL ? Errno() : 0;
  close(fd);
  return error;
}

uint32_t RemoveFile(std::u16string_view path) {
  std::string name;
  if (uint32_t error = ToOsPath(path, name)) return error;
  return unlink(name.c_str()) == 0 ? 0 : Errno();
}

}  // namespace Ruvo::port
