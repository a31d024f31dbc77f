// Counted text and byte buffers: the one handle type in which the library keeps text and raw
// bytes. File names, error descriptions, command lines, CSV fields, log lines and serialised data
// all travel in them, so every other component of the library uses this header.
//
// `basic_buffer<T>` is a handle of four words: data, counter, length, capacity. Copies share one
// heap block through a separately allocated atomic counter, and a handle that changes a shared
// block first moves to a private copy (copy on write), so copying and returning a handle never
// copies text. A handle can also show memory it does not own (a view): literals, substrings and
// trimmed text are passed around without allocating. A view does not keep that memory alive.
//
//   buffer       narrow text (char), a zero element kept after the text
//   wbuffer      UTF-16 text (char16_t, compared unsigned), a zero unit kept after the text
//   byte_buffer  bytes (unsigned char), no terminator; copies may share a prefix of one block
//
// Positions and counts are unsigned 32-bit element indexes; a count larger than what remains is
// clipped, and `npos` as a count means "to the end", as a search result "not found". Positions
// beyond the length are not supported (they are clamped so that nothing is read out of bounds).
//
// Any change made through a handle that shares its block or is a view first moves that handle to
// a private block, so a change never shows through another handle nor writes into memory the
// handle does not own. A single handle must not be used by two threads at once; handles sharing a
// block may live in different threads.
//
// Blocks come from malloc/realloc/free. When a block cannot be had, an exception derived from
// std::bad_alloc is thrown whose what() is "basic_buffer::__alloc - failed allocating memory" (a
// fresh block) or "basic_buffer::__realloc - failed reallocating memory" (growing a block in
// place); the handle is then unchanged and still usable.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "ruvo/core/wide_printf.h"

namespace Ruvo {

inline constexpr uint32_t npos = 0xFFFFFFFFu;

template <class T>
class basic_buffer;

using buffer = basic_buffer<char>;
using wbuffer = basic_buffer<char16_t>;
using byte_buffer = basic_buffer<unsigned char>;

namespace IMPL {

// The allocation failure of the buffers; what() is one of the two fixed texts.
class buffer_bad_alloc : public std::bad_alloc {
 public:
  explicit buffer_bad_alloc(const char* text) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

[[noreturn]] void throw_alloc_failure();
[[noreturn]] void throw_realloc_failure();

// Test seam for the block heap. When set, every block allocation (block == nullptr) and every
// in-place resize goes through it instead of malloc / realloc; a null result counts as an
// exhausted heap. The memory it returns is released with free(). Production code never sets it;
// tests use it to make the heap fail on demand or to make every resize move the block.
using block_heap_fn = void* (*)(void* block, size_t old_bytes, size_t new_bytes);
extern std::atomic<block_heap_fn> buffer_heap_hook;

inline void* heap_resize(void* block, size_t old_bytes, size_t new_bytes) {
  if (const block_heap_fn hook = buffer_heap_hook.load(std::memory_order_relaxed)) {
    return hook(block, old_bytes, new_bytes);
  }
  return block ? std::realloc(block, new_bytes) : std::malloc(new_bytes);
}

struct buffer_access;

}  // namespace IMPL

template <class T>
class basic_buffer {
  static_assert(std::is_same_v<T, char> || std::is_same_v<T, char16_t> ||
                std::is_same_v<T, unsigned char>);

 public:
  using value_type = T;
  using size_type = uint32_t;
  using view_type = std::basic_string_view<T>;

  static constexpr bool is_text = !std::is_same_v<T, unsigned char>;
  static constexpr bool is_wide = std::is_same_v<T, char16_t>;
  static constexpr uint32_t npos = Ruvo::npos;
  // Capacity of a view: the largest element count whose size in bytes fits in 32 bits, less one.
  // Every capacity test passes for it, which is what keeps views out of the resizing paths.
  static constexpr uint32_t view_capacity = 0xFFFFFFFFu / sizeof(T) - 1;

  // --- Construction and ownership ---

