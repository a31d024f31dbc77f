/*
 * Joins, widens, narrows and hex-prints buffers, reinterprets one element kind as another without
 * copying, and defines the throw helpers, heap hook and empty handles that the header declares.
 * The joining and converting overloads funnel into shared helpers that reserve first and fill
 * afterwards, since reserving is what gives the output a private block. The kind conversions
 * instead add a holder to the source's block.
 */
#include "ruvo/core/buffer.h"

namespace Ruvo {

namespace IMPL {

std::atomic<block_heap_fn> buffer_heap_hook{nullptr};

void throw_alloc_failure() {
  throw buffer_bad_alloc("basic_buffer::__alloc - failed allocating memory");
}

void throw_realloc_failure() {
  throw buffer_bad_alloc("basic_buffer::__realloc - failed reallocating memory");
}

// The kind conversions below reach into the handles: they share one block between two kinds
// and size their results with the internal reserve, which takes 64-bit requests.
struct buffer_access {
  // Both kinds count in the same counter, so the block lives until its last holder, of either
  // kind, releases it. Relaxed order is enough because from already holds a reference.
  template <class To, class From>
  static basic_buffer<To> share_as(const basic_buffer<From>& from, uint32_t length,
                                   uint32_t capacity) {
    basic_buffer<To> to;
    if (!from.data_) return to;
    if (from.count_) from.count_->fetch_add(1, std::memory_order_relaxed);
    to.data_ = reinterpret_cast<To*>(from.data_);
    to.count_ = from.count_;
    to.length_ = length;
    // A view stays a view of the new kind, with that kind's view capacity.
    to.capacity_ = from.count_ ? capacity : basic_buffer<To>::view_capacity;
    return to;
  }

  // Takes n in 64 bits so that a sum past 32 bits reaches the capacity check and throws instead of
  // wrapping to a small request.
  template <class T>
  static void reserve_exact(basic_buffer<T>& b, uint64_t n) {
    b.__reserve_exact(n);
  }
  // Reserves nothing itself: the block must already be private and larger than n, as the
  // terminator is written only below the capacity.
  template <class T>
  static void set_length(basic_buffer<T>& b, uint32_t n) {
    b.length_ = n;
    b.__terminate();
  }
  template <class T>
  static T* raw(basic_buffer<T>& b) {
    return b.data_;
  }
};

}  // namespace IMPL

// Constant initialisation lets other static initialisers use these handles, and with no counter
// their copies touch no shared state.
constinit const buffer empty_buffer;
constinit const wbuffer empty_wbuffer;

namespace {

using IMPL::buffer_access;

// The step through signed char gives the same result whether or not plain char is signed: 0xE9 is
// -23 and becomes 0xFFE9.
char16_t WidenChar(char c) {
  return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
}

template <class T>
basic_buffer<T> Concat(const basic_buffer<T>& a, const basic_buffer<T>& b) {
  if (a.empty() && b.empty()) return basic_buffer<T>();
  basic_buffer<T> r;
  buffer_access::reserve_exact(r, uint64_t{a.length()} + b.length() + 1);
  T* out = buffer_access::raw(r);
  if (!a.empty()) std::memcpy(out, a.data(), a.length() * sizeof(T));
  if (!b.empty()) std::memcpy(out + a.length(), b.data(), b.length() * sizeof(T));
  // This 32-bit sum cannot wrap, because the reserve above throws for lengths that large.
  buffer_access::set_length(r, a.length() + b.length());
  return r;
}

// Both directions reserve once for the whole result, then append element by element.
void AppendWidened(wbuffer& out, const char* p, size_t n) {
  // With this room push_back never has to move the block: 3 units plus 4 characters reserve 8, the
  // last for the terminator.
  buffer_access::reserve_exact(out, uint64_t{out.length()} + n + 1);
  for (size_t i = 0; i < n; ++i) out.push_back(WidenChar(p[i]));
  buffer_access::set_length(out, out.length());
}

void AppendNarrowed(buffer& out, const char16_t* p, size_t n) {
  buffer_access::reserve_exact(out, uint64_t{out.length()} + n + 1);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(p[i] & 0xFF));
  buffer_access::set_length(out, out.length());
}

}  // namespace

buffer concat(const buffer& a, const buffer& b) { return Concat(a, b); }
wbuffer concat(const wbuffer& a, const wbuffer& b) { return Concat(a, b); }

wbuffer widen(const buffer& text) { return widen(text.sv()); }

wbuffer widen(std::string_view text) {
  if (text.empty()) return empty_wbuffer;
  wbuffer r;
  AppendWidened(r, text.data(), text.size());
  return r;
}

void append_widened(wbuffer& out, const buffer& text) {
  AppendWidened(out, text.data(), text.length());
}
void append_widened(wbuffer& out, std::string_view text) {
  AppendWidened(out, text.data(), text.size());
}
void append_widened(wbuffer& out, const char* text) {
  if (text) AppendWidened(out, text, std::strlen(text));
}
void append_widened(wbuffer& out, char c) { AppendWidened(out, &c, 1); }

buffer narrow_truncate(const wbuffer& text) { return narrow_truncate(text.sv()); }

buffer narrow_truncate(std::u16string_view text) {
  if (text.empty()) return empty_buffer;
  buffer r;
  AppendNarrowed(r, text.data(), text.size());
  return r;
}

void append_narrowed(buffer& out, const wbuffer& text) {
  AppendNarrowed(out, text.data(), text.length());
}
void append_narrowed(buffer& out, std::u16string_view text) {
  AppendNarrowed(out, text.data(), text.size());
}
void append_narrowed(buffer& out, const char16_t* text) {
  if (text) AppendNarrowed(out, text, std::char_traits<char16_t>::length(text));
}
void append_narrowed(buffer& out, char16_t unit) { AppendNarrowed(out, &unit, 1); }

byte_buffer as_bytes(const wbuffer& text) {
  return buffer_access::share_as<unsigned char>(text, text.length() * 2, text.capacity() * 2);
}

wbuffer bytes_as_wide(const byte_buffer& bytes) {
  // An odd last byte stays in the block but out of sight: 5 bytes show as 2 units.
  return buffer_access::share_as<char16_t>(bytes, bytes.length() / 2, bytes.capacity() / 2);
}

buffer bytes_as_narrow(const byte_buffer& bytes) {
  return buffer_access::share_as<char>(bytes, bytes.length(), bytes.capacity());
}

wbuffer to_hex(const byte_buffer& bytes, std::u16string_view separator, bool upper) {
  if (bytes.empty()) return empty_wbuffer;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  wbuffer r;
  // Each byte writes a separator too, even the last, and the spare group leaves room for the
  // terminator. Two bytes with a one-unit separator reserve 3 * 3 = 9, write 6 and are cut to 5
  // below.
  buffer_access::reserve_exact(r, (uint64_t{bytes.length()} + 1) * (separator.size() + 2));
  for (const unsigned char byte : bytes) {
    r.push_back(static_cast<char16_t>(digits[byte >> 4]));
    r.push_back(static_cast<char16_t>(digits[byte & 0x0F]));
    r.append(separator);
  }
  if (!separator.empty()) r.set_length(r.length() - static_cast<uint32_t>(separator.size()));
  return r;
}

}  // namespace Ruvo
