#include "ruvo/settings/fake_registry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/buffered_sink.h"
#include "ruvo/io/dir.h"
#include "ruvo/io/safe_save.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/settings/binary_writer.h"
#include "ruvo/textconv/text_conv_facade.h"

namespace Ruvo {

namespace {

constexpr uint32_t kFileBufferSize = 8192;

// Every registry lock, of a handle or of a key, is taken this way.
class CRegLock : public CRecMutexGuard {
 public:
  explicit CRegLock(CRecMutex& mutex) : CRecMutexGuard(mutex, kRegLockSpins) {}
};

// The failure text of a system call on a file being saved, in the system file's layout.
[[noreturn]] void ThrowFileError(int32_t code, const char16_t* first_line, const wbuffer* path,
                                 uint32_t error) {
  wbuffer text(first_line);
  if (path != nullptr) {
    text.append(u"\n  file name  = ");
    text.append(*path);
  }
  text.append(u"\n");
  AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error);
  throw sysfileExp(code, text);
}

// The device under the buffered sink when a registry file is replaced: the bytes go into the safe
// save's new file, which is only ever written from its start.
class CSafeSaveFile {
 public:
  explicit CSafeSaveFile(CSafeSave& save) noexcept : save_(&save) {}

  bool IsValid() const noexcept { return true; }
  uint32_t Write(const void* source, uint32_t count) {
    if (const uint32_t error = save_->Write(source, count)) {
      ThrowFileError(9, u"CSafeSaveFile::Write - error writing file", nullptr, error);
    }
    written_ += count;
    return count;
  }
  // Commit makes the bytes durable, together with the new name.
  bool Flush() noexcept { return true; }
  void SeekFromBegin(const int64_t&) { __NoSeek(); }
  void SeekFromCurrent(const int64_t&) { __NoSeek(); }
  void SeekFromEnd(const int64_t&) { __NoSeek(); }
  int64_t GetCurrentPos() const noexcept { return written_; }
  int64_t GetSize() const noexcept { return written_; }

 private:
  [[noreturn]] static void __NoSeek() {
    throw sysfileExp(13, wbuffer(u"CSafeSaveFile::Seek - a replacing file is written in order"));
  }

  CSafeSave* save_;
  int64_t written_ = 0;
};

// A failure of Save to a file: what failed, the path as given, and the cause.
[[noreturn]] void ThrowSaveFailure(const char16_t* what, const wbuffer& path, const byExp& cause) {
  wbuffer text(u"CFakeRegistry::Save - ");
  text.append(what);
  text.append(u"\n  file name = ");
  text.append(path);
  text.append(u"\n@ ");
  text.append(cause.Description());
  throw regExp(6, text);
}

// Compiling a key saves each subkey into memory, which marks it unchanged and without a file. When
// the save of an outer key then fails, its subkeys must be as they were, or a later Commit would
// not see their changes: every save records what it clears in the undo log of the outermost save
// running on its thread, which puts it all back unless the outermost save succeeds.
struct SavedState {
  RegKeyData* key;
  bool changed;
  wbuffer path;
};

thread_local std::vector<SavedState>* t_undo_log = nullptr;

class CSaveUndo {
 public:
  CSaveUndo() : outermost_(t_undo_log == nullptr) {
    if (outermost_) t_undo_log = &log_;
  }
  ~CSaveUndo() {
    if (!outermost_) return;
    t_undo_log = nullptr;
    if (kept_) return;
    // The keys still stand: each is held by a subkey handle of the key whose lock the failed save
    // holds.
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      try {
        CRegLock lock(it->key->lock);
        it->key->changed = it->changed;
        it->key->path = std::move(it->path);
      } catch (...) {
      }
    }
  }
  CSaveUndo(const CSaveUndo&) = delete;
  CSaveUndo& operator=(const CSaveUndo&) = delete;

  void Keep() noexcept { kept_ = true; }

 private:
  const bool outermost_;
  bool kept_ = false;
  std::vector<SavedState> log_;
};

