// What the POSIX backend adds to the code-page calls: the code page that stands for a C-library
// character set. For the backend's own sources and tests.
//
// On POSIX a code page stands for a C-library (iconv) charset through a fixed table; UTF-8 and
// US-ASCII are converted directly. The single- and double-byte code pages convert through tables
// made once per process from their charsets, with Windows' own mappings where the charsets lack
// them (the bytes of single-byte pages left undefined, user-defined areas to private use). Where
// these pages still differ from Windows:
// - narrowing keeps to the page's own mappings: a character a page lacks becomes "?", not a
//   similar character (Windows applies its "best fit" mappings);
// - in a double-byte page, a lead byte and a byte that can end a pair but makes no character with
//   it become one U+FFFD (Windows gives the page's default character), and a lead byte before an
//   ASCII byte becomes U+FFFD alone, the ASCII byte kept;
// - 932 narrows nine characters one way, as the C library does (U+00A5 to 0x5C, U+203E to 0x7E,
//   U+00A2, U+00A3, U+00AC, U+2014, U+2016, U+2212, U+301C to their JIS look-alikes);
// - US-ASCII (20127) reads a byte from 0x80 as U+FFFD; Windows' own table reads it as the ASCII
//   character of its low seven bits;
// - where the C library's charset is a later edition than Windows' page, the bytes it added keep
//   its characters, where Windows gives private-use ones: ISO 8859-7 (28597) 0xA4, 0xA5, 0xAA
//   (U+20AC, U+20AF, U+037A) and ISO 8859-8 (28598) 0xFD, 0xFE (U+200E, U+200F);
// - Mac Roman (10000) reads 0xF0 as the C library's private-use U+E01E, Windows as U+F8FF.
// GB18030 (54936) and EUC-JP (51932) convert through iconv as the C library has them.
//
// GetACP gives the code page of the character set of the user's environment locale (LC_ALL, else
// LC_CTYPE, else LANG). When that locale is not installed, the character set named in the locale
// name ("xx_YY.GB18030") is used. An unknown or unnamed character set gives 65001.
#pragma once

#include <cstdint>
#include <string_view>

namespace Ruvo::port {

// The code page of a C-library character set name (as nl_langinfo(CODESET) gives it). Letter case,
// "-" and "_" do not matter. An unknown name gives 65001.
uint32_t CodePageOfCodeset(std::string_view codeset);

}  // namespace Ruvo::port