  constexpr basic_buffer() noexcept = default;
  basic_buffer(const basic_buffer& other) noexcept
      : data_(other.data_),
        count_(other.count_),
        length_(other.length_),
        capacity_(other.capacity_) {
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
  }
  basic_buffer(basic_buffer&& other) noexcept
      : data_(other.data_),
        count_(other.count_),
        length_(other.length_),
        capacity_(other.capacity_) {
    other.__forget();
  }
  // Owned copy of a terminated text (a null pointer gives the empty handle).
  explicit basic_buffer(const T* text) requires is_text {
    if (text) assign(text, __terminated_length(text));
  }
  basic_buffer(const T* p, uint32_t n) { assign(p, n); }
  explicit basic_buffer(view_type text) { assign(text); }
  // As assign(other, position, count) into an empty handle.
  basic_buffer(const basic_buffer& other, uint32_t position, uint32_t count = npos) {
    assign(other, position, count);
  }
  ~basic_buffer() { __release(); }

  basic_buffer& operator=(const basic_buffer& other) {
    __share(other);
    return *this;
  }
  basic_buffer& operator=(basic_buffer&& other) {
    if (this == &other) return *this;
    if (other.is_view() && __in_own_block(other.data_)) {
      // Taking over a view of our own block and then releasing the block would leave a
      // dangling view; keep the viewed elements instead.
      __share(other);
      return *this;
    }
    __release();
    data_ = other.data_;
    count_ = other.count_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.__forget();
    return *this;
  }

  // A view over memory owned by someone else; no allocation. Null text gives the empty handle.
  static basic_buffer view(const T* text) requires is_text {
    return text ? view(text, __terminated_length(text)) : basic_buffer();
  }
  static basic_buffer view(const T* p, uint32_t n) {
    basic_buffer b;
    if (p) {
      b.data_ = const_cast<T*>(p);
      b.length_ = n;
      b.capacity_ = view_capacity;
    }
    return b;
  }
  static basic_buffer view(view_type text) { return view(text.data(), __checked(text.size())); }

  // Only acts on a view: an empty view becomes the empty handle, otherwise the visible elements
  // move into a block of their own (text kinds: exactly length + 1 elements, terminated).
  void make_own() {
    if (!is_view()) return;
    if (length_ == 0) {
      __release();
      return;
    }
    const uint32_t n = length_;
    const Block b = __alloc(uint64_t{n} + kTerm);
    std::memcpy(b.data, data_, n * sizeof(T));
    __install(b);
    length_ = n;
    __terminate();
  }

  // --- Observers ---

  uint32_t length() const noexcept { return length_; }
  uint32_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return length_ == 0; }
  // The text, or a constant empty text for a handle without data. Terminated for owned text; a
  // view is terminated only where it reaches the end of a terminated text.
  const T* c_str() const noexcept requires is_text { return data_ ? data_ : kEmptyText; }
  // The elements as they are; no copy is taken, so the pointer of a view is the memory it shows.
  // Writing through the non-const pointer is allowed only after a reserve call on this handle
  // (reserve, reserve_exact, reserve_discard always leave it with a private block): the usual
  // pattern is reserve, write through data(), set_length.
  const T* data() const noexcept { return data_; }
  T* data() noexcept { return data_; }
  const T& operator[](uint32_t i) const noexcept { return data_[i]; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + length_; }
  view_type sv() const noexcept { return view_type(data_, length_); }

  bool is_view() const noexcept { return data_ != nullptr && count_ == nullptr; }
  // Shared: another handle holds the same block. A plain read, meaningful only while no other
  // thread copies from this same handle.
  bool is_shared() const noexcept {
    return count_ != nullptr && count_->load(std::memory_order_acquire) != 1;
  }
  // Holders of the block; 0 for the empty handle and for views.
  int32_t use_count() const noexcept {
    return count_ ? count_->load(std::memory_order_acquire) : 0;
  }

  friend bool operator==(const basic_buffer& a, const basic_buffer& b) noexcept {
    return a.sv() == b.sv();
  }
  friend bool operator==(const basic_buffer& a, view_type b) noexcept { return a.sv() == b; }

  // --- Assignment and appending ---

