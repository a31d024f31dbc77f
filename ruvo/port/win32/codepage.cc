// Code pages on Win32: the system's own tables through MultiByteToWideChar and
// WideCharToMultiByte, with the layer's checks of the arguments first. The C library's multibyte
// calls are the C runtime's mbrtowc and wcrtomb, whose wide characters are single UTF-16 units:
// a character beyond U+FFFF is refused.
#include "ruvo/port/codepage.h"

#include <windows.h>

#include <climits>
#include <cwchar>
#include <string>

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

}  // namespace

bool IsValidCodePage(uint32_t code_page) { return ::IsValidCodePage(code_page) != FALSE; }

int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* input, int input_size,
                        char16_t* output, int output_size) {
  if (!ValidArguments(code_page, flags, input, input_size, output, output_size)) return 0;
  return ::MultiByteToWideChar(code_page, 0, input, input_size,
                               reinterpret_cast<wchar_t*>(output), output_size);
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
    paired = PairsAsOneCharacter(input, input_size);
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
