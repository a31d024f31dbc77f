/*
 * Formats printf-style UTF-16 patterns into a caller's buffer and reports the number of units
 * written, or -1 when the output does not fit or a directive cannot be followed. Plain units go
 * straight to the output window; each '%' is parsed into flags, width, precision and length, and
 * then one emitter fetches or receives the argument and writes it. All helpers share one copy of
 * the argument list, so every argument must be read with its exact type and in pattern order, or
 * the later ones are misread. A false from the window or an emitter travels straight up and ends
 * the run.
 */
#include "ruvo/core/wide_printf.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>

namespace Ruvo {
namespace {

// Widths and precisions beyond this cannot fit any output anyway; saturating keeps the arithmetic
// below in 64 bits.
constexpr int64_t kHuge = int64_t{1} << 40;

// Output window: refuses, rather than truncates, anything that would pass the maximum.
class Sink {
 public:
  // A null buffer gets a maximum of 0, so any unit is refused, while a pattern that produces
  // nothing still succeeds with 0.
  Sink(char16_t* out, uint32_t maximum) : out_(out), max_(out ? maximum : 0) {}

  bool Put(char16_t unit) {
    if (n_ >= max_) return false;
    out_[n_++] = unit;
    return true;
  }
  // All or nothing: a run that does not fit writes no unit. Counts of zero or below succeed, so
  // callers may pass width minus length without clamping it first.
  bool Fill(char16_t unit, int64_t count) {
    if (count <= 0) return true;
    if (count > static_cast<int64_t>(max_ - n_)) return false;
    for (int64_t i = 0; i < count; ++i) out_[n_++] = unit;
    return true;
  }
  uint32_t count() const { return n_; }
  int64_t room() const { return max_ - n_; }

 private:
  char16_t* out_;
  uint32_t max_;
  uint32_t n_ = 0;
};

// va_list may be an array type; keeping the copy inside a struct lets helpers take it by reference
// portably.
struct Args {
  va_list ap;
};

// kNone and kW read integers as plain int. kBigL means long long for integers and long double for
// floating point. kI, kZ and kT read a ptrdiff_t or a size_t.
enum class Length { kNone, kHH, kH, kL, kLL, kBigL, kJ, kZ, kT, kW, kI32, kI64, kI };

// One parsed directive. The width is never negative: a negative '*' width is turned into the left
// flag and its absolute value.
struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int64_t width = 0;
  int64_t precision = -1;  // negative: not given
  Length length = Length::kNone;
};

// Sign-extends the byte instead of decoding it: 0x41 gives 0x0041, but 0xE9 gives 0xFFE9.
char16_t Widen(char c) {
  return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
}

// Lays out padding, sign or radix prefix, zeros and digits, in that order. The caller passes the
// sign apart from the magnitude, so the most negative value needs no special case.
bool EmitInteger(Sink& sink, const Directive& d, uint64_t magnitude, bool negative, bool is_signed,
                 unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char16_t digits[64];  // least significant first
  int count = 0;
  for (uint64_t v = magnitude; v != 0; v /= base) digits[count++] = set[v % base];
  // The default precision is 1, so zero prints as "0"; an explicit precision of 0 prints nothing.
  if (magnitude == 0 && d.precision != 0) digits[count++] = u'0';

  int64_t zeros = d.precision > count ? d.precision - count : 0;
  // The '#' flag for octal ensures a leading 0 without doubling one: 8 has the digits "10" and
  // prints "010", while 0 with precision 0 has no digits and prints "0". Zeros already added for
  // the precision are enough.
  if (d.alt && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != u'0')) zeros = 1;

  char16_t prefix[2];
  int prefix_len = 0;
  // Sign flags count only for signed conversions, and '+' wins over space. The hexadecimal prefix
  // is left off for zero.
  if (is_signed) {
    if (negative) {
      prefix[prefix_len++] = u'-';
    } else if (d.plus) {
      prefix[prefix_len++] = u'+';
    } else if (d.space) {
      prefix[prefix_len++] = u' ';
    }
  } else if (d.alt && base == 16 && magnitude != 0) {
    prefix[prefix_len++] = u'0';
    prefix[prefix_len++] = upper ? u'X' : u'x';
  }

