/*
 * Gives each engine a pair of iconv descriptors and pumps text through them in fixed-size windows.
 * A constructor first obtains the shared entry points, then opens the to-wide descriptor, which
 * settles the name kept in encoding_, and then the from-wide one under that same name. A failure
 * at either step closes whatever is open before the exception leaves. Both Append methods skip
 * empty input, take the engine's lock and run the same loop, which puts "?" for refused input
 * instead of throwing.
 */
#include "ruvo/textconv/lib_iconv_conv.h"

#include <bit>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

#include "ruvo/core/exceptions.h"
#include "ruvo/core/text_utils.h"

namespace Ruvo {
namespace {

// The descriptors carry UTF-16LE, which is the text buffers' own layout only on a little-endian
// machine.
static_assert(std::endian::native == std::endian::little);

using IconvOpenFn = void* (*)(const char* to_encoding, const char* from_encoding);
using IconvFn = size_t (*)(void* descriptor, char** input, size_t* input_left, char** output,
                           size_t* output_left);
using IconvCloseFn = int (*)(void* descriptor);

// Slots of LibraryProcs, in the order of the names in LoadLibIConv; the two must change together.
enum Proc { kOpen, kIconv, kClose };

// iconv_open reports failure as -1, not as null, so this value also marks a member that holds
// nothing to close.
void* const kNotOpen = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
constexpr size_t kFailed = static_cast<size_t>(-1);
// Counted in bytes, so a window holds 512 bytes of narrow text or 256 UTF-16 units.
constexpr size_t kWindowBytes = 512;

std::unique_ptr<CDllLoader> LoadLibIConv(IMPL::LibraryProcs& procs) {
  auto loader = std::make_unique<CDllLoader>(wbuffer::view(u"iconv"), wbuffer(),
                                             wbuffer::view(u"dll"));
  static constexpr const char* kNames[2][3] = {{"libiconv_open", "libiconv", "libiconv_close"},
                                               {"iconv_open", "iconv", "iconv_close"}};
  try {
    for (int i = 0; i < 3; ++i) procs[i] = loader->GetProc(kNames[0][i]);
  } catch (const dlllExp& e) {
    // Only code 3 leads to the second set of names. The retry refills all three slots, so entry
    // points of the two sets are never mixed.
    if (e.Code() != 3) throw;
    for (int i = 0; i < 3; ++i) procs[i] = loader->GetProc(kNames[1][i]);
  }
  return loader;
}

constexpr IMPL::LibraryDescription kLibIConv{
    u"CTextLibIConv::__AddRef - ",
    u"libiconv could not be loaded (early fault)",
    u"failed locate iconv api\n",
    &LoadLibIConv,
};
// constinit sets it up before any dynamic initialisation, so an engine built by another static
// object can already use it.
constinit IMPL::CLoadedLibrary g_libiconv(kLibIConv);

// The name handed to iconv_open for an encoding name. The catalogue means KOI8-R by "KOI8" (as
// ICU does), while the C library's iconv opens an older Russian encoding under that name, one
// without Ё, ё and the box-drawing characters, whose text would silently lose them.
const char* IconvName(const buffer& encoding) {
  return equals_nocase(encoding, "KOI8") ? "KOI8-R" : encoding.c_str();
}

// iconv_open takes the target first. Naming the byte order, UTF-16LE, keeps a byte order mark out
// of the output.
void* OpenToWide(const IMPL::LibraryProcs& procs, const buffer& encoding) {
  return reinterpret_cast<IconvOpenFn>(procs[kOpen])("UTF-16LE//IGNORE", IconvName(encoding));
}

// The suffix belongs to the target's name, which here is the encoding, so it is added to a copy:
// KOI8 is opened as KOI8-R//IGNORE.
void* OpenFromWide(const IMPL::LibraryProcs& procs, const buffer& encoding) {
  buffer name(IconvName(encoding));
  name.append("//IGNORE");
  return reinterpret_cast<IconvOpenFn>(procs[kOpen])(name.c_str(), "UTF-16LE");
}

int Close(const IMPL::LibraryProcs& procs, void* descriptor) {
  return reinterpret_cast<IconvCloseFn>(procs[kClose])(descriptor);
}

wbuffer InitFailure() {
  return wbuffer(u"CTextLibIConv::CTextLibIConv - failed init encoding convertion\n");
}

[[noreturn]] void ThrowCodePageFailure(int32_t code_page, const buffer& encoding) {
  wbuffer text = InitFailure();
  text.append(u"  code page     = ");
  text.append_number(code_page);
  text.append(u"\n  encoding name = ");
  append_widened(text, encoding);
  throw libiconvExp(3, text);
}

// A non-null retried is the fallback name, reported in brackets after the caller's. It is null
// when the name had already opened towards UTF-16 and only the way back failed.
[[noreturn]] void ThrowNameFailure(const buffer& encoding, const buffer* retried) {
  wbuffer text = InitFailure();
  text.append(u"  encoding name = ");
  append_widened(text, encoding);
  if (retried != nullptr) {
    text.append(u" (");
    append_widened(text, *retried);
    text.append(u")");
  }
  throw libiconvExp(3, text);
}

buffer CodePageName(int32_t code_page) {
  buffer name("CP");
  name.append_number(code_page);
  return name;
}

}  // namespace

const IMPL::LibraryProcs& CTextLibIConv::__AddRef() {
  return g_libiconv.LoadOrThrow<libiconvExp>();
}

// Both descriptors start as kNotOpen because a constructor that throws never reaches its
// destructor: __Fail has to tell from the members what needs closing.
CTextLibIConv::CTextLibIConv(int32_t code_page)
    : procs_(&__AddRef()), to_wide_(kNotOpen), from_wide_(kNotOpen) {
  try {
    encoding_ = CodePageName(code_page);
    to_wide_ = OpenToWide(*procs_, encoding_);
    if (to_wide_ == kNotOpen) {
      encoding_ = CPToEnc(code_page);
      to_wide_ = OpenToWide(*procs_, encoding_);
      if (to_wide_ == kNotOpen) ThrowCodePageFailure(code_page, encoding_);
    }
    if (!__OpenFromWide()) ThrowCodePageFailure(code_page, encoding_);
  } catch (...) {
    __Fail();
  }
}

CTextLibIConv::CTextLibIConv(const buffer& encoding)
    : procs_(&__AddRef()), to_wide_(kNotOpen), from_wide_(kNotOpen) {
  try {
    encoding_ = encoding;
    to_wide_ = OpenToWide(*procs_, encoding_);
    if (to_wide_ == kNotOpen) {
      // The code page is looked up from the caller's name: a refused ANSI-LatinI gives 1252 and is
      // tried again as CP1252.
      encoding_ = CodePageName(EncToCP(encoding));
      to_wide_ = OpenToWide(*procs_, encoding_);
      if (to_wide_ == kNotOpen) ThrowNameFailure(encoding, &encoding_);
    }
    if (!__OpenFromWide()) ThrowNameFailure(encoding_, nullptr);
  } catch (...) {
    __Fail();
  }
}

bool CTextLibIConv::__OpenFromWide() {
  from_wide_ = OpenFromWide(*procs_, encoding_);
  return from_wide_ != kNotOpen;
}

void CTextLibIConv::__Fail() {
  // Whatever was opened is closed; the failure being passed on is the one to report.
  if (to_wide_ != kNotOpen) Close(*procs_, std::exchange(to_wide_, kNotOpen));
  if (from_wide_ != kNotOpen) Close(*procs_, std::exchange(from_wide_, kNotOpen));
  // A bare throw passes on the exception being handled; outside a handler it would end the
  // program.
  throw;
}

// Both descriptors are closed before anything is thrown, so a failure on the first does not leak
// the second. Throwing while another exception unwinds the stack would terminate the program,
// hence the check.
CTextLibIConv::~CTextLibIConv() noexcept(false) {
  bool failed = false;
  if (to_wide_ != kNotOpen && Close(*procs_, to_wide_) == -1) failed = true;
  if (from_wide_ != kNotOpen && Close(*procs_, from_wide_) == -1) failed = true;
  if (failed && std::uncaught_exceptions() == 0) {
    throw libiconvExp(
        5, wbuffer(u"CTextLibIConv::~CTextLibIConv - failed release lib iconv's convertion "
                   u"descriptor"));
  }
}

template <class Out, class In>
void CTextLibIConv::__Convert(void* descriptor, Out& out, const In& in) {
  using OutUnit = std::remove_cvref_t<decltype(*out.data())>;
  using InUnit = std::remove_cvref_t<decltype(*in.data())>;
  const IconvFn iconv = reinterpret_cast<IconvFn>((*procs_)[kIconv]);
  OutUnit window[kWindowBytes / sizeof(OutUnit)];

  // Back to the initial shift state; whatever that writes is not part of this text.
  char* output = reinterpret_cast<char*>(window);
  size_t room = kWindowBytes;
  iconv(descriptor, nullptr, nullptr, &output, &room);

  char* input = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  size_t left = size_t{in.length()} * sizeof(InUnit);
  while (left > 0) {
    output = reinterpret_cast<char*>(window);
    room = kWindowBytes;
    const size_t result = iconv(descriptor, &input, &left, &output, &room);
    const uint32_t produced = static_cast<uint32_t>((kWindowBytes - room) / sizeof(OutUnit));
    // A failed call that produced output has only stopped early, at a full window or at bad input.
    // iconv has moved input and left past what it converted, so the next turn resumes there. In
    // UTF-8, 61 62 E4 B8 first gives ab, then one "?" for each of the last two bytes.
    if (result != kFailed || produced > 0) {
      out.append(window, produced);
      continue;
    }
    // Refused without producing anything: one "?" for the byte or unit, which is skipped.
    out.push_back(OutUnit('?'));
    // left can already be 0 here, when the library itself skipped the last character. Subtracting
    // a unit would then wrap the unsigned count and run past the input.
    if (left <= sizeof(InUnit)) break;
    input += sizeof(InUnit);
    left -= sizeof(InUnit);
  }
}

void CTextLibIConv::AppendMBtoWC(wbuffer& out, const buffer& in) {
  if (in.empty()) return;
  CRecMutexGuard guard(lock_);
  __Convert(to_wide_, out, in);
}

void CTextLibIConv::AppendWCtoMB(buffer& out, const wbuffer& in) {
  if (in.empty()) return;
  CRecMutexGuard guard(lock_);
  __Convert(from_wide_, out, in);
}

}  // namespace Ruvo
