/*
 * Checks the bounded UTF-16 printf by running patterns through a helper that formats into a window
 * of a larger array and then looks for writes past that window. One table pairs patterns with
 * their exact output, a second pairs them with the return count alone, mostly -1, and a last test
 * calls the variadic function directly. The tables are filled by calling the formatter, so the
 * formatting is finished before the loops below them compare anything.
 */
#include "ruvo/core/wide_printf.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace Ruvo {
namespace {

// Fill value that marks a unit as not written. None of the expected outputs contains it; a stray
// write of this same value would go unnoticed.
constexpr char16_t kUntouched = 0x7777;

struct Result {
  int count;
  std::u16string text;    // what was written, when the output fit
  bool stayed_in_bounds;  // nothing written at or after out + maximum
};

// Formats into a window of `maximum` units inside a larger, pre-filled array.
Result Fmt(uint32_t maximum, const char16_t* pattern, ...) {
  // Must stay larger than any `maximum` passed in, or no guard units remain. With kRoom, 200 of
  // the 512 units are the window and 312 are the guard.
  char16_t out[512];
  std::fill(std::begin(out), std::end(out), kUntouched);
  va_list args;
  va_start(args, pattern);
  const int n = vformat_utf16(out, maximum, pattern, args);
  va_end(args);
  // The sign is tested before the cast because -1 as size_t would ask for an enormous string. The
  // length is passed explicitly since the formatter writes no terminator.
  Result r{n, n >= 0 ? std::u16string(out, static_cast<size_t>(n)) : u"", true};
  // Starts at `maximum`, not at the returned count: a failing call may leave partial output inside
  // the window.
  for (size_t i = maximum; i < std::size(out); ++i) {
    if (out[i] != kUntouched) r.stayed_in_bounds = false;
  }
  return r;
}

constexpr uint32_t kRoom = 200;

std::u16string PointerText(uintptr_t value) {
  std::u16string s;
  // Walks the digits from the highest down. With 8-byte pointers shift runs from 60 to 0, giving
  // 16 digits, so 0x1234ABCD becomes 000000001234ABCD. shift has to be signed, as the loop ends
  // when it reaches -4.
  for (int shift = static_cast<int>(sizeof(void*)) * 8 - 4; shift >= 0; shift -= 4) {
    s.push_back(u"0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
  return s;
}

TEST(WidePrintf, Conversions) {
  struct Case {
    const char* what;
    Result got;
    std::u16string want;
  };
  // Some rows depend on how parts combine. In `[%#010x]` the prefix counts towards the width, so
  // 255 gets 0x plus eight digits. `%hhu` keeps the low byte, turning 257 into 1. The `%d` after
  // `%Lf` shows that the long double was consumed at its full size.
  const Case cases[] = {
      {"plain", Fmt(kRoom, u"plain text"), u"plain text"},
      {"%d", Fmt(kRoom, u"%d|%i", 42, -7), u"42|-7"},
      {"width", Fmt(kRoom, u"[%5d]", 42), u"[   42]"},
      {"left", Fmt(kRoom, u"[%-5d]", 42), u"[42   ]"},
      {"zero pad after sign", Fmt(kRoom, u"[%05d]", -42), u"[-0042]"},
      {"plus", Fmt(kRoom, u"%+d %+d", 5, -5), u"+5 -5"},
      {"space", Fmt(kRoom, u"[% d]", 5), u"[ 5]"},
      {"precision", Fmt(kRoom, u"[%.3d]", 7), u"[007]"},
      {"precision 0 of 0", Fmt(kRoom, u"[%.0d]", 0), u"[]"},
      {"width and precision", Fmt(kRoom, u"[%8.3d]", -7), u"[    -007]"},
      {"zero flag ignored with precision", Fmt(kRoom, u"[%08.3d]", 7), u"[     007]"},
      {"star width", Fmt(kRoom, u"[%*d]", 6, 42), u"[    42]"},
      {"negative star width", Fmt(kRoom, u"[%*d]", -4, 42), u"[42  ]"},
      {"star precision", Fmt(kRoom, u"[%.*d]", 4, 3), u"[0003]"},
      {"negative star precision", Fmt(kRoom, u"[%.*d]", -1, 3), u"[3]"},
      {"%u", Fmt(kRoom, u"%u", 4294967295u), u"4294967295"},
      {"%x %X", Fmt(kRoom, u"%x %X", 255, 255), u"ff FF"},
      {"%#x", Fmt(kRoom, u"%#x %#X %#x", 255, 255, 0), u"0xff 0XFF 0"},
      {"%#x width", Fmt(kRoom, u"[%#10x]", 255), u"[      0xff]"},
      {"%#x zero pad", Fmt(kRoom, u"[%#010x]", 255), u"[0x000000ff]"},
      {"%o", Fmt(kRoom, u"%o %#o %#o", 8, 8, 0), u"10 010 0"},
      {"hh", Fmt(kRoom, u"%hhd %hhu", 255, 257), u"-1 1"},
      {"h", Fmt(kRoom, u"%hd %hu", 65535, 65537), u"-1 1"},
      {"l", Fmt(kRoom, u"%ld %lu", -3L, 3UL), u"-3 3"},
      {"ll min", Fmt(kRoom, u"%lld", std::numeric_limits<long long>::min()),
       u"-9223372036854775808"},
      {"ll max", Fmt(kRoom, u"%llu", std::numeric_limits<unsigned long long>::max()),
       u"18446744073709551615"},
      {"I64", Fmt(kRoom, u"%I64d %I64x", int64_t{-1}, uint64_t{0x123456789ABCDEF0}),
       u"-1 123456789abcdef0"},
      {"I32", Fmt(kRoom, u"%I32d", int32_t{-9}), u"-9"},
      {"z j", Fmt(kRoom, u"%zu %jd", size_t{1} << 40, intmax_t{-5}), u"1099511627776 -5"},
      {"%c", Fmt(kRoom, u"%c%c", u'A', 0x4E2D), u"A\x4E2D"},
      {"%c width", Fmt(kRoom, u"[%3c][%-3c]", u'a', u'b'), u"[  a][b  ]"},
      {"narrow chars", Fmt(kRoom, u"%hc%C", 'x', '\xE4'), u"x\xFFE4"},
      {"%s", Fmt(kRoom, u"%s=%d", u"key", 1), u"key=1"},
      {"%s width", Fmt(kRoom, u"[%5s][%-5s]", u"ab", u"cd"), u"[   ab][cd   ]"},
      {"%s precision", Fmt(kRoom, u"[%.2s]", u"abcdef"), u"[ab]"},
      {"%*.*s", Fmt(kRoom, u"[%*.*s]", 4, 1, u"xyz"), u"[   x]"},
      {"null",
       Fmt(kRoom, u"%s|%.3s", static_cast<const char16_t*>(nullptr),
           static_cast<const char16_t*>(nullptr)),
       u"(null)|(nu"},
      {"narrow strings", Fmt(kRoom, u"%hs %S %ls %ws", "one", "two", u"three", u"four"),
       u"one two three four"},
      {"narrow string widening", Fmt(kRoom, u"%hs", "\xE4"), u"\xFFE4"},
      {"%p", Fmt(kRoom, u"%p", reinterpret_cast<void*>(uintptr_t{0x1234ABCD})),
       PointerText(0x1234ABCD)},
      {"%%", Fmt(kRoom, u"100%% %d%%", 5), u"100% 5%"},
      {"floating", Fmt(kRoom, u"%.2f %e %g [%8.3f]", 3.14159, 1.5, 0.0001, 3.14159),
       u"3.14 1.500000e+00 0.0001 [   3.142]"},
      {"long double", Fmt(kRoom, u"%Lf|%d", 2.5L, 9), u"2.500000|9"},
      // %g drops trailing zeros, so a precision larger than the room may still fit.
      {"%g beyond the room", Fmt(20, u"%.30g", 1.5), u"1.5"},
      {"%G filling the room", Fmt(19, u"%.40G", 0x1p-20), u"9.5367431640625E-07"},
      {"%Lg beyond the room", Fmt(4, u"%.50Lg", 0.25L), u"0.25"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and `what` tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.text, c.want) << c.what;
    EXPECT_EQ(c.got.count, static_cast<int>(c.want.size())) << c.what;
    EXPECT_TRUE(c.got.stayed_in_bounds) << c.what;
  }
}

TEST(WidePrintf, OutputThatDoesNotFitOrCannotBeFollowedFails) {
  struct Case {
    const char* what;
    Result got;
    int want;
  };
  // The limit is on the final text: `%.30g` of 1.5 shrinks to three units and fits in 20, while
  // 0.1 keeps too many digits and `#` keeps the zeros. With a maximum of 0, only empty output
  // succeeds.
  const Case cases[] = {
      {"exactly the maximum", Fmt(5, u"%s", u"abcde"), 5},
      {"one unit too many", Fmt(5, u"%s", u"abcdef"), -1},
      {"number too long", Fmt(5, u"%d", 123456), -1},
      {"width too wide", Fmt(5, u"%10d", 1), -1},
      {"precision too long", Fmt(5, u"%.9d", 1), -1},
      {"huge width", Fmt(5, u"%999999999999d", 1), -1},
      {"float too wide", Fmt(5, u"%.10f", 1.0), -1},
      {"%g too long", Fmt(20, u"%.30g", 0.1), -1},
      {"%#g keeps its zeros", Fmt(20, u"%#.30g", 1.5), -1},
      {"nothing in nothing", Fmt(0, u""), 0},
      {"something in nothing", Fmt(0, u"x"), -1},
      {"%n is refused", Fmt(kRoom, u"ab%n", nullptr), -1},
      {"unknown conversion", Fmt(kRoom, u"%q", 1), -1},
      {"positional argument", Fmt(kRoom, u"%1$d", 1), -1},
      {"pattern ends in %", Fmt(kRoom, u"abc%"), -1},
      {"null pattern", Fmt(kRoom, nullptr), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.count, c.want) << c.what;
    // Matters most for the failing rows, where output is cut off at the window's edge.
    EXPECT_TRUE(c.got.stayed_in_bounds) << c.what;
  }
}

TEST(WidePrintf, VariadicEntryPoint) {
  char16_t out[8] = {};
  // The result is 5 units of the 8 available, counted without a terminator.
  EXPECT_EQ(format_utf16(out, 8, u"%d-%s", 12, u"ab"), 5);
  EXPECT_EQ(std::u16string(out, 5), u"12-ab");
}

}  // namespace
}  // namespace Ruvo