  // Text kinds: the whole of other is shared; a range of it is copied. Bytes: a range starting
  // at 0 shares other's block with the shorter length (a prefix costs no copy).
  basic_buffer& assign(const basic_buffer& other, uint32_t position = 0, uint32_t count = npos) {
    position = std::min(position, other.length_);
    count = std::min(count, other.length_ - position);
    if constexpr (is_text) {
      if (position == 0 && count == other.length_) {
        __share(other);
        return *this;
      }
    } else {
      if (position == 0) {
        __share(other);
        length_ = std::min(count, length_);
        return *this;
      }
    }
    if (&other == this) {
      __keep_range(position, count);
      return *this;
    }
    __assign_copy(other.data_ + position, count, true);
    return *this;
  }
  // A pointer into this handle's own text selects that sub-range of it (a count running past the
  // text is cut at its end).
  basic_buffer& assign(const T* p, uint32_t n) {
    __assign_copy(p, p ? n : 0);
    return *this;
  }
  basic_buffer& assign(const T* text) requires is_text {
    return assign(text, text ? __terminated_length(text) : 0);
  }
  basic_buffer& assign(view_type text) { return assign(text.data(), __checked(text.size())); }

  // The range of other is taken whole, also where other's memory overlaps this handle's.
  basic_buffer& append(const basic_buffer& other, uint32_t position = 0, uint32_t count = npos) {
    position = std::min(position, other.length_);
    __append_copy(other.data_ + position, std::min(count, other.length_ - position), true);
    return *this;
  }
  // A pointer into this handle's own text appends that sub-range of it (a count running past the
  // text is cut at its end), also when the block moves while growing.
  basic_buffer& append(const T* p, uint32_t n) {
    if (p) __append_copy(p, n);
    return *this;
  }
  basic_buffer& append(const T* text) requires is_text {
    return append(text, text ? __terminated_length(text) : 0);
  }
  basic_buffer& append(view_type text) { return append(text.data(), __checked(text.size())); }

  void push_back(T element) {
    __reserve(uint64_t{length_} + 1 + kTerm);
    data_[length_++] = element;
    __terminate();
  }

  // --- Changing in place ---

  // Bytes: erasing up to the end only shortens the length (the block is not touched).
  basic_buffer& erase(uint32_t position, uint32_t count = npos) {
    position = std::min(position, length_);
    count = std::min(count, length_ - position);
    if (count == 0) return *this;
    if constexpr (!is_text) {
      if (position + count == length_) {
        length_ = position;
        return *this;
      }
    }
    __reserve(uint64_t{length_} - count + kTerm);
    std::memmove(data_ + position, data_ + position + count,
                 (length_ - position - count) * sizeof(T));
    length_ -= count;
    __terminate();
    return *this;
  }

  // Replaces count elements at position by the clipped range of other (a count of 0 inserts).
  // Correct when other is, or overlaps, this handle.
  basic_buffer& replace(uint32_t position, uint32_t count, const basic_buffer& other,
                        uint32_t position2 = 0, uint32_t count2 = npos) requires is_text {
    position2 = std::min(position2, other.length_);
    return replace(position, count, other.data_ + position2,
                   std::min(count2, other.length_ - position2));
  }
  basic_buffer& replace(uint32_t position, uint32_t count, const T* p,
                        uint32_t n) requires is_text {
    position = std::min(position, length_);
    count = std::min(count, length_ - position);
    if (!p) n = 0;
    basic_buffer copy;
    if (n != 0 && __overlaps(p)) {
      // Growing or moving the tail may overwrite or free the source; work from a copy.
      copy.__assign_copy(p, n);
      p = copy.data_;
    }
    const uint64_t new_length = uint64_t{length_} - count + n;
    __reserve(new_length + 1);
    std::memmove(data_ + position + n, data_ + position + count,
                 (length_ - position - count) * sizeof(T));
    if (n != 0) std::memcpy(data_ + position, p, n * sizeof(T));
    length_ = static_cast<uint32_t>(new_length);
    __terminate();
    return *this;
  }
  basic_buffer& replace(uint32_t position, uint32_t count, view_type text) requires is_text {
    return replace(position, count, text.data(), __checked(text.size()));
  }

