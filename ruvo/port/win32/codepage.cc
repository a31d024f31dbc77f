// Code pages on Win32: the system's own tables through MultiByteToWideChar and
// WideCharToMultiByte, with the layer's checks of the arguments first. The C library's multibyte
// calls are the C runtime's mbrtowc and wcrtomb, whose wide characters are single UTF-16 units:
// a character beyond U+FFFF is refused.
//
// Widening first asks the system to refuse invalid input. Most text has none and is converted in
// that one call. Otherwise the input is read again one sequence at a time, so that each invalid
// sequence becomes one U+FFFD and what follows it is read as it would be alone; the system itself
// writes the code page's default character instead, and lets a lead byte swallow whatever byte
// comes next.
#include "ruvo/port/codepage.h"

#include <windows.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "ruvo/port/common/decompositions.h"
#include "ruvo/port/utf8.h"

namespace Ruvo::port {
namespace {

static_assert(sizeof(std::mbstate_t) <= sizeof(MbState::bytes));

std::mbstate_t& State(MbState& state) { return *reinterpret_cast<std::mbstate_t*>(state.bytes); }

bool Fail(uint32_t error) {
  ::SetLastError(error);
  return false;
}

bool ValidArguments(uint32_t code_page, uint32_t flags, const void* input, int input_size,
                    const void* output, int output_size) {
  if (flags != 0 || input == nullptr || input_size == 0 || input_size < -1 || output_size < 0 ||
      (output_size > 0 && output == nullptr) || !::IsValidCodePage(code_page)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return true;
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Code pages that hold characters beyond U+FFFF.
bool HoldsSupplementaryCharacters(uint32_t code_page) {
  return code_page == CP_UTF8 || code_page == CP_UTF7 || code_page == 54936;
}

// The text with each surrogate pair as one U+FFFF, a character no code page holds: Windows would
// write a default character for each half, the layer writes one for the character.
std::u16string PairsAsOneCharacter(const char16_t* input, int input_size) {
  const size_t size = input_size == -1 ? std::char_traits<char16_t>::length(input) + 1
                                       : static_cast<size_t>(input_size);
  std::u16string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (IsHigh(input[i]) && i + 1 < size && IsLow(input[i + 1])) {
      text.push_back(u'\uFFFF');
      ++i;
    } else {
      text.push_back(input[i]);
    }
  }
  return text;
}

// 1255 and 1258 write a character they lack as its canonical decomposition, as every backend
// does (the system would write the default character).
std::u16string DecomposedFor(uint32_t code_page, std::u16string text) {
  std::span<const windows::Decomposition> table;
  if (code_page == 1255) table = windows::kDecompositions1255;
  if (code_page == 1258) table = windows::kDecompositions1258;
  if (table.empty()) return text;
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    const auto d = std::lower_bound(
        table.begin(), table.end(), c,
        [](const windows::Decomposition& e, char16_t key) { return e.c < key; });
    if (d == table.end() || d->c != c) {
      out.push_back(c);
    } else {
      for (const char16_t part : d->parts) {
        if (part == 0) break;
        out.push_back(part);
      }
    }
  }
  return out;
}

constexpr char16_t kReplacement = u'\uFFFD';

// The system's conversion of a few bytes that should make one character: that character's units,
// or empty when the system calls the bytes invalid.
std::u16string Strictly(uint32_t code_page, const unsigned char* bytes, int size) {
  wchar_t units[4];
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS,
                                      reinterpret_cast<const char*>(bytes), size, units, 4);
  return std::u16string(reinterpret_cast<const char16_t*>(units), n > 0 ? n : 0);
}

// What the system's table gives bytes that its strict reading refuses, when that is a character
// of its own: the private-use characters some code pages give the bytes they leave undefined.
// Empty when the table has nothing for them but the code page's default character.
std::u16string Leniently(uint32_t code_page, char16_t default_char, const unsigned char* bytes,
                         int size) {
  wchar_t units[4];
  const int n = ::MultiByteToWideChar(code_page, 0, reinterpret_cast<const char*>(bytes), size,
                                      units, 4);
  if (n != 1 || static_cast<char16_t>(units[0]) == default_char) return {};
  return std::u16string(1, static_cast<char16_t>(units[0]));
}

// What the double-byte reading needs to know of a code page, found from its tables once.
struct DoubleBytes {
  char16_t default_char = u'?';  // what the system writes for an invalid sequence
  std::bitset<256> lead;         // bytes that start a pair
  std::bitset<256> trail;        // bytes that end at least one pair
};

const DoubleBytes& DoubleBytesOf(uint32_t code_page) {
  static std::mutex mutex;
  static std::map<uint32_t, DoubleBytes> known;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = known.find(code_page);
  if (found != known.end()) return found->second;
  DoubleBytes& d = known[code_page];
  CPINFOEXW info{};
  if (::GetCPInfoExW(code_page, 0, &info)) {
    d.default_char = static_cast<char16_t>(info.UnicodeDefaultChar);
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
      for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) d.lead.set(b);
    }
  }
  for (int trail = 0; trail < 256; ++trail) {
    for (int lead = 0x80; lead < 256 && !d.trail[trail]; ++lead) {
      if (!d.lead[lead]) continue;
      const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                     static_cast<unsigned char>(trail)};
      if (!Strictly(code_page, pair, 2).empty()) d.trail.set(trail);
    }
  }
  return d;
}

void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
}

