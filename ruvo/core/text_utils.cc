/*
 * Trims, splits, searches, edits and compares byte and UTF-16 buffers, and reads integers from
 * byte buffers. Templates in the unnamed namespace hold the logic that both element types share,
 * and the public functions forward to them. The editing functions change the text in place and go
 * on behind what they inserted, so a replacement is not searched again.
 */
#include "ruvo/core/text_utils.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace Ruvo {

namespace {

// A zero byte counts as blank, so trimming removes it too; a form feed does not, unlike with the C
// library's isspace.
bool is_blank(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' ';
}

// Only 'A'-'Z' fold: the C library's tolower would depend on the current locale, and names
// compared here are ASCII by contract.
signed char fold(char c) {
  // The signed result makes bytes from 0x80 up sort before ASCII in compare_nocase, whether plain
  // char is signed on the platform or not.
  return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The value of c as a digit of radix 36, or 36 when it is none.
uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 10);
  // No permitted radix is above 36, so the caller's test d >= radix stops here as well.
  return 36;
}

char lower(char c) { return static_cast<char>(fold(c)); }

// The pattern and replacement views may show the text being edited; editing it would change or
// free them under our feet, so such a view is copied out first.
template <class T>
std::basic_string_view<T> detach(const basic_buffer<T>& text, std::basic_string_view<T> v,
                                 basic_buffer<T>& keep) {
  if (v.empty() || !text.data()) return v;
  // Compared as integers, because the order of pointers into unrelated arrays is unspecified.
  const auto p = reinterpret_cast<uintptr_t>(v.data());
  const auto first = reinterpret_cast<uintptr_t>(text.data());
  const auto last = reinterpret_cast<uintptr_t>(text.data() + text.length());
  // Both ranges are half-open: a view over bytes 100 to 104 and a text starting at 104 only touch,
  // and the view is returned as it is.
  if (p + v.size() * sizeof(T) <= first || p >= last) return v;
  // The returned view then points into keep, which has to live as long as the view is used.
  keep.assign(v.data(), static_cast<uint32_t>(v.size()));
  return keep.sv();
}

// Steps shared by replace_all and replace_any_of; find(position) gives the next match at or after
// position, whose length is match_length.
template <class T, class Find>
uint32_t replace_matches(basic_buffer<T>& text, uint32_t match_length,
                         std::basic_string_view<T> replacement, uint32_t from, bool all,
                         Find find) {
  basic_buffer<T> kept;
  replacement = detach(text, replacement, kept);
  const auto n = static_cast<uint32_t>(replacement.size());
  uint32_t count = 0;
  // Goes on behind the inserted text. Replacing "a" with "aa" in "aba" matches at 0, then at 3 in
  // "aaba", and ends with "aabaa" and a count of 2.
  for (uint32_t at = find(from); at != npos; at = find(at + n)) {
    text.replace(at, match_length, replacement);
    ++count;
    // Added in 64 bits so that the sum cannot wrap. Stopping here keeps find from being started at
    // or beyond the end.
    if (!all || uint64_t{at} + n >= text.length()) break;
  }
  return count;
}

template <class T>
basic_buffer<T> between_impl(const basic_buffer<T>& text, std::basic_string_view<T> start,
                             std::basic_string_view<T> end, int n) {
  if (start.empty() || end.empty()) return basic_buffer<T>();
  if (n < 0) return text.substr(0, 0);
  uint32_t from = 0;
  for (;;) {
    const uint32_t found = text.find(start, from);
    if (found == npos) return basic_buffer<T>();
    const uint32_t candidate = found + static_cast<uint32_t>(start.size());
    const uint32_t stop = text.find(end, candidate);
    if (stop == npos) return basic_buffer<T>();
    if (n == 0) return text.substr(candidate, stop - candidate);
    --n;
    // Resumes behind the start marker, not behind the end marker, so nested starts count too. In
    // "[a[b]" with n = 1 the second "[" is found at 2, and the result is "b".
    from = candidate;
  }
}

template <class T>
bool starts_with_impl(const basic_buffer<T>& text, std::basic_string_view<T> prefix) {
  // The length is tested first, so a prefix longer than the text is refused without a comparison.
  return text.length() >= prefix.size() &&
         text.compare(0, static_cast<uint32_t>(prefix.size()), prefix) == 0;
}

template <class T>
bool in_set(T element, std::basic_string_view<T> set) {
  return set.find(element) != std::basic_string_view<T>::npos;
}