  // A unique owner keeps its block with length 0; a shared handle or a view becomes empty.
  void clear() {
    if (count_ && count_->load(std::memory_order_acquire) == 1) {
      length_ = 0;
      __terminate();
    } else {
      __release();
    }
  }

  // --- Search and comparison (text kinds) ---

  uint32_t find(view_type text, uint32_t position = 0) const noexcept requires is_text {
    const size_t n = text.size();
    if (n == 0) return position <= length_ ? position : npos;
    if (position >= length_ || length_ - position < n) return npos;
    for (uint32_t i = position; i <= length_ - n; ++i) {
      if (__equal(data_ + i, text.data(), n)) return i;
    }
    return npos;
  }
  uint32_t find(const basic_buffer& text, uint32_t position = 0) const noexcept requires is_text {
    return find(text.sv(), position);
  }
  uint32_t find(T element, uint32_t position = 0) const noexcept requires is_text {
    for (uint32_t i = position; i < length_; ++i) {
      if (data_[i] == element) return i;
    }
    return npos;
  }

  uint32_t rfind(view_type text, uint32_t position = npos) const noexcept requires is_text {
    const size_t n = text.size();
    if (n > length_) return npos;
    uint32_t i = std::min(position, static_cast<uint32_t>(length_ - n));
    if (n == 0) return i;
    for (;; --i) {
      if (__equal(data_ + i, text.data(), n)) return i;
      if (i == 0) return npos;
    }
  }
  uint32_t rfind(const basic_buffer& text,
                 uint32_t position = npos) const noexcept requires is_text {
    return rfind(text.sv(), position);
  }
  uint32_t rfind(T element, uint32_t position = npos) const noexcept requires is_text {
    if (length_ == 0) return npos;
    for (uint32_t i = std::min(position, length_ - 1);; --i) {
      if (data_[i] == element) return i;
      if (i == 0) return npos;
    }
  }

  uint32_t find_first_of(view_type set, uint32_t position = 0) const noexcept requires is_text {
    if (set.empty()) return npos;
    for (uint32_t i = position; i < length_; ++i) {
      if (set.find(data_[i]) != view_type::npos) return i;
    }
    return npos;
  }
  uint32_t find_first_of(const basic_buffer& set,
                         uint32_t position = 0) const noexcept requires is_text {
    return find_first_of(set.sv(), position);
  }
  uint32_t find_last_of(view_type set, uint32_t position = npos) const noexcept requires is_text {
    if (set.empty() || length_ == 0) return npos;
    for (uint32_t i = std::min(position, length_ - 1);; --i) {
      if (set.find(data_[i]) != view_type::npos) return i;
      if (i == 0) return npos;
    }
  }
  uint32_t find_last_of(const basic_buffer& set,
                        uint32_t position = npos) const noexcept requires is_text {
    return find_last_of(set.sv(), position);
  }

  bool contains(T element, uint32_t position = 0) const noexcept requires is_text {
    return find(element, position) != npos;
  }

  // Compares the clipped range with text as unsigned elements: -1, 0 or +1; with equal prefixes
  // the shorter is smaller.
  int compare(uint32_t position, uint32_t count, view_type text) const noexcept requires is_text {
    position = std::min(position, length_);
    const size_t n = std::min(count, length_ - position);
    const T* a = data_ + position;
    if (a != text.data()) {
      using U = std::make_unsigned_t<T>;
      const size_t common = std::min(n, text.size());
      for (size_t i = 0; i < common; ++i) {
        const U x = static_cast<U>(a[i]);
        const U y = static_cast<U>(text[i]);
        if (x != y) return x < y ? -1 : 1;
      }
    }
    if (n == text.size()) return 0;
    return n < text.size() ? -1 : 1;
  }
  int compare(uint32_t position, uint32_t count,
              const basic_buffer& text) const noexcept requires is_text {
    return compare(position, count, text.sv());
  }
  int compare(view_type text) const noexcept requires is_text { return compare(0, npos, text); }
  int compare(const basic_buffer& text) const noexcept requires is_text {
    return compare(0, npos, text.sv());
  }

