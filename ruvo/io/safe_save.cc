#include "ruvo/io/safe_save.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ruvo/port/error.h"
#include "ruvo/port/path.h"
#include "ruvo/port/interrupt_cleanup.h"

namespace Ruvo {

namespace {

// The directory part of path, its last separator kept ("/" for a file at the root), or "." .
std::u16string DirectoryOf(const std::u16string& path) {
  const size_t last = path.find_last_of(port::kPathDirEnds);
  return last == std::u16string::npos ? std::u16string(u".") : path.substr(0, last + 1);
}

// Temporary names carry eight random letters; a taken one is only bad luck, tried again.
constexpr int kNameAttempts = 100;

}  // namespace

CSafeSave::CSafeSave(TFileSystem& file_system) : file_system_(file_system) {}

CSafeSave::~CSafeSave() { Abandon(); }

uint32_t CSafeSave::Open(const wbuffer& target) {
  Abandon();
  port::FileInfo existing;
  uint32_t error = file_system_.Inspect(target.sv(), target_, existing);
  dir_ = DirectoryOf(target_);
  bool refused = false;  // something that is not a file: never replaced
  if (error == 0) {
    if (existing.kind == port::FileKind::kDirectory) {
      error = port::kErrorIsDirectory;
    } else if (existing.kind != port::FileKind::kRegular) {
      refused = true;
      error = port::kErrorNotSupported;
    } else {
      // Replacing needs only the directory's permission; the file's own says whether its owner
      // meant it to be written.
      error = file_system_.CheckWriteAccess(target_);
    }
  }
  replaces_ = error == 0;
  if (error == port::kErrorNotFound) error = 0;
  if (error == 0) {
    (void)file_system_.RemoveAbandoned(target_);  // tidying up; a failure changes nothing here
    error = file_system_.OpenUnnamed(dir_, NewFileAccess(), handle_);
    unnamed_ = error == 0;
    if (error == port::kErrorNotSupported) error = NameTemporary(true);
  }
  if (error == 0 && replaces_) error = file_system_.KeepPermissions(handle_, target_, existing);
  if (error != 0) {
    Abandon();
    if (refused) existing_ = existing;
    return error;
  }
  if (replaces_) existing_ = existing;
  return 0;
}

uint32_t CSafeSave::Write(const void* data, uint32_t count) {
  return file_system_.Write(handle_, data, count);
}

uint32_t CSafeSave::OpenStream(std::FILE*& stream) {
  const port::StreamWriteFunction write = [](void* save, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    for (size_t left = size; left != 0;) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
      if (const uint32_t error = static_cast<CSafeSave*>(save)->Write(at, count)) return error;
      at += count;
      left -= count;
    }
    return uint32_t{0};
  };
  stream = port::OpenFunctionStream(this, write);
  if (stream == nullptr && port::LastErrorNumber() == port::kErrorNotSupported) {
    // No such streams here: the stream writes the file itself, past the file system's Write.
    stream = port::OpenHandleStream(handle_);
  }
  return stream != nullptr ? 0 : port::LastErrorNumber();
}

uint32_t CSafeSave::Commit() {
  uint32_t error = replaces_ ? file_system_.Sync(handle_) : 0;
  if (error == 0 && unnamed_ && !replaces_) {
    // Linking never replaces: a new file takes its name in one step, with nothing to flush.
    error = file_system_.Link(handle_, target_);
    if (error == 0) {
      error = file_system_.Close(std::exchange(handle_, port::kInvalidFileHandle));
      // A close can report a write that failed late; the file under the name may lack data.
      if (error != 0) (void)file_system_.Remove(target_);
      Abandon();
      return error;
    }
    if (error == port::kErrorAlreadyExists) {
      // Another program made a file of that name meanwhile: it is replaced like any other.
      replaces_ = true;
      error = file_system_.Sync(handle_);
    }
  }
  if (error == 0 && unnamed_) error = NameTemporary(false);
  // The open file's lock keeps the temporary name from being taken for an abandoned one until it
  // is the target's, so the file is closed only after the rename.
  if (error == 0) error = file_system_.Rename(temporary_, target_);
  if (error != 0) {
    Abandon();
    return error;
  }
  ForgetTemporary();  // the name is the target's now
  const bool flushed = replaces_;
  error = file_system_.Close(std::exchange(handle_, port::kInvalidFileHandle));
  // A close can report a write that failed late. A flushed file holds all its data, so only the
  // error is passed on; an unflushed one may lack data, and nothing was there before it.
  if (error != 0 && !flushed) (void)file_system_.Remove(target_);
  Abandon();
  const uint32_t directory_error = flushed ? file_system_.SyncDirectory(dir_) : 0;
  return error != 0 ? error : directory_error;
}

void CSafeSave::Abandon() {
  if (handle_ != port::kInvalidFileHandle) {
    (void)file_system_.Close(std::exchange(handle_, port::kInvalidFileHandle));
  }
  if (!temporary_.empty()) {
    (void)file_system_.Remove(temporary_);
    ForgetTemporary();
  }
  unnamed_ = false;
  replaces_ = false;
  existing_.reset();
}

uint32_t CSafeSave::NameTemporary(bool create) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::u16string name;
    if (const uint32_t error = port::TempPathBeside(target_, name)) return error;
    // Registered before the name exists, so that no moment is left in which an interruption would
    // leave the file behind.
    cleanup_slot_ = port::RegisterFileForRemoval(name);
    const uint32_t error = create ? file_system_.CreateTemporary(name, NewFileAccess(), handle_)
                                  : file_system_.Link(handle_, name);
    if (error == 0) {
      temporary_ = std::move(name);
      return 0;
    }
    port::UnregisterFile(std::exchange(cleanup_slot_, -1));
    if (error != port::kErrorAlreadyExists) return error;
  }
  return port::kErrorAlreadyExists;
}

void CSafeSave::ForgetTemporary() {
  temporary_.clear();
  port::UnregisterFile(std::exchange(cleanup_slot_, -1));
}

}  // namespace Ruvo
