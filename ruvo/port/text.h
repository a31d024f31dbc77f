// Conversion between the library's UTF-16 text and byte strings in UTF-8 (file names and
// command-line arguments where the system's are bytes, error texts), and between UTF-16 and the
// platform's wide characters. Used by every backend source of this layer and by the programs that
// take names from the command line or the window toolkit. Plain code without system calls, shared
// by every backend.
//
// Decoding bytes is lossless: every byte that is not part of a valid UTF-8 sequence becomes a lone
// surrogate U+DC80..U+DCFF, and encoding turns such a surrogate back into its byte, so that any
// existing name survives the round trip.
#pragma once

#include <string>
#include <string_view>

namespace Ruvo::port {

// Bytes to UTF-16; a byte b that is not part of valid UTF-8 becomes the unit 0xDC00 + b.
std::u16string DecodeOsString(std::string_view bytes);

// UTF-16 to bytes: the inverse of DecodeOsString. Other lone surrogates are written in the
// three-byte form so that nothing is silently dropped.
std::string EncodeOsString(std::u16string_view text);

// UTF-16 as the platform's wide characters (wchar_t of 16 or of 32 bits), for a toolkit whose
// strings are made of them. A unit that is not part of a valid pair becomes U+FFFD, so that text
// holding escaped bytes shows the replacement character; with 32-bit wchar_t a pair becomes one
// character.
std::wstring ToWideChars(std::u16string_view text);

// The platform's wide characters as UTF-16: unit for unit where wchar_t has 16 bits (Windows'
// command lines and file names, whose lone surrogates stay as they are); with 32-bit wchar_t a
// character beyond U+FFFF becomes a pair, and a value that is no character becomes U+FFFD.
std::u16string FromWideChars(std::wstring_view text);

}  // namespace Ruvo::port