  // A view of the clipped range; no copy.
  basic_buffer substr(uint32_t position, uint32_t count = npos) const noexcept {
    position = std::min(position, length_);
    return view(data_ + position, std::min(count, length_ - position));
  }

  // --- Formatting and numbers ---

  // Replaces the contents by printf-style output (see wide_printf.h) of at most maximum units;
  // output that does not fit leaves the buffer empty. Arguments must not point into this buffer.
  void vformat(uint32_t maximum, const char16_t* pattern, va_list args) requires is_wide {
    __reserve_exact(uint64_t{maximum} + 1);
    const int n = vformat_utf16(data_, maximum, pattern, args);
    if (n <= 0) {
      clear();
    } else {
      length_ = static_cast<uint32_t>(n);
      __terminate();
    }
  }
  void format(uint32_t maximum, const char16_t* pattern, ...) requires is_wide {
    va_list args;
    va_start(args, pattern);
    try {
      vformat(maximum, pattern, args);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
  }
  // Appends printf-style output of at most maximum units (256 when not given); output that does
  // not fit appends nothing. Arguments must not point into this buffer.
  void append_vformat(uint32_t maximum, const char16_t* pattern, va_list args) requires is_wide {
    __reserve_exact(uint64_t{length_} + maximum + 1);
    const int n = vformat_utf16(data_ + length_, maximum, pattern, args);
    if (n > 0) length_ += static_cast<uint32_t>(n);
    __terminate();
  }
  void append_format(uint32_t maximum, const char16_t* pattern, ...) requires is_wide {
    va_list args;
    va_start(args, pattern);
    try {
      append_vformat(maximum, pattern, args);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
  }
  void append_format(const char16_t* pattern, ...) requires is_wide {
    va_list args;
    va_start(args, pattern);
    try {
      append_vformat(256, pattern, args);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
  }

  // Digits of value in radix 2..36 (upper-case letters); any other radix appends "0". A minus
  // sign is written only in radix 10; other radixes show the magnitude of a negative value.
  // Values of up to 32 bits convert as 32-bit numbers, wider ones as 64-bit numbers.
  template <std::integral V>
  void append_number(V value, uint32_t radix = 10) requires is_text {
    using W = std::conditional_t<(sizeof(V) > 4),
                                 std::conditional_t<std::is_signed_v<V>, int64_t, uint64_t>,
                                 std::conditional_t<std::is_signed_v<V>, int32_t, uint32_t>>;
    __append_number(static_cast<W>(value), radix);
  }
  void assign_number(uint64_t value, uint32_t radix = 10) requires is_text {
    clear();
    append_number(value, radix);
  }
  static basic_buffer number_text(uint64_t value, uint32_t radix = 10) requires is_text {
    basic_buffer b;
    b.append_number(value, radix);
    return b;
  }

  // --- Room and length ---

  // The three ways of making room for n elements (text kinds: n includes the terminator's slot).
  // All of them move a shared handle or a view to a private block, and none shrinks a block.
  // reserve: grows in place to capacity / 2 + (n | 31) elements (wide: n | 15 units), which
  // keeps appending amortised; reserve_exact: grows to exactly n; reserve_discard: a fresh block
  // of n when growing, and the contents are dropped (length 0). For text kinds, reserve and
  // reserve_exact always leave room for the current text and its terminator.
  void reserve(uint32_t n) { __reserve(std::max<uint64_t>(n, uint64_t{length_} + kTerm)); }
  void reserve_exact(uint32_t n) {
    __reserve_exact(std::max<uint64_t>(n, uint64_t{length_} + kTerm));
  }
  void reserve_discard(uint32_t n) {
    __reserve_discard(n);
    length_ = 0;
    __terminate();
  }

  // Sets the length after writing through data(); text kinds write the terminator. Elements
  // between the old and the new length are whatever was written there. A shared handle or a view
  // first moves to a private block, and a block too small for n grows.
  void set_length(uint32_t n) {
    if (!data_ && n == 0) return;
    if constexpr (is_text) {
      __reserve(uint64_t{n} + 1);
    } else {
      if (n > length_) __reserve(n);
    }
    length_ = n;
    __terminate();
  }

 private:
  friend struct IMPL::buffer_access;
  template <class>
  friend class basic_buffer;

  using counter = std::atomic<int32_t>;
  struct Block {
    T* data;
    counter* count;
    uint32_t capacity;
  };

  static constexpr uint32_t kTerm = is_text ? 1 : 0;
  static constexpr uint32_t kGrowBits = is_wide ? 15 : 31;
  static constexpr T kEmptyText[1] = {};

  static uint32_t __terminated_length(const T* text) noexcept {
    size_t n = 0;
    while (text[n] != T()) ++n;
    return __checked(n);
  }
  // Lengths handed in as size_t must fit the 32-bit counts; a longer text could never be held.
  static uint32_t __checked(size_t n) {
    if (n > view_capacity) IMPL::throw_alloc_failure();
    return static_cast<uint32_t>(n);
  }
  static bool __equal(const T* a, const T* b, size_t n) noexcept {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
  }
  static bool __within(const T* p, const T* first, const T* last) noexcept {
    const auto x = reinterpret_cast<uintptr_t>(p);
    return x >= reinterpret_cast<uintptr_t>(first) && x <= reinterpret_cast<uintptr_t>(last);
  }
  // p lies in this handle's text, end included.
  bool __in_own_text(const T* p) const noexcept {
    return data_ && __within(p, data_, data_ + length_);
  }
  // [p, p + n) lies in this handle's text.
  bool __text_holds(const T* p, uint32_t n) const noexcept {
    return __in_own_text(p) && uint64_t(p - data_) + n <= length_;
  }
  // p lies in the block this handle owns (possibly beyond its length).
  bool __in_own_block(const T* p) const noexcept {
    return count_ && __within(p, data_, data_ + capacity_);
  }
  bool __overlaps(const T* p) const noexcept { return __in_own_text(p) || __in_own_block(p); }

  bool __needs_private_block() const noexcept {
    return data_ && (!count_ || count_->load(std::memory_order_acquire) != 1);
  }

  void __forget() noexcept {
    data_ = nullptr;
    count_ = nullptr;
    length_ = 0;
    capacity_ = 0;
  }
  void __release() noexcept {
    if (count_ && count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete count_;
      std::free(data_);
    }
    __forget();
  }
  void __terminate() noexcept {
    if constexpr (is_text) {
      if (data_ && length_ < capacity_) data_[length_] = T();
    }
  }

  // A fresh block with a counter of 1; nothing of this handle changes.
  static Block __alloc(uint64_t capacity) {
    if (capacity > view_capacity) IMPL::throw_alloc_failure();
    counter* c = new (std::nothrow) counter(1);
    if (!c) IMPL::throw_alloc_failure();
    // A zero-element block is still a real block, so that data and counter go together.
    const size_t bytes = std::max<size_t>(capacity, 1) * sizeof(T);
    void* p = IMPL::heap_resize(nullptr, 0, bytes);
    if (!p) {
      delete c;
      IMPL::throw_alloc_failure();
    }
    return {static_cast<T*>(p), c, static_cast<uint32_t>(capacity)};
  }
  // Releases this handle's reference and takes the block; length becomes 0.
  void __install(const Block& b) noexcept {
    __release();
    data_ = b.data;
    count_ = b.count;
    capacity_ = b.capacity;
  }
  // Moves a shared handle or a view to a private block of the given capacity, keeping the text.
  void __move_to_private(uint64_t capacity) {
    const Block b = __alloc(capacity);
    const uint32_t n = length_;
    std::memcpy(b.data, data_, n * sizeof(T));
    __install(b);
    length_ = n;
    __terminate();
  }
  // Resizes the block of a unique or empty handle in place; an empty handle gets its counter.
  void __resize(uint64_t capacity) {
    if (capacity > view_capacity) IMPL::throw_realloc_failure();
    counter* c = count_;
    if (!c) {
      c = new (std::nothrow) counter(1);
      if (!c) IMPL::throw_realloc_failure();
    }
    void* p = IMPL::heap_resize(data_, size_t{capacity_} * sizeof(T), capacity * sizeof(T));
    if (!p) {
      if (c != count_) delete c;
      IMPL::throw_realloc_failure();
    }
    data_ = static_cast<T*>(p);
    count_ = c;
    capacity_ = static_cast<uint32_t>(capacity);
    __terminate();  // an empty handle's first block
  }

  void __reserve(uint64_t n) {
    if (__needs_private_block()) {
      if (n > view_capacity) IMPL::throw_alloc_failure();
      __move_to_private(
          std::min<uint64_t>(std::max<uint64_t>(n, length_) | kGrowBits, view_capacity));
      return;
    }
    if (capacity_ >= n) return;
    if (n > view_capacity) IMPL::throw_realloc_failure();
    __resize(std::min<uint64_t>(capacity_ / 2 + (n | kGrowBits), view_capacity));
  }
  void __reserve_exact(uint64_t n) {
    if (__needs_private_block()) {
      __move_to_private(std::max<uint64_t>(n, length_));
      return;
    }
    if (capacity_ >= n) return;
    __resize(n);
  }
  void __reserve_discard(uint64_t n) {
    if (!__needs_private_block() && capacity_ >= n) return;
    __install(__alloc(n));
  }

  // Keeps only [position, position + count) of this handle's own text.
  void __keep_range(uint32_t position, uint32_t count) {
    erase(position + count, npos);
    erase(0, position);
  }

  // True when this handle alone owns a block with room for n elements and p lies outside it:
  // the common case of filling a reused buffer from elsewhere, which needs no other check.
  bool __fits_unaliased(const T* p, uint64_t n) const noexcept {
    return count_ && capacity_ >= n && !__within(p, data_, data_ + capacity_) &&
           count_->load(std::memory_order_acquire) == 1;
  }

  // The source [p, p + n). exact: the range is a handle's, so it is the source even where it
  // starts inside this handle's text and runs past it (this handle a view of, or a shorter
  // holder of, the same memory); otherwise a range starting in this handle's text is cut at the
  // text's end.
  void __assign_copy(const T* p, uint32_t n, bool exact = false) {
    if (__fits_unaliased(p, uint64_t{n} + kTerm)) {
      if (n != 0) std::memcpy(data_, p, n * sizeof(T));
      length_ = n;
      if constexpr (is_text) data_[n] = T();
      return;
    }
    if (exact ? __text_holds(p, n) : __in_own_text(p)) {
      const auto offset = static_cast<uint32_t>(p - data_);
      n = std::min(n, length_ - offset);
      if (offset == 0 && n == length_) return;
      __keep_range(offset, n);
      return;
    }
    if (n != 0 && __overlaps(p)) {
      // Beyond our text but inside our block (a longer holder's tail), or running on from our
      // text: the fresh block below could free the source, so copy it out first.
      const basic_buffer copy(p, n);
      __assign_copy(copy.data_, n);
      return;
    }
    __reserve_discard(uint64_t{n} + kTerm);
    if (n != 0) std::memcpy(data_, p, n * sizeof(T));
    length_ = n;
    __terminate();
  }

  // The source [p, p + n); exact as for __assign_copy.
  void __append_copy(const T* p, uint32_t n, bool exact = false) {
    if (n == 0) return;
    if (__fits_unaliased(p, uint64_t{length_} + n + kTerm)) {
      std::memcpy(data_ + length_, p, n * sizeof(T));
      length_ += n;
      if constexpr (is_text) data_[length_] = T();
      return;
    }
    if (exact ? __text_holds(p, n) : __in_own_text(p)) {
      // The block may move while growing; remember the source by its offset.
      const auto offset = static_cast<uint32_t>(p - data_);
      n = std::min(n, length_ - offset);
      if (n == 0) return;
      __reserve(uint64_t{length_} + n + kTerm);
      std::memcpy(data_ + length_, data_ + offset, n * sizeof(T));
    } else if (__overlaps(p)) {
      // The block may be freed or moved while growing; copy the source out first.
      const basic_buffer copy(p, n);
      __append_copy(copy.data_, n);
      return;
    } else {
      __reserve(uint64_t{length_} + n + kTerm);
      std::memcpy(data_ + length_, p, n * sizeof(T));
    }
    length_ += n;
    __terminate();
  }

  // Copy assignment and every sharing step.
  void __share(const basic_buffer& other) {
    if (data_ == other.data_ && count_ == other.count_) {
      length_ = other.length_;
      capacity_ = other.capacity_;
      return;
    }
    if (other.is_view() && __in_own_block(other.data_)) {
      // A view of our own block: releasing the block would leave the view dangling, so keep
      // the viewed elements instead (x = x.substr(...)).
      __assign_copy(other.data_, other.length_);
      return;
    }
    if (other.count_) other.count_->fetch_add(1, std::memory_order_relaxed);
    T* d = other.data_;
    counter* c = other.count_;
    const uint32_t n = other.length_;
    const uint32_t cap = other.capacity_;
    __release();
    data_ = d;
    count_ = c;
    length_ = n;
    capacity_ = cap;
  }

  template <class V>
  void __append_number(V value, uint32_t radix) {
    if (radix < 2 || radix > 36) {
      push_back(T('0'));
      return;
    }
    const uint32_t start = length_;
    const V base = static_cast<V>(radix);
    for (V v = value; v != 0; v /= base) {
      V r = v % base;
      if constexpr (std::is_signed_v<V>) {
        if (r < 0) r = -r;  // most negative values convert without overflow
      }
      const int digit = static_cast<int>(r);
      push_back(static_cast<T>(digit < 10 ? '0' + digit : 'A' + digit - 10));
    }
    if (length_ == start) {
      push_back(T('0'));
    } else if constexpr (std::is_signed_v<V>) {
      if (value < 0 && radix == 10) push_back(T('-'));
    }
    if (length_ - start >= 2) std::reverse(data_ + start, data_ + length_);
  }

  T* data_ = nullptr;
  counter* count_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
};

// The constant empty handles; operations whose result is empty return copies of them.
extern const buffer empty_buffer;
extern const wbuffer empty_wbuffer;

// New buffer holding a then b.
buffer concat(const buffer& a, const buffer& b);
wbuffer concat(const wbuffer& a, const wbuffer& b);

// Narrow to wide by sign extension of each character (0x80-0xFF become 0xFF80-0xFFFF); no code
// page is involved. A null text appends nothing.
wbuffer widen(const buffer& text);
wbuffer widen(std::string_view text);
void append_widened(wbuffer& out, const buffer& text);
void append_widened(wbuffer& out, std::string_view text);
void append_widened(wbuffer& out, const char* text);
void append_widened(wbuffer& out, char c);

// Wide to narrow keeping the low 8 bits of each unit. A null text appends nothing.
buffer narrow_truncate(const wbuffer& text);
buffer narrow_truncate(std::u16string_view text);
void append_narrowed(buffer& out, const wbuffer& text);
void append_narrowed(buffer& out, std::u16string_view text);
void append_narrowed(buffer& out, const char16_t* text);
void append_narrowed(buffer& out, char16_t unit);

// Reinterpretations sharing the same block (no copy): lengths and capacities are converted to
// the new element size (halving rounds down); a view stays a view. bytes_as_narrow is
// terminated only when a zero byte happens to follow the data in the block.
byte_buffer as_bytes(const wbuffer& text);
wbuffer bytes_as_wide(const byte_buffer& bytes);
buffer bytes_as_narrow(const byte_buffer& bytes);

// Two hexadecimal digits per byte, high nibble first, separator between bytes:
// to_hex({0x01, 0xAB}, u":", true) is "01:AB".
wbuffer to_hex(const byte_buffer& bytes, std::u16string_view separator = {}, bool upper = true);

}  // namespace Ruvo
