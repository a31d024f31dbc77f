/*
 * Converts with one ICU converter per engine, in two passes: a size query, then the conversion
 * into room reserved behind the output's text. The entry points are loaded once, under names that
 * carry a version suffix, and shared by the engines. A constructor tries one name and one fallback
 * and leaves in encoding_ the name that opened. Characters that ICU can substitute do not count as
 * failures; other errors are thrown with ICU's own name for them, and the output keeps its earlier
 * text.
 */
#include "ruvo/textconv/lib_icu_conv.h"

#include <cstdlib>

#include "ruvo/core/exceptions.h"

#ifndef RUVO_LIBICU_DEFAULT_VER
#error "RUVO_LIBICU_DEFAULT_VER must name the ICU major version found when building"
#endif

namespace Ruvo {
namespace {

// ICU's error codes are an int-sized enumeration: above 0 an error, at or below 0 a warning.
using UcnvOpenFn = void* (*)(const char* name, int32_t* error);
using UcnvToUCharsFn = int32_t (*)(void* converter, char16_t* dest, int32_t capacity,
                                   const char* source, int32_t length, int32_t* error);
using UcnvFromUCharsFn = int32_t (*)(void* converter, char* dest, int32_t capacity,
                                     const char16_t* source, int32_t length, int32_t* error);
using UcnvCloseFn = void (*)(void* converter);
using UErrorNameFn = const char* (*)(int32_t error);

// LoadLibIcu fills the slots in this order and runs to procs.size(), so its list needs a name for
// each slot.
enum Proc { kOpen, kToUChars, kFromUChars, kClose, kErrorName };

// The errors that a conversion tolerates: invalid, truncated and illegal characters, which the
// converter has substituted; the size query also ends in a buffer overflow by design.
constexpr int32_t kInvalidChar = 10;
constexpr int32_t kTruncatedChar = 11;
constexpr int32_t kIllegalChar = 12;
constexpr int32_t kBufferOverflow = 15;

// Overflow is expected only of the size query, which offers no room at all. From the real
// conversion the same code means that the text did not fit.
bool IsFailure(int32_t error, bool size_query) {
  if (error <= 0) return false;
  if (error == kInvalidChar || error == kTruncatedChar || error == kIllegalChar) return false;
  return !(size_query && error == kBufferOverflow);
}

// The version to load, read from the environment when the library is first loaded, which
// happens at most once per process.
wbuffer LibIcuVersion() {
  const char* const value = std::getenv("RUVO_LIBICU_VER");
  wbuffer version;
  // A variable that is set but empty counts as unset.
  append_widened(version, value == nullptr || *value == '\0' ? RUVO_LIBICU_DEFAULT_VER : value);
  return version;
}

std::unique_ptr<CDllLoader> LoadLibIcu(IMPL::LibraryProcs& procs) {
  const wbuffer version = LibIcuVersion();
  auto loader = std::make_unique<CDllLoader>(wbuffer::view(u"icuuc"), version,
                                             wbuffer::view(u"dll"));
  // The suffix comes from the same version as the library's name, so the two agree: version 72
  // looks for ucnv_open_72.
  const buffer suffix = IMPL::IcuEntrySuffix(version);
  static constexpr const char* kNames[] = {"ucnv_open", "ucnv_toUChars", "ucnv_fromUChars",
                                           "ucnv_close", "u_errorName"};
  for (size_t i = 0; i < procs.size(); ++i) {
    buffer name(kNames[i]);
    name.append(suffix);
    procs[i] = loader->GetProc(name.c_str());
  }
  return loader;
}

constexpr IMPL::LibraryDescription kLibIcu{
    u"CTextLibIcu::__AddRef - ",
    u"libicu could not be loaded (early fault)",
    u"failed locate icu api\n",
    &LoadLibIcu,
};
constinit IMPL::CLoadedLibrary g_libicu(kLibIcu);

template <class Fn>
Fn Proc(const IMPL::LibraryProcs& procs, int i) {
  return reinterpret_cast<Fn>(procs[i]);
}

void AppendError(wbuffer& text, const IMPL::LibraryProcs& procs, int32_t error,
                 const char16_t* number_label, const char16_t* desc_label) {
  text.append(number_label);
  text.append_number(error);
  text.append(desc_label);
  append_widened(text, Proc<UErrorNameFn>(procs, kErrorName)(error));
}

[[noreturn]] void ThrowOpenFailure(const IMPL::LibraryProcs& procs, wbuffer text, int32_t error) {
  AppendError(text, procs, error, u"\n  error number  = ", u"\n  error desc    = ");
  throw libicuExp(3, text);
}

wbuffer InitFailure() {
  return wbuffer(u"CTextLibIcu::CTextLibIcu - failed init encoding convertion\n");
}

buffer WindowsName(int32_t code_page) {
  buffer name("windows-");
  name.append_number(code_page);
  return name;
}

// The size query, then the conversion into the room after the output's text.
template <class Out, class In, class Fn>
void Convert(const IMPL::LibraryProcs& procs, Fn convert, void* converter, Out& out, const In& in,
             const char16_t* method) {
  // Never returns, so the code after each check can rely on the call before it having succeeded.
  const auto fail = [&](const char16_t* what, int32_t error) {
    wbuffer text(method);
    text.append(what);
    AppendError(text, procs, error, u"\n  error code = ", u"\n  error desc = ");
    throw libicuExp(4, text);
  };
  // Passing a length rather than -1 makes ICU convert null characters inside the text instead of
  // stopping at the first.
  const int32_t length = static_cast<int32_t>(in.length());
  int32_t error = 0;
  const int32_t needed = convert(converter, nullptr, 0, in.data(), length, &error);
  if (IsFailure(error, true)) fail(u"failed retrive dest size", error);
  const uint32_t old_length = out.length();
  // Summed in 64 bits so that it cannot wrap before the comparison. With 4 units of old text and 3
  // needed, room is 9, and the converter gets 4 units starting at index 4.
  const uint64_t room = uint64_t{old_length} + static_cast<uint32_t>(needed) + 2;
  if (room > Out::view_capacity) IMPL::throw_alloc_failure();
  out.reserve(static_cast<uint32_t>(room));
  // ICU functions return at once when the code they are given is already an error, so the overflow
  // left by the size query has to be cleared.
  error = 0;
  // The address is taken after reserve, which may move the text. The extra unit is for the null
  // that ICU writes after its result.
  convert(converter, out.data() + old_length, needed + 1, in.data(), length, &error);
  if (IsFailure(error, false)) {
    // The converter may have written over the terminator: the output keeps its text, ended.
    out.set_length(old_length);
    fail(u"failed converting string", error);
  }
  // ICU wrote straight into the storage, so the buffer learns its new length only here; the
  // terminating null is not counted.
  out.set_length(old_length + static_cast<uint32_t>(needed));
}

}  // namespace

// ICU puts the whole major version in its entry names from 49 on, and separate digits before that:
// "72" gives _72 and "48" gives _4_8. Any other character also selects the second form, so "4.8"
// gives _4_._8.
buffer IMPL::IcuEntrySuffix(const wbuffer& version) {
  bool major_only = version.length() >= 2;
  uint32_t major = 0;
  for (const char16_t c : version) {
    if (c < u'0' || c > u'9') {
      major_only = false;
      break;
    }
    // From 1000 on the value stops growing, so a long run of digits cannot overflow and still
    // passes the test for 49. The suffix is made from the text, not from this number.
    if (major < 1000) major = major * 10 + (c - u'0');
  }
  buffer suffix;
  if (major_only && major >= 49) {
    suffix.push_back('_');
    append_narrowed(suffix, version);
    return suffix;
  }
  for (const char16_t c : version) {
    suffix.push_back('_');
    suffix.push_back(static_cast<char>(c & 0xFF));
  }
  return suffix;
}

const IMPL::LibraryProcs& CTextLibIcu::__AddRef() { return g_libicu.LoadOrThrow<libicuExp>(); }

// Success is judged by the pointer, since ICU may set a mere warning for a converter that did
// open. After a failure, error describes the latest attempt, so the report gives the reason for
// the fallback name.
bool CTextLibIcu::__Open(int32_t& error) {
  error = 0;
  converter_ = Proc<UcnvOpenFn>(*procs_, kOpen)(encoding_.c_str(), &error);
  return converter_ != nullptr;
}

CTextLibIcu::CTextLibIcu(int32_t code_page) : procs_(&__AddRef()) {
  encoding_ = WindowsName(code_page);
  int32_t error = 0;
  if (__Open(error)) return;
  encoding_ = CPToEnc(code_page);
  // Nothing needs closing when this throws: the only converter is the one that did not open.
  if (!__Open(error)) {
    wbuffer text = InitFailure();
    text.append(u"  code page     = ");
    text.append_number(code_page);
    text.append(u"\n  encoding name = ");
    append_widened(text, encoding_);
    ThrowOpenFailure(*procs_, text, error);
  }
}

CTextLibIcu::CTextLibIcu(const buffer& encoding) : procs_(&__AddRef()) {
  encoding_ = encoding;
  int32_t error = 0;
  if (__Open(error)) return;
  // A name unknown to the catalogue makes EncToCP throw, and that exception leaves the constructor
  // unchanged. Otherwise the code page makes the second name: 1252 becomes windows-1252.
  encoding_ = WindowsName(EncToCP(encoding));
  if (!__Open(error)) {
    wbuffer text = InitFailure();
    text.append(u"  encoding name = ");
    append_widened(text, encoding);
    text.append(u" (");
    append_widened(text, encoding_);
    text.append(u")");
    ThrowOpenFailure(*procs_, text, error);
  }
}

CTextLibIcu::~CTextLibIcu() noexcept(false) {
  // ucnv_close returns no result, so there is no failure to report here.
  if (converter_ != nullptr) Proc<UcnvCloseFn>(*procs_, kClose)(converter_);
}

void CTextLibIcu::AppendMBtoWC(wbuffer& out, const buffer& in) {
  if (in.empty()) return;
  CRecMutexGuard guard(lock_);
  Convert(*procs_, Proc<UcnvToUCharsFn>(*procs_, kToUChars), converter_, out, in,
          u"CTextLibIcu::AppendMBtoWC - ");
}

void CTextLibIcu::AppendWCtoMB(buffer& out, const wbuffer& in) {
  if (in.empty()) return;
  // One converter serves both directions, so this lock also keeps narrowing apart from widening,
  // and it covers both passes of Convert.
  CRecMutexGuard guard(lock_);
  Convert(*procs_, Proc<UcnvFromUCharsFn>(*procs_, kFromUChars), converter_, out, in,
          u"CTextLibIcu::WCtoMB - ");
}

}  // namespace Ruvo
