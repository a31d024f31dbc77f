// Bounded printf with UTF-16 output. The wide text buffer formats through it (`wbuffer::format`,
// `wbuffer::append_format`), and so does everything built on those: log lines and any message
// assembled from a pattern.
//
// The pattern is UTF-16 and the conversions follow the wide printf of the program's home
// platform: `%s` takes a UTF-16 string (`const char16_t*`), `%hs` / `%S` a narrow one, `%c` a
// UTF-16 unit passed as int, `%hc` / `%C` a narrow character. Supported: the conversions d i u o x
// X c C s S p % and the floating ones f F e E g G a A; the flags - + space # 0; width and
// precision, also as `*`; the length modifiers hh h l ll L j z t w I I32 I64 (`l` means the C
// type `long` of this platform). A null string prints "(null)". `%p` prints the address as
// upper-case hexadecimal digits, zero-padded to the width of a pointer, without a prefix.
// Narrow characters become units by sign extension, as `widen` does.
//
// Safety: nothing is written at or beyond `out + maximum`, and an argument is read only when
// the pattern asks for it. `%n`, positional arguments and unknown conversions make the call fail
// instead of guessing; arguments after the failing directive are not read.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Ruvo {

// Writes the output of `pattern` to `out`, at most `maximum` units, and no terminator. Returns
// the number of units written when the whole output fits in `maximum` units; -1 when it does not
// fit (the units already written are then not counted) or when the pattern is invalid.
int vformat_utf16(char16_t* out, uint32_t maximum, const char16_t* pattern, va_list args);
int format_utf16(char16_t* out, uint32_t maximum, const char16_t* pattern, ...);

}  // namespace Ruvo