  int64_t pad = d.width - (prefix_len + zeros + count);
  if (pad < 0) pad = 0;
  // Zero padding becomes extra zeros after the prefix, so the sign stays in front: 42 with "%+06d"
  // has prefix 1, digits 2 and pad 3, giving "+00042". Left alignment or an explicit precision
  // turns the '0' flag off.
  if (!d.left && d.zero && d.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!d.left && !sink.Fill(u' ', pad)) return false;
  for (int i = 0; i < prefix_len; ++i) {
    if (!sink.Put(prefix[i])) return false;
  }
  if (!sink.Fill(u'0', zeros)) return false;
  while (count > 0) {
    if (!sink.Put(digits[--count])) return false;
  }
  return !d.left || sink.Fill(u' ', pad);
}

// Writes narrow or UTF-16 text, with width and precision counted in elements; a precision may
// therefore split a surrogate pair. Null prints as "(null)" under the same directive, so precision
// 3 gives "(nu".
template <class Char>
bool EmitString(Sink& sink, const Directive& d, const Char* text) {
  if (text == nullptr) {
    static constexpr char16_t kNull[] = u"(null)";
    return EmitString(sink, d, kNull);
  }
  // With a precision the text need not be terminated: never look past it.
  int64_t length = 0;
  while ((d.precision < 0 || length < d.precision) && text[length] != 0) ++length;
  const int64_t pad = d.width - length;
  if (!d.left && !sink.Fill(u' ', pad)) return false;
  for (int64_t i = 0; i < length; ++i) {
    const char16_t unit =
        sizeof(Char) == 1 ? Widen(static_cast<char>(text[i])) : static_cast<char16_t>(text[i]);
    if (!sink.Put(unit)) return false;
  }
  return !d.left || sink.Fill(u' ', pad);
}

// The precision is ignored, and a zero unit is written and counted like any other.
bool EmitUnit(Sink& sink, const Directive& d, char16_t unit) {
  if (!d.left && !sink.Fill(u' ', d.width - 1)) return false;
  if (!sink.Put(unit)) return false;
  return !d.left || sink.Fill(u' ', d.width - 1);
}

