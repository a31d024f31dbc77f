// A stand-in for ICU's common library, built as libicuuc.so.<FAKE_ICU_VERSION> for the ICU
// engine's tests. Its entry points carry the version suffix as ICU's do. Version 99 lacks
// ucnv_fromUChars.
//
// Its converters map each byte to one UTF-16 unit and back (low byte). A text that starts with
// "!" fails on request: "!P,C" makes the size query end with error code P and the conversion with
// C (a conversion that fails fills its destination with 'X' first). u_errorName gives
// "FAKE_ERROR_" and the code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FAKE_ICU_PASTE2(name, version) name##_##version
#define FAKE_ICU_PASTE(name, version) FAKE_ICU_PASTE2(name, version)
#define FAKE_ICU(name) FAKE_ICU_PASTE(name, FAKE_ICU_VERSION)

namespace {

constexpr int32_t kBufferOverflow = 15;
constexpr int32_t kStringNotTerminated = -124;

int g_conversions = 0;
int g_converter = 0;

// The requested error codes of a text "!P,C": the size query's when dest is null, else the
// conversion's. False for any other text.
template <class Unit>
bool RequestedError(const Unit* source, int32_t length, bool size_query, int32_t* error) {
  if (length < 1 || source[0] != '!') return false;
  char text[32] = {};
  for (int32_t i = 1; i < length && i < 31; ++i) text[i - 1] = static_cast<char>(source[i]);
  char* rest = nullptr;
  const long preflight = std::strtol(text, &rest, 10);
  const long conversion = *rest == ',' ? std::strtol(rest + 1, nullptr, 10) : 0;
  *error = static_cast<int32_t>(size_query ? preflight : conversion);
  return true;
}

template <class Dest, class Unit>
int32_t Convert(Dest* dest, int32_t capacity, const Unit* source, int32_t length, int32_t* error) {
  ++g_conversions;
  if (RequestedError(source, length, dest == nullptr, error)) {
    for (int32_t i = 0; i < capacity; ++i) dest[i] = 'X';
    return length;
  }
  const int32_t n = length < capacity ? length : capacity;
  for (int32_t i = 0; i < n; ++i) dest[i] = static_cast<Dest>(source[i] & 0xFF);
  if (length > capacity) {
    *error = kBufferOverflow;
  } else if (length == capacity) {
    *error = kStringNotTerminated;
  } else {
    dest[length] = 0;
  }
  return length;
}

}  // namespace

extern "C" {

void* FAKE_ICU(ucnv_open)(const char*, int32_t*) { return &g_converter; }

int32_t FAKE_ICU(ucnv_toUChars)(void*, char16_t* dest, int32_t capacity, const char* source,
                                int32_t length, int32_t* error) {
  return Convert(dest, capacity, source, length, error);
}

#if FAKE_ICU_VERSION != 99
int32_t FAKE_ICU(ucnv_fromUChars)(void*, char* dest, int32_t capacity, const char16_t* source,
                                  int32_t length, int32_t* error) {
  return Convert(dest, capacity, source, length, error);
}
#endif

void FAKE_ICU(ucnv_close)(void*) {}

const char* FAKE_ICU(u_errorName)(int32_t code) {
  static char name[32];
  std::snprintf(name, sizeof name, "FAKE_ERROR_%d", static_cast<int>(code));
  return name;
}

// How many conversions and size queries were asked for.
int fake_icu_conversions() { return g_conversions; }

}  // extern "C"
