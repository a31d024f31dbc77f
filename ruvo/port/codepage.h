// The system's own text encodings: Windows-style code pages (validity, conversion to and from
// UTF-16, the system's ANSI code page) and the C library's locale-dependent multibyte calls. Used
// by the text-conversion engines that convert with what every installation has.
//
// The code-page calls keep the shape and the results of the Windows calls of the same names, with
// flags 0 and no default character: a caller first asks for the size (output size 0), then
// converts into exactly that room. A failure returns 0 and sets the calling thread's last error
// (error.h). Invalid input becomes U+FFFD, one for each invalid sequence, and what follows it is
// read as it would be alone; a character the code page cannot hold becomes the code page's
// default character "?", which is not a failure. Characters beyond U+FFFF travel as surrogate
// pairs. An unpaired surrogate in wide input cannot be represented: it becomes "?", or U+FFFD in
// UTF-8 (65001).
//
// Every call may run on any thread at any time. How near a backend comes to the Windows tables is
// its own to say (posix/codepage.h).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Ruvo::port {

inline constexpr uint32_t kCodePageUtf8 = 65001;
inline constexpr uint32_t kCodePageAscii = 20127;

// Whether the code page can be converted with here: it is known and the system can convert it.
bool IsValidCodePage(uint32_t code_page);

// Converts input_size bytes of input in the code page to UTF-16; input_size -1 means input is
// NUL-terminated, the terminator included. With output_size 0 (output may then be null) returns
// the number of UTF-16 units needed; otherwise converts into output and returns the number of
// units written. 0 on failure, with the last error:
//   kErrorInvalidParameter   the code page is not valid here, flags is not 0, input_size is 0 or
//                            below -1, input is null, or output_size is negative or positive with
//                            a null output;
//   kErrorInsufficientBuffer output_size is too small (what output then holds is unspecified), or
//                            the result would be longer than the largest int.
int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* input, int input_size,
                        char16_t* output, int output_size);

// The same from input_size UTF-16 units of input to bytes in the code page (input_size -1: up to
// and including a NUL unit). default_char and used_default_char must be null; the default
// character is always the code page's own. 1255 and 1258 write a character they lack as its
// canonical decomposition where they hold the parts (1258: U+1EBF as U+00EA and a combining acute
// accent), so that Hebrew with points and Vietnamese are written whole.
int WideCharToMultiByte(uint32_t code_page, uint32_t flags, const char16_t* input, int input_size,
                        char* output, int output_size, const char* default_char,
                        bool* used_default_char);

// The system's ANSI code page: the code page of the user's own character set, found without
// changing the process's locale; 65001 where that has no known code page. Computed on every call.
uint32_t GetACP();

// The state of one run of the C library's multibyte calls, owned by the caller; it starts in the
// initial state (all bytes zero). Only the backend looks inside.
struct MbState {
  alignas(8) unsigned char bytes[32] = {};
};

// Room enough for one character in any locale of the C library.
inline constexpr size_t kMbMaxLength = MB_LEN_MAX;

// One character as UTF-16: one unit, or a surrogate pair.
struct Utf16Char {
  char16_t units[2] = {0, 0};
  size_t size = 0;
};

// mbrtowc in the process's current locale on the next character of input (size bytes), giving the
// character as UTF-16. Returns the number of bytes taken (> 0); 0 for the null character (c is
// then one unit U+0000); -1 for an invalid sequence, or one whose value UTF-16 cannot carry; -2
// when the input ends inside a character. After a negative result state is back in the initial
// state and c is unchanged.
ptrdiff_t MbCharToUtf16(Utf16Char& c, const char* input, size_t size, MbState& state);

// wcrtomb in the process's current locale of the character that text starts with (a surrogate
// pair is joined into one character). Sets units to the number of units taken (1 or 2; 0 when
// text is empty). Returns the number of bytes written to out, which has room for kMbMaxLength, or
// -1 when the character cannot be converted (an unpaired surrogate included); state is then back
// in the initial state.
ptrdiff_t Utf16CharToMb(char* out, std::u16string_view text, size_t& units, MbState& state);

}  // namespace Ruvo::port