// Floating-point text comes from the C library's narrow printf (its digits are ASCII); only the
// surrounding bookkeeping is ours.
bool EmitFloating(Sink& sink, const Directive& d, char conversion, Args& args) {
  const bool is_long = d.length == Length::kBigL;
  long double long_value = 0;
  double value = 0;
  if (is_long) {
    long_value = va_arg(args.ap, long double);
  } else {
    value = va_arg(args.ap, double);
  }
  // Output at least this wide cannot fit; refusing early also keeps the C library from producing
  // gigabytes of padding.
  if (d.width > sink.room()) return false;
  int64_t precision = d.precision;
  // %g without '#' drops trailing zeros, so its text may be far shorter than its precision: only
  // the text printed below can tell whether it fits. Any precision beyond the exact digits of a
  // long double prints the same text. Every other style prints at least `precision` digits.
  const bool trims_zeros = (conversion == 'g' || conversion == 'G') && !d.alt;
  if (trims_zeros && precision > 20000) precision = 20000;
  if (!trims_zeros && precision > sink.room()) return false;

  // The longest pattern is '%', five flags, "*.*", 'L', the conversion and the terminator: 12 of
  // the 16 characters.
  char pattern[16];
  int k = 0;
  pattern[k++] = '%';
  if (d.left) pattern[k++] = '-';
  if (d.plus) pattern[k++] = '+';
  if (d.space) pattern[k++] = ' ';
  if (d.alt) pattern[k++] = '#';
  if (d.zero) pattern[k++] = '0';
  pattern[k++] = '*';
  pattern[k++] = '.';
  pattern[k++] = '*';
  if (is_long) pattern[k++] = 'L';
  pattern[k++] = conversion;
  pattern[k] = '\0';

  // Both casts are lossless: the width has been checked against the room, which is at most
  // INT_MAX, and the precision against the room or the 20000 cap. A precision of -1 passed through
  // '*' counts as not given in C, so one pattern serves both cases.
  const int width = static_cast<int>(d.width);
  const int prec = static_cast<int>(precision);
  auto print = [&](char* out, size_t size) {
    return is_long ? std::snprintf(out, size, pattern, width, prec, long_value)
                   : std::snprintf(out, size, pattern, width, prec, value);
  };
  char small[512];
  int n = print(small, sizeof small);
  if (n < 0) return false;
  const char* text = small;
  std::string large;
  // snprintf returns the full length even when it cuts the text, so a result of 512 or more means
  // the small buffer is incomplete. The second print gets exactly that length plus the terminator.
  if (static_cast<size_t>(n) >= sizeof small) {
    if (n > sink.room()) return false;
    large.resize(static_cast<size_t>(n) + 1);
    n = print(large.data(), large.size());
    if (n < 0) return false;
    text = large.data();
  }
  for (int i = 0; i < n; ++i) {
    // Going through unsigned char keeps a byte from 0x80 up below 0x100 instead of sign-extending
    // it.
    if (!sink.Put(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Reads decimal digits and leaves p on the first other unit. No digits give 0, so "%.d" means
// precision 0. Saturating at each step keeps the next multiplication by 10 within 64 bits.
int64_t ReadCount(const char16_t*& p) {
  int64_t value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    if (value > kHuge) value = kHuge;
    ++p;
  }
  return value;
}

// Types narrower than int arrive promoted, so they are read as int and then cut down: 300 with
// "%hhd" gives 44.
int64_t SignedArgument(Length length, Args& args) {
  switch (length) {
    case Length::kHH:
      return static_cast<signed char>(va_arg(args.ap, int));
    case Length::kH:
      return static_cast<short>(va_arg(args.ap, int));
    case Length::kL:
      return va_arg(args.ap, long);
    case Length::kLL:
    case Length::kBigL:
      return va_arg(args.ap, long long);
    case Length::kJ:
      return va_arg(args.ap, intmax_t);
    case Length::kZ:
    case Length::kT:
    case Length::kI:
      return va_arg(args.ap, ptrdiff_t);
    case Length::kI64:
      return va_arg(args.ap, int64_t);
    case Length::kI32:
      return va_arg(args.ap, int32_t);
    case Length::kNone:
    case Length::kW:
      break;
  }
  return va_arg(args.ap, int);
}

// The unsigned twin of SignedArgument; narrowing here zero-extends, so -1 with "%hhu" gives 255.
uint64_t UnsignedArgument(Length length, Args& args) {
  switch (length) {
    case Length::kHH:
      return static_cast<unsigned char>(va_arg(args.ap, unsigned int));
    case Length::kH:
      return static_cast<unsigned short>(va_arg(args.ap, unsigned int));
    case Length::kL:
      return va_arg(args.ap, unsigned long);
    case Length::kLL:
    case Length::kBigL:
      return va_arg(args.ap, unsigned long long);
    case Length::kJ:
      return va_arg(args.ap, uintmax_t);
    case Length::kZ:
    case Length::kT:
    case Length::kI:
      return va_arg(args.ap, size_t);
    case Length::kI64:
      return va_arg(args.ap, uint64_t);
    case Length::kI32:
      return va_arg(args.ap, uint32_t);
    case Length::kNone:
    case Length::kW:
      break;
  }
  return va_arg(args.ap, unsigned int);
}

// Formats one directive; p points just after the '%'. False when the output does not fit or the
// directive is invalid.
bool FormatDirective(Sink& sink, const char16_t*& p, Args& args) {
  Directive d;
  // Flags may come in any order and repeat. A leading '0' is always consumed here as a flag, so
  // "%08d" leaves 8 for the width.
  for (;; ++p) {
    if (*p == u'-') {
      d.left = true;
    } else if (*p == u'+') {
      d.plus = true;
    } else if (*p == u' ') {
      d.space = true;
    } else if (*p == u'#') {
      d.alt = true;
    } else if (*p == u'0') {
      d.zero = true;
    } else {
      break;
    }
  }
  // A '*' width is fetched before a '*' precision, and both before the value, matching the order
  // in which the caller passes them.
  if (*p == u'*') {
    ++p;
    const int w = va_arg(args.ap, int);
    if (w < 0) {
      d.left = true;
      // Widened before negating, because -INT_MIN does not fit an int.
      d.width = -static_cast<int64_t>(w);
    } else {
      d.width = w;
    }
  } else {
    d.width = ReadCount(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      const int prec = va_arg(args.ap, int);
      d.precision = prec < 0 ? -1 : prec;
    } else {
      d.precision = ReadCount(p);
    }
  }
  switch (*p) {
    case u'h':
      ++p;
      d.length = Length::kH;
      if (*p == u'h') ++p, d.length = Length::kHH;
      break;
    case u'l':
      ++p;
      d.length = Length::kL;
      if (*p == u'l') ++p, d.length = Length::kLL;
      break;
    case u'L':
      ++p, d.length = Length::kBigL;
      break;
    case u'j':
      ++p, d.length = Length::kJ;
      break;
    case u'z':
      ++p, d.length = Length::kZ;
      break;
    case u't':
      ++p, d.length = Length::kT;
      break;
    case u'w':
      ++p, d.length = Length::kW;
      break;
    case u'I':
      ++p;
      // p[1] is looked at only after p[0] matched, so the terminator is never passed. "%Id" falls
      // through to the pointer-sized kI.
      if (p[0] == u'6' && p[1] == u'4') {
        p += 2, d.length = Length::kI64;
      } else if (p[0] == u'3' && p[1] == u'2') {
        p += 2, d.length = Length::kI32;
      } else {
        d.length = Length::kI;
      }
      break;
    default:
      break;
  }

  const char16_t conversion = *p;
  // The pattern ended inside a directive. Returning before the increment keeps p from moving past
  // the terminator.
  if (conversion == 0) return false;
  ++p;
  // Lowercase 'c' and 's' take UTF-16 unless 'h' or 'hh' is given; uppercase 'C' and 'S' take
  // narrow text unless 'l' or 'w' is given. So "%s" and "%ls" are wide, "%hs" and "%S" narrow.
  const bool narrow_h = d.length == Length::kH || d.length == Length::kHH;
  const bool wide_lw = d.length == Length::kL || d.length == Length::kW;
  switch (conversion) {
    case u'd':
    case u'i': {
      const int64_t v = SignedArgument(d.length, args);
      // Negating in unsigned arithmetic is defined for the minimum as well: INT64_MIN gives 2^63.
      const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      return EmitInteger(sink, d, magnitude, v < 0, true, 10, false);
    }
    case u'u':
      return EmitInteger(sink, d, UnsignedArgument(d.length, args), false, false, 10, false);
    case u'o':
      return EmitInteger(sink, d, UnsignedArgument(d.length, args), false, false, 8, false);
    case u'x':
      return EmitInteger(sink, d, UnsignedArgument(d.length, args), false, false, 16, false);
    case u'X':
      return EmitInteger(sink, d, UnsignedArgument(d.length, args), false, false, 16, true);
    case u'p': {
      const auto address = reinterpret_cast<uintptr_t>(va_arg(args.ap, void*));
      Directive pd = d;
      // Pointers print as uppercase hexadecimal without a prefix, padded to full size: 16 digits
      // where a pointer has 8 bytes. The forced precision also disables the '0' flag.
      pd.alt = pd.plus = pd.space = false;
      pd.precision = 2 * sizeof(void*);
      return EmitInteger(sink, pd, address, false, false, 16, true);
    }
    case u'c':
    case u'C': {
      const int v = va_arg(args.ap, int);
      const bool narrow = conversion == u'c' ? narrow_h : !wide_lw;
      return EmitUnit(sink, d, narrow ? Widen(static_cast<char>(v)) : static_cast<char16_t>(v));
    }
    case u's':
    case u'S': {
      const bool narrow = conversion == u's' ? narrow_h : !wide_lw;
      if (narrow) return EmitString(sink, d, va_arg(args.ap, const char*));
      return EmitString(sink, d, va_arg(args.ap, const char16_t*));
    }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
      return EmitFloating(sink, d, static_cast<char>(conversion), args);
    case u'%':
      return sink.Put(u'%');
    default:
      // %n would write through an argument; positional and unknown directives cannot be
      // followed without guessing the argument types.
      return false;
  }
}

}  // namespace

// Returns the units written, which may equal maximum, or -1. No terminator is added, so a caller
// that needs one must keep room for it and write it at the returned index. After a failure, units
// written before it remain in out.
int vformat_utf16(char16_t* out, uint32_t maximum, const char16_t* pattern, va_list args) {
  if (pattern == nullptr) return -1;
  // The result is an int, so more than INT_MAX units can never be reported.
  Sink sink(out, maximum > INT_MAX ? INT_MAX : maximum);
  Args a;
  // Arguments are consumed from a copy, so the caller's list stays where it was and can be used
  // again.
  va_copy(a.ap, args);
  bool ok = true;
  for (const char16_t* p = pattern; *p != 0 && ok;) {
    if (*p != u'%') {
      ok = sink.Put(*p++);
    } else {
      ++p;
      // FormatDirective moves p past the directive through the reference, so the loop has no step
      // of its own.
      ok = FormatDirective(sink, p, a);
    }
  }
  va_end(a.ap);
  return ok ? static_cast<int>(sink.count()) : -1;
}

// Variadic front end with the same result and limits as vformat_utf16.
int format_utf16(char16_t* out, uint32_t maximum, const char16_t* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  const int n = vformat_utf16(out, maximum, pattern, args);
  va_end(args);
  return n;
}

}  // namespace Ruvo
