// `CFakeRegistry`: the library's own settings registry, used in place of the system's. A key
// (`RegKeyData`) holds named typed values and named subkeys, lives in memory, and is written as one
// compact image (ruvo/settings/binary_writer.h) to a file or into memory. A handle shares its key
// with other handles through an atomic share counter; a key remembers the file it was last saved
// to and whether it has changed since, and the last handle to let go of a changed key writes it
// back there.
//
// Image of a key (all numbers little-endian, items as CISXFBasic writes them):
//   "FR"                                   magic, not charged to the budget
//   0x84 count, attribute (int64 item)     then per value, in name order: name (text item, UTF-8),
//                                          0x8A type, data item (see RegCompileValues)
//   0x84 count                             then per subkey, in name order: name (text item, UTF-8),
//                                          the subkey's whole image as a byte-string item
//
// Every handle and every key has its own recursive lock, taken with SpinLock(kRegLockSpins),
// always the handle's before its key's and a parent's before its subkeys', so one handle or key
// may be used from several threads.
//
// Failures are thrown as regExp: 1 for an invalid handle, 3 for a value type outside 0 to 8, and
// 6 when writing the image or preparing its file fails (with the cause's text after "@ ").
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "ruvo/core/buffer.h"
#include "ruvo/io/byte_io.h"
#include "ruvo/io/data_object.h"
#include "ruvo/io/file_system.h"
#include "ruvo/sys/rec_mutex.h"

namespace Ruvo {

struct RegKeyData;

// How often a registry lock is tried before the acquiring thread blocks.
inline constexpr uint32_t kRegLockSpins = 1400;

// Orders names by their UTF-16 units.
struct RegNameLess {
  bool operator()(const wbuffer& a, const wbuffer& b) const noexcept { return a.sv() < b.sv(); }
};

class CFakeRegistry {
 public:
  // An invalid handle.
  CFakeRegistry() noexcept = default;
  // The first handle of key, a heap object whose ownership passes to the handles sharing it.
  explicit CFakeRegistry(RegKeyData* key);
  // A handle of a key that outlives every handle and is never destroyed through them (the
  // process-wide root).
  static CFakeRegistry Unowned(RegKeyData& key);
  // Shares other's key.
  CFakeRegistry(const CFakeRegistry& other);
  CFakeRegistry& operator=(const CFakeRegistry& other) {
    Share(other);
    return *this;
  }
  // Lets go of the key; the last sharer (or a handle without a counter) commits it first. A
  // failure is thrown unless an exception is already propagating, when it is dropped.
  ~CFakeRegistry() noexcept(false);

  // Lets go of the current key without committing it, then shares other's. Nothing when both
  // already share one key.
  void Share(const CFakeRegistry& other);

  bool IsValid() const noexcept { return key_ != nullptr; }
  // The shared key, null for an invalid handle; its fields are guarded by its lock.
  RegKeyData* GetKey() const noexcept { return key_; }

  // Whether the key, or with recursive any key below it, has changed since it was saved.
  bool HasChanged(bool recursive);
  // Writes the key's image into the file at path. Offset 0 replaces the file (through
  // file_system, see ruvo/io/safe_save.h) and makes path, made absolute, the key's file; any
  // other offset writes the image into the file at that position, from the end when negative,
  // and leaves the key without a file. A missing directory is created. Afterwards the key counts
  // as unchanged. A failure leaves the key as it was and, at offset 0, the file too.
  void Save(const wbuffer& path, int32_t offset, TFileSystem& file_system = DefaultFileSystem());
  // Replaces out with the key's image; afterwards the key counts as unchanged and has no file.
  void Save(byte_buffer& out);
  // Writes the key back to its file when it has one and it or a key below it has changed.
  // Nothing for an invalid handle.
  void Commit();
  // Commits when asked to, then lets go of the key: the handle becomes invalid.
  void Close(bool commit);

 private:
  CFakeRegistry(RegKeyData* key, std::atomic<int32_t>* counter) noexcept
      : key_(key), share_count_(counter) {}

  // Lets go of the key: the handle becomes invalid, and the key is destroyed when this was its
  // last share, committed first when commit_if_last is set.
  void __Release(bool commit_if_last);
  // The destructor's work: __Release(true) under the handle's lock.
  void __ReleaseLast();
  // Saves at offset 0 through a safe save, or at another offset into the file itself.
  void __SaveReplacing(const wbuffer& full_path, TFileSystem& file_system);
  void __SaveInto(const wbuffer& path, int32_t offset);
  // Destroys a key whose last share has gone, with its subkeys' handles.
  static void __DestroyKey(RegKeyData* key);

  RegKeyData* key_ = nullptr;
  std::atomic<int32_t>* share_count_ = nullptr;
  mutable CRecMutex lock_;
};

// A value: its type and its stored bytes.
//   0 no data              1, 2 text (UTF-16LE units)   3 bytes
//   4 int32 (4 bytes LE)   5 int64 (8 bytes LE)          6 list of texts: uint32 count, then per
//   7 double (8 bytes)     8 bool (1 byte, non-zero)       item a uint32 unit count and its units
struct RegValueData {
  int32_t type = 0;
  byte_buffer data;
};

// A key of the registry.
struct RegKeyData {
  std::map<wbuffer, RegValueData, RegNameLess> values;
  std::map<wbuffer, CFakeRegistry, RegNameLess> subkeys;
  // Carried in the image.
  int64_t attribute = 0;
  // The absolute path of the file the key was last saved to at offset 0; empty when none.
  wbuffer path;
  bool changed = false;
  // The allowance of bytes (after the magic) for this key's image.
  int64_t budget = 1073741824;
  CRecMutex lock;
};

// The process-wide handle, made before main, of an empty key without a file; nothing uses it, and
// at exit it is let go of without writing anything.
extern CFakeRegistry DefaultRegistry;

// Image writers, for a key whose lock the caller holds; each returns the budget left. The output
// is a memory device (written at its position) or any data sink.
//
// RegCompile writes the whole image. A failure of the output or of the budget is thrown as regExp
// 6 with the cause's text; the image is then incomplete.
int64_t RegCompile(CByteIO& output, RegKeyData& key, int64_t budget);
int64_t RegCompile(TDataSink& output, RegKeyData& key, int64_t budget);
// The value count, the attribute and the values. A type outside 0 to 8 throws regExp 3 after the
// value's name and type are written. Data shorter than its type needs is read as if zero bytes
// followed it; a list ends where its data ends.
int64_t RegCompileValues(CByteIO& output, RegKeyData& key, int64_t budget);
int64_t RegCompileValues(TDataSink& output, RegKeyData& key, int64_t budget);
// The subkey count and the subkeys, each compiled with Save into memory (with its own budget,
// leaving it unchanged and without a file) and charged to budget as one byte string.
int64_t RegCompileSubKeys(CByteIO& output, RegKeyData& key, int64_t budget);
int64_t RegCompileSubKeys(TDataSink& output, RegKeyData& key, int64_t budget);

}  // namespace Ruvo
