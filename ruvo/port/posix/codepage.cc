#include "ruvo/port/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "ruvo/port/error.h"
#include "ruvo/port/posix/codepage.h"
#include "ruvo/port/common/decompositions.h"
#include "ruvo/port/posix/codepage_windows.h"
#include "ruvo/port/utf8.h"

namespace Ruvo::port {

static_assert(sizeof(wchar_t) == 4, "the C library's wide characters are taken as code points");

namespace {

// How a code page is converted: UTF-8 and US-ASCII directly; the single- and double-byte pages
// through tables made once from the C library's charset with Windows' own mappings laid over
// them; GB18030 and EUC-JP, whose characters take up to four and three bytes, through iconv.
enum class Kind : uint8_t { kDirect, kTable, kIconv };

struct CodePage {
  uint32_t number;
  const char* charset;  // the C library's iconv name
  Kind kind = Kind::kTable;
};

// Sorted by number. Every charset here writes "?" as the byte 0x3F, which is therefore the
// default character for what a code page cannot hold.
constexpr CodePage kCodePages[] = {
    {437, "IBM437"}, {737, "CP737"}, {775, "IBM775"}, {850, "IBM850"}, {852, "IBM852"},
    {855, "IBM855"}, {857, "IBM857"}, {858, "IBM858"}, {860, "IBM860"}, {861, "IBM861"},
    {862, "IBM862"}, {863, "IBM863"}, {864, "IBM864"}, {865, "IBM865"}, {866, "IBM866"},
    {869, "IBM869"}, {874, "CP874"}, {932, "CP932"}, {936, "GBK"}, {949, "UHC"}, {950, "BIG5"},
    {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"}, {1254, "CP1254"},
    {1255, "CP1255"}, {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"}, {1361, "JOHAB"},
    {10000, "MACINTOSH"}, {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {20127, "ANSI_X3.4-1968", Kind::kDirect}, {20866, "KOI8-R"}, {20936, "GB2312"},
    {21866, "KOI8-U"}, {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"}, {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"}, {28603, "ISO-8859-13"}, {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"}, {51932, "EUC-JP", Kind::kIconv}, {51936, "EUC-CN"},
    {51949, "EUC-KR"}, {54936, "GB18030", Kind::kIconv}, {65001, "UTF-8", Kind::kDirect},
};
constexpr size_t kCodePageCount = std::size(kCodePages);

constexpr bool SortedByNumber() {
  for (size_t i = 1; i < kCodePageCount; ++i)
    if (kCodePages[i - 1].number >= kCodePages[i].number) return false;
  return true;
}
static_assert(SortedByNumber());

std::optional<size_t> FindCodePage(uint32_t number) {
  const auto* found = std::lower_bound(std::begin(kCodePages), std::end(kCodePages), number,
                                       [](const CodePage& p, uint32_t n) { return p.number < n; });
  if (found == std::end(kCodePages) || found->number != number) return std::nullopt;
  return static_cast<size_t>(found - std::begin(kCodePages));
}

// UTF-16 in the machine's byte order, the form of char16_t text in memory.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

enum Direction { kToWide = 0, kFromWide = 1 };

iconv_t NoDescriptor() { return reinterpret_cast<iconv_t>(-1); }

iconv_t OpenDescriptor(size_t index, Direction direction) {
  const char* charset = kCodePages[index].charset;
  return direction == kToWide ? iconv_open(kUtf16, charset) : iconv_open(charset, kUtf16);
}

// A size query's output is counted and dropped, in scratch space this large: every iconv call that
// fills its output makes glibc redo part of the work of its inner conversion steps, so a small
// scratch space makes the query several times slower than the conversion.
constexpr size_t kScratchSize = 64 * 1024;

// The iconv descriptors of one thread, opened on first use and kept for the thread's life:
// opening one costs far more than converting a short text. A descriptor carries conversion state,
// so it never serves two threads.
thread_local bool t_descriptors_gone = false;

struct ThreadDescriptors {
  std::vector<iconv_t> open;  // [2 * code page index + direction]
  std::vector<char> scratch;

  ~ThreadDescriptors() {
    t_descriptors_gone = true;
    for (iconv_t cd : open)
      if (cd != NoDescriptor()) iconv_close(cd);
  }
};
thread_local ThreadDescriptors t_descriptors;

// A descriptor and scratch space for one call: the thread's own, or, for a call made while the
// thread is ending after they are gone, the call's own.
class Descriptor {
 public:
  Descriptor(size_t index, Direction direction) {
    if (t_descriptors_gone) {
      cd_ = OpenDescriptor(index, direction);
      owned_ = true;
      return;
    }
    std::vector<iconv_t>& open = t_descriptors.open;
    if (open.empty()) open.assign(2 * kCodePageCount, NoDescriptor());
    iconv_t& cd = open[2 * index + direction];
    if (cd == NoDescriptor()) cd = OpenDescriptor(index, direction);
    cd_ = cd;
  }
  ~Descriptor() {
    if (owned_ && cd_ != NoDescriptor()) iconv_close(cd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool ok() const { return cd_ != NoDescriptor(); }
  iconv_t get() const { return cd_; }
  // kScratchSize bytes.
  char* scratch() {
    std::vector<char>& scratch = owned_ ? own_scratch_ : t_descriptors.scratch;
    if (scratch.empty()) scratch.resize(kScratchSize);
    return scratch.data();
  }

 private:
  iconv_t cd_;
  bool owned_ = false;
  std::vector<char> own_scratch_;
};

// --- Conversion results ---------------------------------------------------------------------

enum class Outcome { kDone, kNoRoom, kFailed };

struct Result {
  Outcome outcome = Outcome::kDone;
  size_t count = 0;    // units or bytes produced (kDone)
  uint32_t error = 0;  // the system's error number (kFailed)
};

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Units of the character at text[i]: 2 for a surrogate pair, else 1.
size_t CharUnits(const char16_t* text, size_t size, size_t i) {
  return IsHighSurrogate(text[i]) && i + 1 < size && IsLowSurrogate(text[i + 1]) ? 2 : 1;
}

// --- Tables ------------------------------------------------------------------------------------

constexpr char16_t kNoChar = 0xFFFF;    // the byte or pair stands for no character
constexpr char16_t kLeadByte = 0xFFFE;  // the byte starts a pair

constexpr uint32_t kNoNarrow = 0xFFFFFFFF;  // a lazy table's entry for a unit the page lacks

// One single- or double-byte code page, both ways. Made once per process and only read after,
// but for the entries of narrow that are made on first use.
struct ByteTable {
  char16_t single[256];          // each byte: its character, kNoChar or kLeadByte
  std::vector<char16_t> pairs;   // [(lead - 0x80) * 256 + trail]; empty for single-byte pages
  bool trail[256] = {};          // the byte from 0x80 ends some pair
  // Each UTF-16 unit: byte count << 24 | bytes, 0 for none. In a lazy table 0 means not known
  // yet and kNoNarrow none: the charset is asked for a unit when the unit is first narrowed
  // (Narrow), so that a page costs a few characters' work, not 65,536, until it converts much
  // text; the memory of units never narrowed is never touched. Kept for the process's life.
  uint32_t* narrow = nullptr;
  bool lazy = false;
  size_t index = 0;  // the page's in kCodePages

  char16_t& Pair(unsigned lead, unsigned trail_byte) {
    return pairs[(lead - 0x80) * 256 + trail_byte];
  }
};

// Bytes and their count in a narrow entry, the first byte highest.
uint32_t NarrowEntry(uint32_t bytes, uint32_t count) { return count << 24 | bytes; }
uint32_t NarrowEntryOf(uint16_t bytes) {
  return bytes > 0xFF ? NarrowEntry(bytes, 2) : NarrowEntry(bytes, 1);
}

// One run of iconv over exactly these bytes, in and out of the initial state: the number of
// output bytes, or nothing when the input is not converted whole. The state is only touched
// when something is held back or went wrong, as every call through it costs far more than a
// conversion of a character.
std::optional<size_t> ConvertExactly(iconv_t cd, const void* input, size_t size, void* output,
                                     size_t room, int& error) {
  char* in = static_cast<char*>(const_cast<void*>(input));
  size_t in_left = size;
  char* to = static_cast<char*>(output);
  size_t to_left = room;
  if (iconv(cd, &in, &in_left, &to, &to_left) == static_cast<size_t>(-1)) {
    error = errno;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  // The charset may hold a character back to join it with what follows.
  if (to_left == room && iconv(cd, nullptr, nullptr, &to, &to_left) == static_cast<size_t>(-1)) {
    error = errno;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  return room - to_left;
}

// The one character the charset makes of exactly these bytes: kNoChar when they are invalid or
// make anything else, kLeadByte when they are only the start of a character.
char16_t DecodeExactly(iconv_t cd, const unsigned char* bytes, size_t size) {
  char16_t out[4];
  int error = 0;
  const std::optional<size_t> count = ConvertExactly(cd, bytes, size, out, sizeof out, error);
  if (!count) return error == EINVAL ? kLeadByte : kNoChar;
  if (*count != sizeof(char16_t) || IsSurrogate(out[0])) return kNoChar;
  return out[0];
}

// The bytes (at most max_bytes, as a number, first byte highest) the charset makes of the unit u
// alone, or nothing.
std::optional<uint16_t> EncodeExactly(iconv_t cd, char16_t u, size_t max_bytes) {
  unsigned char out[8];
  int error = 0;
  const std::optional<size_t> count = ConvertExactly(cd, &u, sizeof u, out, sizeof out, error);
  if (!count || *count == 0 || *count > max_bytes) return std::nullopt;
  return static_cast<uint16_t>(*count == 1 ? out[0] : out[0] << 8 | out[1]);
}

std::span<const windows::ExtraRun> ExtrasOf(uint32_t number) {
  switch (number) {
    case 857: return windows::kExtra857;
    case 864: return windows::kExtra864;
    case 874: return windows::kExtra874;
    case 932: return windows::kExtra932;
    case 936: return windows::kExtra936;
    case 949: return windows::kExtra949;
    case 950: return windows::kExtra950;
    case 1250: return windows::kExtra1250;
    case 1251: return windows::kExtra1251;
    case 1252: return windows::kExtra1252;
    case 1253: return windows::kExtra1253;
    case 1254: return windows::kExtra1254;
    case 1255: return windows::kExtra1255;
    case 1257: return windows::kExtra1257;
    case 1258: return windows::kExtra1258;
    case 1361: return windows::kExtra1361;
    case 28593: return windows::kExtra28593;
    case 28596: return windows::kExtra28596;
    case 28597: return windows::kExtra28597;
    case 28598: return windows::kExtra28598;
    default: return {};
  }
}

std::span<const windows::Decomposition> DecompositionsOf(uint32_t number) {
  if (number == 1255) return windows::kDecompositions1255;
  if (number == 1258) return windows::kDecompositions1258;
  return {};
}

// The page's characters as the charset has them, then Windows' mappings laid over them.
// The charsets of 1255 and 1258 join a letter and the combining marks after it into one
// character, and split such characters again when narrowing, which Windows does not do: these
// pages are read a byte at a time, narrowed only to the characters their bytes stand for, and
// a character they lack is written as its canonical decomposition (windows::Decomposition).
std::unique_ptr<ByteTable> BuildTable(size_t index) {
  const CodePage& page = kCodePages[index];
  const iconv_t to_wide = iconv_open(kUtf16, page.charset);
  const iconv_t from_wide = iconv_open(page.charset, kUtf16);
  std::unique_ptr<ByteTable> table;
  if (to_wide != NoDescriptor() && from_wide != NoDescriptor()) {
    table = std::make_unique<ByteTable>();
    ByteTable& t = *table;
    const bool decomposing = !DecompositionsOf(page.number).empty();
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned char byte = static_cast<unsigned char>(b);
      t.single[b] = DecodeExactly(to_wide, &byte, 1);
      if (b < 0x80 || t.single[b] < kLeadByte) continue;
      // A byte that is no character alone may still start pairs, whatever the charset said.
      bool lead = false;
      for (unsigned trail = 0; trail < 256; ++trail) {
        const unsigned char pair[2] = {byte, static_cast<unsigned char>(trail)};
        const char16_t c = DecodeExactly(to_wide, pair, 2);
        if (c >= kLeadByte) continue;
        if (t.pairs.empty()) t.pairs.assign(128 * 256, kNoChar);
        t.Pair(b, trail) = c;
        lead = true;
      }
      t.single[b] = lead ? kLeadByte : kNoChar;
    }
    // Zeroed pages straight from the system, so that only those where entries are made are
    // ever touched (the heap would clear them).
    void* const pages = mmap(nullptr, 0x10000 * sizeof(uint32_t), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    t.narrow = static_cast<uint32_t*>(pages);
    t.index = index;
    if (decomposing) {
      for (unsigned b = 0; b < 256; ++b)
        if (t.single[b] < kLeadByte) t.narrow[t.single[b]] = NarrowEntry(b, 1);
    } else {
      t.lazy = true;  // Windows' mappings below are known now; Narrow asks for the rest
    }
    for (const windows::ExtraRun& run : ExtrasOf(page.number)) {
      for (uint32_t bytes = run.first; bytes <= run.last; ++bytes) {
        const auto c = static_cast<char16_t>(run.first_char + (bytes - run.first));
        if (bytes <= 0xFF) {
          t.single[bytes] = c;
        } else {
          if (t.pairs.empty()) t.pairs.assign(128 * 256, kNoChar);
          t.single[bytes >> 8] = kLeadByte;
          t.Pair(bytes >> 8, bytes & 0xFF) = c;
        }
        t.narrow[c] = NarrowEntryOf(static_cast<uint16_t>(bytes));
      }
    }
    if (page.number == 950) {
      for (const windows::Preferred& p : windows::kPreferred950)
        t.narrow[p.c] = NarrowEntryOf(p.bytes);
    }
    for (const windows::Decomposition& d : DecompositionsOf(page.number)) {
      if (t.narrow[d.c] != 0) continue;
      uint32_t bytes = 0, count = 0;
      for (const char16_t part : d.parts) {
        if (part == 0) break;
        const uint32_t entry = t.narrow[part];
        if (entry == 0 || entry >> 24 != 1 || count == 3) {
          count = 0;
          break;
        }
        bytes = bytes << 8 | (entry & 0xFF);
        ++count;
      }
      if (count > 0) t.narrow[d.c] = NarrowEntry(bytes, count);
    }
    if (!t.pairs.empty()) {
      for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        if (t.single[lead] != kLeadByte) continue;
        for (unsigned trail = 0x80; trail < 0x100; ++trail)
          if (t.Pair(lead, trail) != kNoChar) t.trail[trail] = true;
      }
    }
  }
  if (to_wide != NoDescriptor()) iconv_close(to_wide);
  if (from_wide != NoDescriptor()) iconv_close(from_wide);
  return table;
}

// Each table page's table, made on first use; null when the system lacks its charset.
std::atomic<const ByteTable*> g_tables[kCodePageCount];
std::mutex g_tables_lock;

const ByteTable* TableOf(size_t index) {
  const ByteTable* table = g_tables[index].load(std::memory_order_acquire);
  if (table != nullptr) return table;
  std::lock_guard<std::mutex> lock(g_tables_lock);
  table = g_tables[index].load(std::memory_order_relaxed);
  if (table == nullptr) {
    table = BuildTable(index).release();  // kept for the process's life
    g_tables[index].store(table, std::memory_order_release);
  }
  return table;
}

// Whether the system converts each code page of the table: 0 not yet known, 1 yes, 2 no. The
// answer cannot change while the process runs, so it is found once.
std::atomic<uint8_t> g_usable[kCodePageCount];

bool Usable(size_t index) {
  uint8_t known = g_usable[index].load(std::memory_order_relaxed);
  if (known == 0) {
    bool yes = true;
    if (kCodePages[index].kind == Kind::kTable) yes = TableOf(index) != nullptr;
    if (kCodePages[index].kind == Kind::kIconv)
      yes = Descriptor(index, kToWide).ok() && Descriptor(index, kFromWide).ok();
    known = yes ? 1 : 2;
    g_usable[index].store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

// Output of the direct converters: stored into the caller's room, or only counted for a size
// query.
template <typename T>
class Output {
 public:
  Output(T* out, size_t room) : out_(out), room_(room) {}

  bool Put(T unit) {
    if (out_ != nullptr) {
      if (count_ == room_) return false;
      out_[count_] = unit;
    }
    ++count_;
    return true;
  }
  // Bytes below 0x80, the same value in either unit type.
  bool PutAscii(const unsigned char* bytes, size_t n) {
    if (out_ != nullptr) {
      if (room_ - count_ < n) return false;
      for (size_t k = 0; k < n; ++k) out_[count_ + k] = static_cast<T>(bytes[k]);
    }
    count_ += n;
    return true;
  }
  size_t count() const { return count_; }

 private:
  T* out_;
  size_t room_;
  size_t count_ = 0;
};

template <typename T>
Result Finish(bool ok, const Output<T>& out) {
  return ok ? Result{Outcome::kDone, out.count(), 0} : Result{Outcome::kNoRoom, 0, 0};
}

// UTF-8 to UTF-16. Each maximal part of an ill-formed sequence (the longest start of a valid
// sequence, or else one byte) becomes one U+FFFD, as Unicode recommends; so does every encoded
// surrogate, overlong form and value beyond U+10FFFF.
bool DecodeUtf8(const unsigned char* s, size_t n, Output<char16_t>& out) {
  size_t i = 0;
  while (i < n) {
    const size_t run = Utf8AsciiRun(s + i, n - i);
    if (!out.PutAscii(s + i, run)) return false;
    i += run;
    if (i == n) break;
    const Utf8Char c = ReadUtf8Char(s + i, n - i);
    i += c.length;
    if (!c.valid) {
      if (!out.Put(0xFFFD)) return false;
    } else if (c.code_point < 0x10000) {
      if (!out.Put(static_cast<char16_t>(c.code_point))) return false;
    } else {
      const char32_t cp = c.code_point - 0x10000;
      if (!out.Put(static_cast<char16_t>(0xD800 + (cp >> 10))) ||
          !out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))))
        return false;
    }
  }
  return true;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
bool EncodeUtf8(const char16_t* s, size_t n, Output<char>& out) {
  const auto put = [&out](char32_t b) { return out.Put(static_cast<char>(b)); };
  for (size_t i = 0; i < n;) {
    char32_t u = s[i];
    if (u < 0x80) {
      if (!put(u)) return false;
      ++i;
      continue;
    }
    const size_t units = CharUnits(s, n, i);
    if (units == 2) u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    if (units == 1 && IsSurrogate(u)) u = 0xFFFD;
    i += units;
    bool ok;
    if (u < 0x800) {
      ok = put(0xC0 | (u >> 6)) && put(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      ok = put(0xE0 | (u >> 12)) && put(0x80 | ((u >> 6) & 0x3F)) && put(0x80 | (u & 0x3F));
    } else {
      ok = put(0xF0 | (u >> 18)) && put(0x80 | ((u >> 12) & 0x3F)) &&
           put(0x80 | ((u >> 6) & 0x3F)) && put(0x80 | (u & 0x3F));
    }
    if (!ok) return false;
  }
  return true;
}

// US-ASCII: bytes from 0x80 are invalid, characters from U+0080 are not representable.
bool DecodeAscii(const unsigned char* s, size_t n, Output<char16_t>& out) {
  for (size_t i = 0; i < n; ++i)
    if (!out.Put(s[i] < 0x80 ? s[i] : 0xFFFD)) return false;
  return true;
}

bool EncodeAscii(const char16_t* s, size_t n, Output<char>& out) {
  for (size_t i = 0; i < n; i += CharUnits(s, n, i))
    if (!out.Put(s[i] < 0x80 ? static_cast<char>(s[i]) : '?')) return false;
  return true;
}

// A table page's bytes to UTF-16. A byte that stands for nothing becomes U+FFFD; so does a lead
// byte with the byte after it when that byte can end a pair (and is not ASCII) but the two make
// no character, and otherwise a lead byte alone, the next byte then read on its own: ASCII is
// never taken into an invalid pair.
bool DecodeTable(const ByteTable& t, const unsigned char* s, size_t n, Output<char16_t>& out) {
  for (size_t i = 0; i < n;) {
    const char16_t c = t.single[s[i]];
    if (c != kLeadByte) {
      if (!out.Put(c == kNoChar ? char16_t{0xFFFD} : c)) return false;
      ++i;
      continue;
    }
    char16_t pair = kNoChar;
    size_t length = 1;
    if (i + 1 < n) {
      pair = t.pairs[(s[i] - 0x80u) * 256 + s[i + 1]];
      if (pair != kNoChar || t.trail[s[i + 1]]) length = 2;
    }
    if (!out.Put(pair == kNoChar ? char16_t{0xFFFD} : pair)) return false;
    i += length;
  }
  return true;
}

// The narrow entry of the unit u of table t, 0 for none. An entry not known yet is made from
// what the charset makes of u alone: exactly the bytes of one character of the page. Threads that
// make one at once make the same.
uint32_t Narrow(const ByteTable& t, char16_t u) {
  std::atomic_ref<uint32_t> slot(t.narrow[u]);
  uint32_t entry = slot.load(std::memory_order_relaxed);
  if (entry == 0 && t.lazy) {
    Descriptor from_wide(t.index, kFromWide);
    if (!from_wide.ok()) return 0;  // nothing known; asked again next time
    entry = kNoNarrow;
    const auto bytes = EncodeExactly(from_wide.get(), u, t.pairs.empty() ? 1 : 2);
    // Two bytes only as a pair.
    if (bytes && (*bytes <= 0xFF || t.single[*bytes >> 8] == kLeadByte)) {
      entry = NarrowEntryOf(*bytes);
    }
    slot.store(entry, std::memory_order_relaxed);
  }
  return entry == kNoNarrow ? 0 : entry;
}

// UTF-16 to a table page; "?" for each character it lacks, a surrogate pair or an unpaired
// surrogate included.
bool EncodeTable(const ByteTable& t, const char16_t* s, size_t n, Output<char>& out) {
  for (size_t i = 0; i < n;) {
    const char16_t u = s[i];
    if (IsSurrogate(u)) {
      if (!out.Put('?')) return false;
      i += CharUnits(s, n, i);
      continue;
    }
    ++i;
    const uint32_t entry = Narrow(t, u);
    if (entry == 0) {
      if (!out.Put('?')) return false;
      continue;
    }
    for (uint32_t k = entry >> 24; k > 0; --k)
      if (!out.Put(static_cast<char>(entry >> (8 * (k - 1))))) return false;
  }
  return true;
}

// Output of an iconv run: the caller's room, or, for a size query (out null), scratch space of
// kScratchSize bytes that is counted and dropped.
class IconvOutput {
 public:
  IconvOutput(char* out, size_t room, char* scratch) : out_(out), room_(room), scratch_(scratch) {}

  // iconv on the input; a null in flushes the state (pending output, return to the initial
  // state). Returns iconv's result with errno as iconv left it.
  size_t Convert(iconv_t cd, char** in, size_t* in_left) {
    char* to = out_ != nullptr ? out_ + count_ : scratch_;
    size_t to_left = out_ != nullptr ? room_ - count_ : kScratchSize;
    const size_t before = to_left;
    const size_t r = in != nullptr ? iconv(cd, in, in_left, &to, &to_left)
                                   : iconv(cd, nullptr, nullptr, &to, &to_left);
    count_ += before - to_left;
    return r;
  }
  bool Put(const void* bytes, size_t n) {
    if (out_ != nullptr) {
      if (room_ - count_ < n) return false;
      std::memcpy(out_ + count_, bytes, n);
    }
    count_ += n;
    return true;
  }
  bool counting() const { return out_ == nullptr; }
  size_t count() const { return count_; }

 private:
  char* out_;
  size_t room_;
  char* scratch_;
  size_t count_ = 0;
};

// Whether iconv refuses the character at in (of in_left bytes, char_bytes taken for one character
// at most) outright. Some of the C library's converters ask for more room than the replacement of
// a character they cannot convert takes (EUC-JP wants three bytes before it finds that a
// character is not among its own), so that a full output may only mean that.
bool RefusesNextCharacter(iconv_t cd, char* in, size_t in_left, size_t char_bytes) {
  char local[16];
  char* to = local;
  size_t to_left = sizeof local;
  char* const start = in;
  size_t probe_left = in_left < char_bytes ? in_left : char_bytes;
  const size_t r = iconv(cd, &in, &probe_left, &to, &to_left);
  return r == static_cast<size_t>(-1) && errno == EILSEQ && in == start;
}

// Converts with cd, all of the input. At a character that cannot be converted (invalid input, or
// one the target cannot hold), pending output is flushed first, so that nothing held back in the
// state comes out after the replacement; then replace(in, in_left) writes the replacement and
// gives the number of input bytes to skip, at most in_left. char_bytes is the most input that one
// character takes. Only stateless charsets are converted here.
template <typename Replace>
Result RunIconv(iconv_t cd, const void* input, size_t size, size_t char_bytes, IconvOutput& out,
                Replace replace) {
  const auto flush = [&] { return out.Convert(cd, nullptr, nullptr) != static_cast<size_t>(-1); };
  const auto flush_failed = [] {
    const int e = errno;
    return Result{e == E2BIG ? Outcome::kNoRoom : Outcome::kFailed, 0, static_cast<uint32_t>(e)};
  };
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(static_cast<const char*>(input));
  size_t in_left = size;
  while (in_left > 0) {
    if (out.Convert(cd, &in, &in_left) != static_cast<size_t>(-1)) break;
    const int e = errno;
    if (e == E2BIG && out.counting()) continue;
    if (e == E2BIG && !RefusesNextCharacter(cd, in, in_left, char_bytes)) {
      return {Outcome::kNoRoom};
    }
    if (e != E2BIG && e != EILSEQ && e != EINVAL) {
      return {Outcome::kFailed, 0, static_cast<uint32_t>(e)};
    }
    if (!flush()) return flush_failed();
    const std::optional<size_t> skip = replace(in, in_left, out);
    if (!skip) return {Outcome::kNoRoom};
    in += *skip;
    in_left -= *skip;
  }
  if (!flush()) return flush_failed();
  return {Outcome::kDone, out.count()};
}

// Maps the result to the call's return value and last error. On success the last error is left
// as the caller had it, whatever iconv did to errno on the way.
int Return(const Result& r, size_t unit_size, int saved_errno) {
  uint32_t error = kErrorInsufficientBuffer;
  if (r.outcome == Outcome::kFailed) error = r.error;
  if (r.outcome == Outcome::kDone) {
    const size_t units = r.count / unit_size;
    if (units <= INT_MAX) {
      errno = saved_errno;
      return static_cast<int>(units);
    }
  }
  SetLastErrorNumber(error);
  return 0;
}

int Fail(uint32_t error) {
  SetLastErrorNumber(error);
  return 0;
}

// The checks the two conversions share. Sets index and size (in units) on success; returns the
// error number otherwise.
template <typename In, typename Out>
uint32_t CheckArguments(uint32_t code_page, uint32_t flags, const In* input, int input_size,
                        const Out* output, int output_size, size_t& index, size_t& size) {
  if (flags != 0 || input == nullptr || input_size == 0 || input_size < -1 || output_size < 0 ||
      (output_size > 0 && output == nullptr))
    return kErrorInvalidParameter;
  const std::optional<size_t> found = FindCodePage(code_page);
  if (!found || !Usable(*found)) return kErrorInvalidParameter;
  index = *found;
  if (input_size == -1) {
    size = 0;
    while (input[size] != 0) ++size;
    ++size;
  } else {
    size = static_cast<size_t>(input_size);
  }
  return 0;
}

// The course both conversions share once their arguments are checked: size units of input,
// output_size units of room in output (0: a size query). UTF-8 and US-ASCII go through direct,
// the table pages through table, the others through iconv with replace (RunIconv).
template <typename In, typename Out, typename Direct, typename Table, typename Replace>
int Convert(size_t index, Direction direction, const In* input, size_t size, Out* output,
            int output_size, Direct direct, Table table, Replace replace, int saved_errno) {
  Out* out = output_size > 0 ? output : nullptr;
  const size_t room = static_cast<size_t>(output_size);
  const Kind kind = kCodePages[index].kind;
  if (kind != Kind::kIconv) {
    Output<Out> own_out(out, room);
    const bool ok = kind == Kind::kDirect ? direct(own_out) : table(*TableOf(index), own_out);
    return Return(Finish(ok, own_out), 1, saved_errno);
  }
  Descriptor cd(index, direction);
  if (!cd.ok()) return Fail(kErrorInvalidParameter);
  IconvOutput iconv_out(reinterpret_cast<char*>(out), room * sizeof(Out),
                        out == nullptr ? cd.scratch() : nullptr);
  // A character is at most four bytes in either direction: a surrogate pair, or the longest
  // sequence of GB18030.
  return Return(RunIconv(cd.get(), input, size * sizeof(In), 4, iconv_out, replace), sizeof(Out),
                saved_errno);
}

}  // namespace

bool IsValidCodePage(uint32_t code_page) {
  const int saved = errno;
  const std::optional<size_t> index = FindCodePage(code_page);
  const bool valid = index && Usable(*index);
  errno = saved;
  return valid;
}

int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* input, int input_size,
                        char16_t* output, int output_size) {
  const int saved = errno;
  size_t index = 0, size = 0;
  if (const uint32_t e =
          CheckArguments(code_page, flags, input, input_size, output, output_size, index, size))
    return Fail(e);
  const auto direct = [&](Output<char16_t>& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input);
    return code_page == kCodePageUtf8 ? DecodeUtf8(bytes, size, out)
                                      : DecodeAscii(bytes, size, out);
  };
  const auto table = [&](const ByteTable& t, Output<char16_t>& out) {
    return DecodeTable(t, reinterpret_cast<const unsigned char*>(input), size, out);
  };
  // One U+FFFD for the byte iconv stops at, or for the sequence it has already taken when it
  // stops at the end of the input.
  const auto replace = [](char*, size_t in_left, IconvOutput& out) -> std::optional<size_t> {
    const char16_t replacement = 0xFFFD;
    if (!out.Put(&replacement, sizeof replacement)) return std::nullopt;
    return in_left > 0 ? 1 : 0;
  };
  return Convert(index, kToWide, input, size, output, output_size, direct, table, replace, saved);
}

int WideCharToMultiByte(uint32_t code_page, uint32_t flags, const char16_t* input, int input_size,
                        char* output, int output_size, const char* default_char,
                        bool* used_default_char) {
  const int saved = errno;
  size_t index = 0, size = 0;
  if (const uint32_t e =
          CheckArguments(code_page, flags, input, input_size, output, output_size, index, size))
    return Fail(e);
  if (default_char != nullptr || used_default_char != nullptr) return Fail(kErrorInvalidParameter);
  const auto direct = [&](Output<char>& out) {
    return code_page == kCodePageUtf8 ? EncodeUtf8(input, size, out)
                                      : EncodeAscii(input, size, out);
  };
  const auto table = [&](const ByteTable& t, Output<char>& out) {
    return EncodeTable(t, input, size, out);
  };
  // iconv stops at the start of the character it cannot take: a pair the code page cannot hold,
  // or an unpaired surrogate. Either is one character and becomes one "?".
  const auto replace = [](char* in, size_t in_left, IconvOutput& out) -> std::optional<size_t> {
    if (!out.Put("?", 1)) return std::nullopt;
    if (in_left < sizeof(char16_t)) return in_left;
    char16_t units[2] = {0, 0};
    const size_t n = in_left >= 4 ? 2 : 1;
    std::memcpy(units, in, n * sizeof(char16_t));
    return CharUnits(units, n, 0) * sizeof(char16_t);
  };
  return Convert(index, kFromWide, input, size, output, output_size, direct, table, replace, saved);
}

// --- The system's code page --------------------------------------------------------------------

namespace {

// Letters in upper case, "-" and "_" dropped: "utf8", "UTF-8" and "Utf_8" are one name.
std::string NormalCharsetName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// Character-set names of locales that are not the table's own name for their code page. GB2312
// and EUC-KR text is taken in the larger code pages that hold it, the system code pages of their
// languages.
constexpr CodePage kCodesetAliases[] = {
    {936, "GB2312"},       {936, "EUC-CN"},      {949, "EUC-KR"},      {932, "SHIFT_JIS"},
    {932, "SJIS"},         {932, "WINDOWS-31J"}, {950, "BIG5-HKSCS"},  {874, "TIS-620"},
    {20127, "US-ASCII"},   {20127, "ASCII"},
};

// The character set a locale name carries: "zh_CN.GB18030@x" names GB18030.
std::string_view CodesetOfLocaleName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  name.remove_prefix(dot + 1);
  return name.substr(0, name.find('@'));
}

// The locale the C library takes for LC_CTYPE from the environment.
std::string_view EnvironmentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

uint32_t CodePageOfCodeset(std::string_view codeset) {
  const std::string name = NormalCharsetName(codeset);
  if (name.empty()) return kCodePageUtf8;
  for (const CodePage& alias : kCodesetAliases)
    if (NormalCharsetName(alias.charset) == name) return alias.number;
  for (const CodePage& page : kCodePages)
    if (NormalCharsetName(page.charset) == name) return page.number;
  return kCodePageUtf8;
}

uint32_t GetACP() {
  const int saved = errno;
  uint32_t code_page;
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    code_page = CodePageOfCodeset(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
  } else {
    code_page = CodePageOfCodeset(CodesetOfLocaleName(EnvironmentLocaleName()));
  }
  errno = saved;
  return code_page;
}

// --- The C library's multibyte calls -------------------------------------------------------------

static_assert(sizeof(std::mbstate_t) <= sizeof(MbState::bytes) && alignof(std::mbstate_t) <= 8,
              "the caller's state holds the C library's");

namespace {

// The C library's state kept in the caller's bytes, written back when the call is done.
class CState {
 public:
  explicit CState(MbState& state) : state_(state) {
    std::memcpy(&value, state_.bytes, sizeof value);
  }
  ~CState() { std::memcpy(state_.bytes, &value, sizeof value); }
  CState(const CState&) = delete;
  CState& operator=(const CState&) = delete;
  std::mbstate_t value;

 private:
  MbState& state_;
};

}  // namespace

ptrdiff_t MbCharToUtf16(Utf16Char& c, const char* input, size_t size, MbState& caller_state) {
  CState state(caller_state);
  wchar_t wc = 0;
  const size_t r = std::mbrtowc(&wc, input, size, &state.value);
  const auto cp = static_cast<char32_t>(wc);
  if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || cp > 0x10FFFF ||
      IsSurrogate(cp)) {
    state.value = std::mbstate_t{};
    return r == static_cast<size_t>(-2) ? -2 : -1;
  }
  if (cp < 0x10000) {
    c.units[0] = static_cast<char16_t>(cp);
    c.units[1] = 0;
    c.size = 1;
  } else {
    c.units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    c.units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    c.size = 2;
  }
  return static_cast<ptrdiff_t>(r);
}

ptrdiff_t Utf16CharToMb(char* out, std::u16string_view text, size_t& units, MbState& caller_state) {
  CState state(caller_state);
  units = 0;
  if (text.empty()) return -1;
  units = CharUnits(text.data(), text.size(), 0);
  char32_t cp = text[0];
  if (units == 2) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
  size_t r = static_cast<size_t>(-1);
  if (!IsSurrogate(cp)) r = std::wcrtomb(out, static_cast<wchar_t>(cp), &state.value);
  if (r == static_cast<size_t>(-1)) {
    state.value = std::mbstate_t{};
    return -1;
  }
  return static_cast<ptrdiff_t>(r);
}

}  // namespace Ruvo::port