// A successful save's last step, with its key's lock held.
void MarkSaved(RegKeyData& key, wbuffer path) {
  if (t_undo_log != nullptr) t_undo_log->push_back({&key, key.changed, key.path});
  key.changed = false;
  key.path = std::move(path);
}

// Reads stored data as the type's size needs it, never past its end: missing bytes are zeros.
uint64_t LittleEndianAt(const byte_buffer& data, uint32_t at, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < size && at + i < data.length(); ++i) {
    value |= uint64_t{data[at + i]} << (8 * i);
  }
  return value;
}

// A list of texts as the image holds it: each item in UTF-8 and a zero byte. Items are taken while
// the data holds them; a cut-off item gives the units that are there.
byte_buffer CompileTextList(const byte_buffer& data) {
  byte_buffer out;
  const uint32_t count = static_cast<uint32_t>(LittleEndianAt(data, 0, 4));
  uint32_t at = 4;
  for (uint32_t i = 0; i < count && at + 4 <= data.length(); ++i) {
    const uint32_t units = static_cast<uint32_t>(LittleEndianAt(data, at, 4));
    at += 4;
    const uint32_t stored = std::min(units, (data.length() - at) / 2);
    wbuffer item;
    item.set_length(stored);
    if (stored != 0) std::memcpy(item.data(), data.data() + at, uint64_t{stored} * 2);
    at += stored * 2;
    const buffer utf8 = WideToUTF8(item);
    out.append(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.length());
    out.push_back(0);
  }
  return out;
}

template <class Output>
int64_t CompileValues(Output& output, RegKeyData& key, int64_t budget) {
  CISXFBasic writer(budget, output);
  writer.WriteUInt32(static_cast<uint32_t>(key.values.size()));
  writer.WriteInt64(key.attribute);
  buffer text;
  for (const auto& [name, value] : key.values) {
    AssignWideToUTF8(text, name);
    writer.WriteText(text);
    writer.WriteUInt8(static_cast<uint8_t>(value.type));
    const byte_buffer& data = value.data;
    switch (value.type) {
      case 0:
        break;
      case 1:
      case 2:
        AssignWideToUTF8(text, bytes_as_wide(data));
        writer.WriteText(text);
        break;
      case 3:
        writer.WriteBinary(data);
        break;
      case 4:
        writer.WriteInt32(static_cast<int32_t>(LittleEndianAt(data, 0, 4)));
        break;
      case 5: {
        const int64_t number = static_cast<int64_t>(LittleEndianAt(data, 0, 8));
        writer.WriteInt64(number);
        break;
      }
      case 6:
        writer.WriteBinary(CompileTextList(data));
        break;
      case 7: {
        const double number = std::bit_cast<double>(LittleEndianAt(data, 0, 8));
        writer.WriteDouble(number);
        break;
      }
      case 8:
        writer.WriteBool(data.length() != 0 && data[0] != 0);
        break;
      default: {
        wbuffer message(u"RegCompileValues - invalid type : ");
        message.append_number(value.type);
        throw regExp(3, message);
      }
    }
  }
  return writer.GetBudget();
}

template <class Output>
int64_t CompileSubKeys(Output& output, RegKeyData& key, int64_t budget) {
  CISXFBasic writer(budget, output);
  writer.WriteUInt32(static_cast<uint32_t>(key.subkeys.size()));
  buffer name_text;
  for (auto& [name, subkey] : key.subkeys) {
    AssignWideToUTF8(name_text, name);
    writer.WriteText(name_text);
    byte_buffer image;
    subkey.Save(image);
    writer.WriteBinary(image);
  }
  return writer.GetBudget();
}

template <class Output>
int64_t Compile(Output& output, RegKeyData& key, int64_t budget) {
  try {
    output.Write("FR", 2);
    budget = CompileValues(output, key, budget);
    return CompileSubKeys(output, key, budget);
  } catch (const ioExp& e) {
    wbuffer text(u"RegCompile - io failed when trying compile fake registry@ ");
    text.append(e.Description());
    throw regExp(6, text);
  }
}