// Goes from one escape to the next and tells four cases apart: alone at the end, doubled, followed
// by a sequence from the table, or unknown. The table ends at the first pair whose two fields are
// both empty; a null table has no sequences.
template <class T>
void unescape_impl(basic_buffer<T>& text, T escape, const basic_escape_pair<T>* table,
                   bool drop_unknown, bool keep_doubled) {
  uint32_t c = 0;
  for (;;) {
    const uint32_t at = text.find(escape, c);
    if (at == npos) return;
    if (at + 1 == text.length()) {
      if (drop_unknown) text.erase(at, 1);
      return;
    }
    if (text[at + 1] == escape) {
      // A doubled escape stands for itself. Erasing one moves the other to at, so at + 1 steps
      // over it and it cannot begin a sequence; when both are kept, both are stepped over.
      if (!keep_doubled) text.erase(at, 1);
      c = keep_doubled ? at + 2 : at + 1;
      if (c >= text.length()) return;
      continue;
    }
    const basic_escape_pair<T>* hit = nullptr;
    for (const basic_escape_pair<T>* p = table;
         p && !(p->replacement.empty() && p->sequence.empty()); ++p) {
      const auto n = static_cast<uint32_t>(p->sequence.size());
      // The first fitting entry wins, so a sequence has to stand before any shorter one that it
      // begins with.
      if (text.length() - (at + 1) >= n && text.compare(at + 1, n, p->sequence) == 0) {
        hit = p;
        break;
      }
    }
    if (hit) {
      text.replace(at, 1 + static_cast<uint32_t>(hit->sequence.size()), hit->replacement);
      // Steps over the replacement, so an escape element inside it is not interpreted.
      c = at + static_cast<uint32_t>(hit->replacement.size());
    } else if (drop_unknown) {
      text.erase(at, 1);
      // After the erase, at holds the element that followed the escape. It is not an escape
      // itself, as the doubled case was handled above.
      c = at;
    } else {
      c = at + 1;
    }
  }
}

}  // namespace

buffer trim_left(const buffer& text) {
  const uint32_t n = text.length();
  uint32_t i = 0;
  while (i < n && is_blank(text[i])) ++i;
  if (i == n) return empty_buffer;
  return text.substr(i);
}

buffer trim_right(const buffer& text) {
  uint32_t n = text.length();
  while (n > 0 && is_blank(text[n - 1])) --n;
  if (n == 0) return empty_buffer;
  return text.substr(0, n);
}

bool split(const buffer& text, std::string_view separator, text_pieces& pieces) {
  pieces.clear();
  const uint32_t length = text.length();
  if (separator.empty()) {
    // Every position would match an empty separator; one piece is the only sane answer.
    pieces.emplace_back(0, length);
    return false;
  }
  const auto step = static_cast<uint32_t>(separator.size());
  uint32_t a = 0;
  for (uint32_t found = text.find(separator, a); found != npos; found = text.find(separator, a)) {
    // Pieces are a start and a length within text, not copies, so they describe the text only as
    // long as it stays unchanged.
    pieces.emplace_back(a, found - a);
    a = found + step;
    // A separator at the very end still yields a last, empty piece: "a," split at "," gives (0, 1)
    // and (2, 0).
    if (a >= length) {
      a = length;
      break;
    }
  }
  pieces.emplace_back(a, length - a);
  // Two pieces or more means that a separator was found; an empty text gives the single piece (0,
  // 0) and false.
  return pieces.size() >= 2;
}

uint32_t replace_all(wbuffer& text, std::u16string_view pattern, std::u16string_view replacement,
                     uint32_t from, bool all) {
  if (from >= text.length() || pattern.empty()) return 0;
  // The search reads the pattern again after each edit, so a copy has to last through the whole
  // loop.
  wbuffer kept;
  pattern = detach(text, pattern, kept);
  return replace_matches(text, static_cast<uint32_t>(pattern.size()), replacement, from, all,
                         [&](uint32_t at) { return text.find(pattern, at); });
}

uint32_t replace_any_of(buffer& text, std::string_view set, std::string_view replacement,
                        uint32_t from, bool all) {
  if (from >= text.length() || set.empty()) return 0;
  buffer kept;
  set = detach(text, set, kept);
  // Each match is one element long, so neighbours are replaced one by one: "a,;b" with the set
  // ",;" and the replacement "-" becomes "a--b".
  return replace_matches(text, 1, replacement, from, all,
                         [&](uint32_t at) { return text.find_first_of(set, at); });
}

buffer between(const buffer& text, std::string_view start, std::string_view end, int n) {
  return between_impl(text, start, end, n);
}

wbuffer between(const wbuffer& text, std::u16string_view start, std::u16string_view end, int n) {
  return between_impl(text, start, end, n);
}

bool starts_with(const buffer& text, std::string_view prefix) {
  return starts_with_impl(text, prefix);
}

bool starts_with(const wbuffer& text, std::u16string_view prefix) {
  return starts_with_impl(text, prefix);
}