std::u16string WidenUtf8BySequence(const unsigned char* s, size_t n) {
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const Utf8Char c = ReadUtf8Char(s + i, n - i);
    if (c.valid) {
      AppendCodePoint(out, c.code_point);
    } else {
      out.push_back(kReplacement);
    }
    i += c.length;
  }
  return out;
}

// 54936's four-byte form: a lead byte, a digit, a lead byte, a digit.
bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }

std::u16string WidenBySequence(uint32_t code_page, const unsigned char* s, size_t n) {
  if (code_page == CP_UTF8) return WidenUtf8BySequence(s, n);
  const DoubleBytes& d = DoubleBytesOf(code_page);
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (!d.lead[b]) {
      std::u16string c = Strictly(code_page, s + i, 1);
      if (c.empty()) c = Leniently(code_page, d.default_char, s + i, 1);
      out += c.empty() ? std::u16string(1, kReplacement) : c;
      ++i;
      continue;
    }
    if (code_page == 54936 && i + 3 < n && IsDigit(s[i + 1]) && IsDigit(s[i + 3])) {
      const std::u16string c = Strictly(code_page, s + i, 4);
      if (!c.empty()) {
        out += c;
        i += 4;
        continue;
      }
    }
    if (i + 1 < n) {
      std::u16string c = Strictly(code_page, s + i, 2);
      if (c.empty()) c = Leniently(code_page, d.default_char, s + i, 2);
      if (!c.empty()) {
        out += c;
        i += 2;
        continue;
      }
    }
    // No character: a byte that may end a pair goes with the lead byte, any other is read alone.
    out.push_back(kReplacement);
    i += i + 1 < n && d.trail[s[i + 1]] ? 2 : 1;
  }
  return out;
}

}  // namespace

bool IsValidCodePage(uint32_t code_page) { return ::IsValidCodePage(code_page) != FALSE; }

int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* input, int input_size,
                        char16_t* output, int output_size) {
  if (!ValidArguments(code_page, flags, input, input_size, output, output_size)) return 0;
  const DWORD saved_error = ::GetLastError();
  // The size query first: it tells whether the input holds anything invalid.
  const int strict_size =
      ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, input, input_size, nullptr, 0);
  if (strict_size > 0) {
    if (output_size == 0) return strict_size;
    return ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, input, input_size,
                                 reinterpret_cast<wchar_t*>(output), output_size);
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_INVALID_FLAGS) {  // code pages that take no flags, as UTF-7
    ::SetLastError(saved_error);
    return ::MultiByteToWideChar(code_page, 0, input, input_size,
                                 reinterpret_cast<wchar_t*>(output), output_size);
  }
  if (error != ERROR_NO_UNICODE_TRANSLATION) return 0;
  const size_t size =
      input_size == -1 ? std::strlen(input) + 1 : static_cast<size_t>(input_size);
  const std::u16string text =
      WidenBySequence(code_page, reinterpret_cast<const unsigned char*>(input), size);
  if (text.size() > static_cast<size_t>(INT_MAX) ||
      (output_size > 0 && text.size() > static_cast<size_t>(output_size))) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (output_size > 0) std::char_traits<char16_t>::copy(output, text.data(), text.size());
  ::SetLastError(saved_error);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(uint32_t code_page, uint32_t flags, const char16_t* input, int input_size,
                        char* output, int output_size, const char* default_char,
                        bool* used_default_char) {
  if (!ValidArguments(code_page, flags, input, input_size, output, output_size)) return 0;
  if (default_char != nullptr || used_default_char != nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // No best fit ("e" for "é"): what the code page cannot hold becomes its default character.
  // UTF-8 and UTF-7 take no flags.
  const DWORD native_flags = code_page == CP_UTF8 || code_page == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
  std::u16string paired;
  if (!HoldsSupplementaryCharacters(code_page)) {
    paired = DecomposedFor(code_page, PairsAsOneCharacter(input, input_size));
    if (paired.size() > static_cast<size_t>(INT_MAX)) {
      Fail(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    input = paired.data();
    input_size = static_cast<int>(paired.size());
  }
  return ::WideCharToMultiByte(code_page, native_flags, reinterpret_cast<const wchar_t*>(input),
                               input_size, output, output_size, nullptr, nullptr);
}

uint32_t GetACP() { return ::GetACP(); }

ptrdiff_t MbCharToUtf16(Utf16Char& c, const char* input, size_t size, MbState& state) {
  wchar_t unit = 0;
  const size_t taken = std::mbrtowc(&unit, input, size, &State(state));
  if (taken == static_cast<size_t>(-1) || taken == static_cast<size_t>(-2)) {
    State(state) = std::mbstate_t{};
    return taken == static_cast<size_t>(-1) ? -1 : -2;
  }
  c = Utf16Char{{static_cast<char16_t>(unit), 0}, 1};
  return static_cast<ptrdiff_t>(taken);
}

ptrdiff_t Utf16CharToMb(char* out, std::u16string_view text, size_t& units, MbState& state) {
  units = text.empty() ? 0 : 1;
  if (text.empty()) return 0;
  const char16_t first = text[0];
  if (first >= 0xD800 && first <= 0xDFFF) {
    // The runtime's wcrtomb takes one unit at a time and so no character beyond U+FFFF.
    if (first <= 0xDBFF && text.size() > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) units = 2;
    State(state) = std::mbstate_t{};
    return -1;
  }
  const size_t written = std::wcrtomb(out, static_cast<wchar_t>(first), &State(state));
  if (written == static_cast<size_t>(-1)) {
    State(state) = std::mbstate_t{};
    return -1;
  }
  return static_cast<ptrdiff_t>(written);
}

}  // namespace Ruvo::port
