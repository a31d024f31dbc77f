// Small text utilities over the buffer handles: trimming, splitting, replacing, the text between
// two markers, prefix, suffix and set tests, ASCII case-insensitive comparison, escape expansion
// and reading a number. The text-conversion facade reads its engine ignore list with them and the
// encoding catalogue orders and parses encoding names with them.
//
// The utilities never own text beyond their result. Trimmed text and the text between markers are
// returned as views into the argument (no allocation), so they are valid only while the memory
// the argument shows is alive and unchanged: never take them from a temporary. `split` returns
// positions, not copies.
//
// The text an operation works on is a handle; the other texts it takes (separators, patterns,
// sets, markers, prefixes, replacements) are plain views, so a literal or the `sv()` of a buffer
// both fit. Positions and counts are unsigned 32-bit element indexes as in the buffers.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/core/buffer.h"

namespace Ruvo {

// --- Trimming ---
// The blanks trimmed are exactly NUL, TAB, LF, VT, CR and SPACE; form feed is kept. A text made
// only of blanks (or empty) gives the constant empty buffer, anything else a view into text.
buffer trim_left(const buffer& text);
buffer trim_right(const buffer& text);

// --- Splitting ---
// One piece of a split text: (offset, length) in elements.
using text_piece = std::pair<uint32_t, uint32_t>;
using text_pieces = std::vector<text_piece>;

// Empties pieces and fills it with the pieces of text between occurrences of separator, in order:
// adjacent separators give empty pieces, a text ending in the separator ends with an empty
// piece, and an empty text gives one empty piece. Returns true when at least two pieces result.
// An empty separator cannot split anything: it gives one piece, the whole text, and false.
bool split(const buffer& text, std::string_view separator, text_pieces& pieces);

// --- Replacing ---
// Replaces pattern by replacement, the first occurrence at or after from, or every one when all
// is set, and returns the number replaced. Searching resumes after the inserted replacement, so
// the replacement itself is never searched again. An empty pattern or a from at or beyond the
// length replaces nothing.
uint32_t replace_all(wbuffer& text, std::u16string_view pattern, std::u16string_view replacement,
                     uint32_t from = 0, bool all = true);
// As replace_all, where every single element that belongs to set is a match.
uint32_t replace_any_of(buffer& text, std::string_view set, std::string_view replacement,
                        uint32_t from = 0, bool all = true);

// --- Between markers ---
// A view of the text after the n-th (counted from 0) occurrence of start up to the next end
// marker after it. Each further start marker is looked for from the previous candidate's
// beginning, so candidates may nest. An empty marker or a missing marker gives the constant empty
// buffer; a negative n gives an empty view at position 0.
buffer between(const buffer& text, std::string_view start, std::string_view end, int n = 0);
wbuffer between(const wbuffer& text, std::u16string_view start, std::u16string_view end, int n = 0);

// --- Prefix, suffix and set tests ---
// An empty prefix or suffix is always there; a text shorter than it never has it.
bool starts_with(const buffer& text, std::string_view prefix);
bool starts_with(const wbuffer& text, std::u16string_view prefix);
bool ends_with(const wbuffer& text, std::u16string_view suffix);
// As starts_with, comparing without regard to ASCII letter case.
bool starts_with_nocase(const buffer& text, std::string_view prefix);

// The text is not empty and its first (last) element occurs in set.
bool first_in_set(const buffer& text, std::string_view set);
bool first_in_set(const wbuffer& text, std::u16string_view set);
bool last_in_set(const wbuffer& text, std::u16string_view set);

// --- Case-insensitive comparison ---
// Orders two texts after folding 'A'-'Z' onto 'a'-'z' (every other byte is taken unchanged, as a
// signed 8-bit value): -1, 0 or +1; with equal prefixes the shorter text is the smaller. Encoding
// names and the tokens of the engine ignore list are compared with it.
int compare_nocase(std::string_view a, std::string_view b);
inline int compare_nocase(const buffer& a, const buffer& b) {
  return compare_nocase(a.sv(), b.sv());
}
inline int compare_nocase(const buffer& a, std::string_view b) { return compare_nocase(a.sv(), b); }
inline bool equals_nocase(std::string_view a, std::string_view b) {
  return compare_nocase(a, b) == 0;
}
inline bool equals_nocase(const buffer& a, const buffer& b) {
  return equals_nocase(a.sv(), b.sv());
}
inline bool equals_nocase(const buffer& a, std::string_view b) { return equals_nocase(a.sv(), b); }

// --- Escape expansion ---
// One entry of an escape table: the escape element followed by sequence is replaced by
// replacement. A table is an array of entries ended by one whose two texts are both empty.
template <class T>
struct basic_escape_pair {
  std::basic_string_view<T> replacement;
  std::basic_string_view<T> sequence;
};
using escape_pair = basic_escape_pair<char>;
using wescape_pair = basic_escape_pair<char16_t>;

// Expands the escape sequences of text in place, left to right; inserted replacements are not
// scanned again. The first table entry whose sequence follows the escape element wins. A doubled
// escape element collapses to one unless keep_doubled is set (then both stay). An escape element
// that starts no known sequence, or ends the text, is removed when drop_unknown is set and kept
// otherwise. A null table counts as an empty one. The table's texts must not point into text.
void unescape(buffer& text, char escape, const escape_pair* table, bool drop_unknown = false,
              bool keep_doubled = false);
void unescape(wbuffer& text, char16_t escape, const wescape_pair* table, bool drop_unknown = false,
              bool keep_doubled = false);

// --- Reading a number ---
// The radix of to_number that chooses the radix from a prefix.
inline constexpr uint32_t auto_radix = 0xFFFFFFFFu;

// Reads a signed 32-bit integer from the range of count elements at position (clipped to the
// text) the way the C library's strtol does, never looking beyond the range (a view of a middle
// piece has no terminator to stop at):
// - NUL, TAB, LF, VT, CR and SPACE are skipped (form feed is not), then one optional '+' or '-';
// - radix 2 to 36 reads the digits of that radix, letters in either case; radix 16 also accepts
//   an optional "0x" or "0X" before them;
// - auto_radix chooses from a prefix after the sign: "0x" or "x" hexadecimal, "0b" or "b" binary
//   (letters in either case), another leading '0' octal, anything else decimal;
// - a value outside the signed 32-bit range gives the nearest limit and sets errno to ERANGE;
//   otherwise errno is left as it was;
// - no digit, an empty range or a position at or beyond the length gives 0; a "0x" or "0b" with
//   no digit after it reads as the single digit 0;
// - any other radix (0 and 1 included) gives 0 and sets errno to EINVAL.
// end, when given, receives the position in text just after the last character used, or the
// start of the range when nothing was read.
int32_t to_number(const buffer& text, uint32_t position = 0, uint32_t count = npos,
                  uint32_t radix = 10, uint32_t* end = nullptr);

}  // namespace Ruvo
