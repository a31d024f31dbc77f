// Conversion between the library's UTF-16 text and the operating system's byte strings (file
// names, command-line arguments, error texts). Used by every backend source of this layer and by
// the programs that take names from the command line or the window toolkit.
//
// On POSIX systems names are bytes, usually UTF-8. Decoding is lossless: every byte that is not
// part of a valid UTF-8 sequence becomes a lone surrogate U+DC80..U+DCFF, and encoding turns such a
// surrogate back into its byte, so that any existing name survives the round trip.
#pragma once

#include <string>
#include <string_view>

namespace Ruvo::port {

// Bytes to UTF-16; a byte b that is not part of valid UTF-8 becomes the unit 0xDC00 + b.
std::u16string DecodeOsString(std::string_view bytes);

// UTF-16 to bytes: the inverse of DecodeOsString. Other lone surrogates are written in the
// three-byte form so that nothing is silently dropped.
std::string EncodeOsString(std::u16string_view text);

}  // namespace Ruvo::port