RegKeyData& DefaultKey() {
  static RegKeyData key;
  return key;
}

}  // namespace

CFakeRegistry DefaultRegistry = CFakeRegistry::Unowned(DefaultKey());

int64_t RegCompile(CByteIO& output, RegKeyData& key, int64_t budget) {
  return Compile(output, key, budget);
}
int64_t RegCompile(TDataSink& output, RegKeyData& key, int64_t budget) {
  return Compile(output, key, budget);
}
int64_t RegCompileValues(CByteIO& output, RegKeyData& key, int64_t budget) {
  return CompileValues(output, key, budget);
}
int64_t RegCompileValues(TDataSink& output, RegKeyData& key, int64_t budget) {
  return CompileValues(output, key, budget);
}
int64_t RegCompileSubKeys(CByteIO& output, RegKeyData& key, int64_t budget) {
  return CompileSubKeys(output, key, budget);
}
int64_t RegCompileSubKeys(TDataSink& output, RegKeyData& key, int64_t budget) {
  return CompileSubKeys(output, key, budget);
}

CFakeRegistry::CFakeRegistry(RegKeyData* key) : key_(key) {
  if (key == nullptr) return;
  try {
    share_count_ = new std::atomic<int32_t>(1);
  } catch (...) {
    delete key;
    throw;
  }
}

CFakeRegistry CFakeRegistry::Unowned(RegKeyData& key) { return CFakeRegistry(&key, nullptr); }

CFakeRegistry::CFakeRegistry(const CFakeRegistry& other) {
  CRegLock lock(other.lock_);
  key_ = other.key_;
  share_count_ = other.share_count_;
  if (share_count_ != nullptr) share_count_->fetch_add(1, std::memory_order_relaxed);
}

CFakeRegistry::~CFakeRegistry() noexcept(false) {
  try {
    __ReleaseLast();
  } catch (...) {
    if (std::uncaught_exceptions() == 0) throw;
  }
}

void CFakeRegistry::Share(const CFakeRegistry& other) {
  if (this == &other) return;
  // Both handles' locks, in one order for every pair, so that two threads sharing the two ways
  // round cannot wait for each other.
  const bool this_first = std::less<const CRecMutex*>()(&lock_, &other.lock_);
  CRegLock first(this_first ? lock_ : other.lock_);
  CRegLock second(this_first ? other.lock_ : lock_);
  if (key_ == other.key_) return;
  CFakeRegistry old(std::exchange(key_, other.key_), std::exchange(share_count_, other.share_count_));
  if (share_count_ != nullptr) share_count_->fetch_add(1, std::memory_order_relaxed);
  old.__Release(false);
}

bool CFakeRegistry::HasChanged(bool recursive) {
  CRegLock handle_lock(lock_);
  if (key_ == nullptr) throw regExp(1, wbuffer(u"CFakeRegistry::HasChanged - invalid object"));
  CRegLock key_lock(key_->lock);
  if (key_->changed) return true;
  if (recursive) {
    for (auto& [name, subkey] : key_->subkeys) {
      if (subkey.HasChanged(true)) return true;
    }
  }
  return false;
}

void CFakeRegistry::Save(const wbuffer& path, int32_t offset, TFileSystem& file_system) {
  CRegLock handle_lock(lock_);
  if (key_ == nullptr) throw regExp(1, wbuffer(u"CFakeRegistry::Save - invalid object"));
  CRegLock key_lock(key_->lock);
  // The absolute path is made before anything is written, so that nothing can fail once the new
  // file has the name.
  wbuffer full_path = path;
  try {
    if (!path.empty()) {
      wbuffer dir = path;
      CDir::GetPathDir(dir);
      if (!CDir::IsDir(dir)) CDir::MakeDir(dir, true);
    }
    if (offset == 0) CDir::ConvToFullPath(full_path);
  } catch (const dirExp& e) {
    ThrowSaveFailure(u"failed manipulate file path", path, e);
  }
  CSaveUndo undo;
  try {
    if (offset == 0) {
      __SaveReplacing(full_path, file_system);
    } else {
      __SaveInto(path, offset);
    }
  } catch (const fileExp& e) {
    ThrowSaveFailure(u"failed open file", path, e);
  }
  undo.Keep();
  // An image stored inside another file is not written back by Commit.
  MarkSaved(*key_, offset == 0 ? std::move(full_path) : wbuffer());
}