bool ends_with(const wbuffer& text, std::u16string_view suffix) {
  const auto n = static_cast<uint32_t>(suffix.size());
  return text.length() >= n && text.compare(text.length() - n, n, suffix) == 0;
}

bool starts_with_nocase(const buffer& text, std::string_view prefix) {
  return text.length() >= prefix.size() &&
         compare_nocase(text.sv().substr(0, prefix.size()), prefix) == 0;
}

bool first_in_set(const buffer& text, std::string_view set) {
  return !text.empty() && in_set(text[0], set);
}

bool first_in_set(const wbuffer& text, std::u16string_view set) {
  return !text.empty() && in_set(text[0], set);
}

bool last_in_set(const wbuffer& text, std::u16string_view set) {
  return !text.empty() && in_set(text[text.length() - 1], set);
}

int compare_nocase(std::string_view a, std::string_view b) {
  // Views with the same start agree over their common length, so the sizes alone decide.
  if (a.data() != b.data()) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      const signed char x = fold(a[i]);
      const signed char y = fold(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void unescape(buffer& text, char escape, const escape_pair* table, bool drop_unknown,
              bool keep_doubled) {
  unescape_impl(text, escape, table, drop_unknown, keep_doubled);
}

void unescape(wbuffer& text, char16_t escape, const wescape_pair* table, bool drop_unknown,
              bool keep_doubled) {
  unescape_impl(text, escape, table, drop_unknown, keep_doubled);
}

// Reads blanks, a sign, a radix prefix and digits, in this order. *end receives a position counted
// from the start of text, not of the range. errno is set on failure but not cleared on success, so
// a caller that tests it has to clear it first.
int32_t to_number(const buffer& text, uint32_t position, uint32_t count, uint32_t radix,
                  uint32_t* end) {
  const uint32_t first = std::min(position, text.length());
  // Limits count by what is left instead of adding it to position, which could wrap: position 2
  // and count 4294967295 in a text of length 5 give the range 2 to 5.
  const uint32_t last = first + std::min(count, text.length() - first);
  if (end) *end = first;
  if (first == last) return 0;
  if (radix != auto_radix && (radix < 2 || radix > 36)) {
    errno = EINVAL;
    return 0;
  }

  // Every read below is guarded by last: the range need not be terminated.
  const char* s = text.data();
  uint32_t i = first;
  while (i < last && is_blank(s[i])) ++i;
  bool negative = false;
  if (i < last && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }

  // Where reading ends when a "0x" or "0b" prefix turns out to have no digit after it: the '0'
  // then counts as the number.
  uint32_t after_zero = npos;
  const bool has_next = i + 1 < last;
  if (radix == auto_radix) {
    const char next = has_next ? lower(s[i + 1]) : '\0';
    if (i < last && s[i] == '0' && (next == 'x' || next == 'b')) {
      radix = next == 'x' ? 16 : 2;
      after_zero = i + 1;
      i += 2;
    } else if (i < last && s[i] == '0') {
      radix = 8;  // the '0' itself is read as an octal digit
    } else if (i < last && (lower(s[i]) == 'x' || lower(s[i]) == 'b')) {
      // A prefix without its '0' is accepted as well: "x1F" gives 1 * 16 + 15 = 31.
      radix = lower(s[i]) == 'x' ? 16 : 2;
      ++i;
    } else {
      radix = 10;
    }
  } else if (radix == 16 && has_next && s[i] == '0' && lower(s[i + 1]) == 'x') {
    // Among the explicit radixes only 16 takes a prefix. "0b1" with radix 2 reads the '0' and
    // stops at the 'b'.
    after_zero = i + 1;
    i += 2;
  }

  // The negative side reaches one further: 2147483648 is allowed after '-', but only 2147483647
  // otherwise.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  const uint32_t digits = i;
  for (; i < last; ++i) {
    const uint32_t d = digit_value(s[i]);
    if (d >= radix) break;
    // Once over the limit the value stays as it is, but the remaining digits are still consumed so
    // that *end lands behind them. Before each step the value is at most 2^31 and the radix at
    // most 36, so 64 bits suffice.
    if (!overflow) {
      magnitude = magnitude * radix + d;
      overflow = magnitude > limit;
    }
  }
  // Without a digit *end stays at the start of the range, as if blanks and sign had not been read.
  // The exception is a prefix after '0': "0xg" gives 0 with *end at 1.
  if (i == digits) {
    if (end && after_zero != npos) *end = after_zero;
    return 0;
  }
  if (end) *end = i;
  if (overflow) {
    errno = ERANGE;
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  // The sign is applied in 64 bits, because 2147483648 does not fit an int32_t before it is
  // negated.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
}

}  // namespace Ruvo