void CFakeRegistry::__SaveReplacing(const wbuffer& full_path, TFileSystem& file_system) {
  CSafeSave save(file_system);
  if (const uint32_t error = save.Open(full_path)) {
    ThrowFileError(4, u"CSafeSaveFile::Open - error open file", &full_path, error);
  }
  {
    CBufferedSeekableSink<CSafeSaveFile> sink(CSafeSaveFile(save), kFileBufferSize);
    RegCompile(sink, *key_, key_->budget);
    sink.Flush();
  }
  if (const uint32_t error = save.Commit()) {
    ThrowFileError(16, u"CSafeSaveFile::Commit - error replacing file", &full_path, error);
  }
}

void CFakeRegistry::__SaveInto(const wbuffer& path, int32_t offset) {
  // The image goes into the file as it is: the bytes around it stay.
  CSysFile file(path, port::kFileAccessWrite, port::kFileOpenAlways, 0, port::kFileAttributeNormal,
                0);
  if (offset < 0) {
    file.SeekFromEnd(offset);
  } else {
    file.SeekFromBegin(offset);
  }
  CBufferedSeekableSink<CSysFile> sink(file, kFileBufferSize);
  RegCompile(sink, *key_, key_->budget);
  sink.Flush();
}

void CFakeRegistry::Save(byte_buffer& out) {
  CRegLock handle_lock(lock_);
  out.clear();
  if (key_ == nullptr) throw regExp(1, wbuffer(u"CFakeRegistry::Save - invalid object"));
  CRegLock key_lock(key_->lock);
  CSaveUndo undo;
  CByteIO io(&out);
  RegCompile(io, *key_, key_->budget);
  undo.Keep();
  MarkSaved(*key_, wbuffer());
}

void CFakeRegistry::Commit() {
  CRegLock handle_lock(lock_);
  if (key_ == nullptr) return;
  CRegLock key_lock(key_->lock);
  if (key_->path.empty() || !HasChanged(true)) return;
  const wbuffer path = key_->path;
  Save(path, 0);
}

void CFakeRegistry::Close(bool commit) {
  CRegLock handle_lock(lock_);
  if (key_ == nullptr) return;
  if (commit) Commit();
  __Release(false);
}

void CFakeRegistry::__ReleaseLast() {
  CRegLock handle_lock(lock_);
  if (key_ != nullptr) __Release(true);
}

void CFakeRegistry::__Release(bool commit_if_last) {
  std::atomic<int32_t>* const counter = share_count_;
  // The share that takes the count to zero is the last: no other handle can reach the key then,
  // so two handles let go at once cannot both leave the commit to the other.
  const bool last = counter == nullptr || counter->fetch_sub(1, std::memory_order_acq_rel) == 1;
  std::exception_ptr failure;
  if (last && commit_if_last) {
    try {
      Commit();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  RegKeyData* const key = std::exchange(key_, nullptr);
  share_count_ = nullptr;
  if (counter != nullptr && last) {
    delete counter;
    try {
      __DestroyKey(key);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void CFakeRegistry::__DestroyKey(RegKeyData* key) {
  // Each subkey handle lets go first, so that a failure of its commit is reported instead of
  // ending the process in the map's destructor; the first one is thrown once the key is gone.
  std::exception_ptr failure;
  for (auto& [name, subkey] : key->subkeys) {
    try {
      subkey.__ReleaseLast();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  delete key;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace Ruvo
