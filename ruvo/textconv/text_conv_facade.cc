#include "ruvo/textconv/text_conv_facade.h"

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "ruvo/core/text_utils.h"
#include "ruvo/port/codepage.h"
#include "ruvo/sys/made_once.h"
#include "ruvo/sys/thread_data.h"
#include "ruvo/sys/tls_slot.h"
#include "ruvo/textconv/iso_sys_def_conv.h"
#include "ruvo/textconv/lib_icu_conv.h"
#include "ruvo/textconv/lib_iconv_conv.h"
#include "ruvo/textconv/os_text_conv.h"

namespace Ruvo {
namespace {

constexpr int32_t Bit(TextConvKind kind) { return static_cast<int32_t>(kind); }

// The facade's code pages are signed.
constexpr int32_t kCodePageUtf8 = static_cast<int32_t>(port::kCodePageUtf8);

// Each is made once, on first demand, and kept until the process exits.
std::atomic<int32_t> g_ignored_engines{-1};  // -1: not read yet
std::atomic<int32_t> g_sys_code_page{0};     // 0: not known yet
std::atomic<int32_t> g_sys_is_utf8{0};       // 0: not known yet, 1 yes, 2 no
std::atomic<buffer*> g_sys_encoding{nullptr};
std::atomic<TTextConv*> g_shared_sys{nullptr};  // only ever cloned
std::atomic<TTextConv*> g_shared_utf8{nullptr};
std::atomic<CTlsSlot*> g_thread_slot{nullptr};  // holds each thread's ThreadConvs

using IMPL::MadeOnce;

// Engines handed out after an internal failure. Both kinds keep no state, so one object may
// serve every thread at once, and nobody owns or frees it.
template <class Engine>
union NeverDestroyed {
  constexpr NeverDestroyed() : engine() {}
  ~NeverDestroyed() {}
  Engine engine;
};
constinit NeverDestroyed<TTextConv> g_plain_fallback;
constinit NeverDestroyed<CIsoSysDefConv> g_iso_fallback;

TTextConv* IsoFallback() noexcept {
  try {
    if ((TTextConv::GetIgnoredEngines() & Bit(TextConvKind::ISOC)) == 0) {
      return &g_iso_fallback.engine;
    }
  } catch (...) {
  }
  return &g_plain_fallback.engine;
}

struct ThreadConvs {
  TTextConvPtr system;
  TTextConvPtr utf8;
};
std::atomic<int32_t> g_thread_convs_in_use{0};

// Gives a thread's engines back when the thread ends, whoever started it: threads started by
// TThread release them before they end, and then nothing is left here to release; any other
// thread would otherwise keep them until the process exits. Armed when the thread's record is
// made, so that a thread that never converts registers nothing.
struct ReleaseAtThreadExit {
  bool armed = false;
  ~ReleaseAtThreadExit() {
    if (armed) TTextConv::ReleaseThreadConvs();
  }
};
thread_local ReleaseAtThreadExit t_release_at_exit;

// The engines are the library data of a thread that ClearThreadData gives back.
CThreadDataRelease g_release_thread_convs(&TTextConv::ReleaseThreadConvs);

CTlsSlot& ThreadSlot() {
  return *MadeOnce(g_thread_slot, static_cast<CTlsSlot*>(nullptr), [] { return new CTlsSlot(); });
}

ThreadConvs& CurrentThreadConvs() {
  CTlsSlot& slot = ThreadSlot();
  if (void* value = slot.GetValue()) return *static_cast<ThreadConvs*>(value);
  auto made = std::make_unique<ThreadConvs>();
  slot.SetValue(made.get());
  t_release_at_exit.armed = true;
  g_thread_convs_in_use.fetch_add(1, std::memory_order_relaxed);
  return *made.release();
}

using Chain = std::unique_ptr<TTextConv> (*)();
using ThreadHandle = TTextConvPtr ThreadConvs::*;

// The calling thread's engine for one purpose (mine), made on first demand: on a UTF-8 system the
// other purpose's engine when the thread has one already, otherwise the thread's clone of the
// purpose's shared engine, which chain() makes once; fallback() when cloning fails.
TTextConv* ThreadEngine(ThreadHandle mine, ThreadHandle other, std::atomic<TTextConv*>& shared,
                        Chain chain, Chain fallback) {
  ThreadConvs& convs = CurrentThreadConvs();
  TTextConvPtr& handle = convs.*mine;
  if (handle) return handle.get();
  if (TTextConv::IsSysUTF8() && convs.*other) {
    handle = convs.*other;
    return handle.get();
  }
  TTextConv* const engine = MadeOnce(shared, static_cast<TTextConv*>(nullptr),
                                     [chain] { return chain().release(); });
  std::unique_ptr<TTextConv> copy;
  try {
    copy = engine->Clone();
  } catch (...) {
  }
  if (!copy) copy = fallback();
  handle = TTextConvPtr(std::move(copy));
  return handle.get();
}

std::unique_ptr<TTextConv> NewPlainEngine() { return std::make_unique<TTextConv>(); }

// Frees what the facade made when the process exits.
struct FacadeOwner {
  ~FacadeOwner() {
    try {
      delete g_thread_slot.exchange(nullptr);
    } catch (...) {
    }
    for (std::atomic<TTextConv*>* shared : {&g_shared_sys, &g_shared_utf8}) {
      try {
        delete shared->exchange(nullptr);
      } catch (...) {
      }
    }
    delete g_sys_encoding.exchange(nullptr);
  }
} g_facade_owner;

}  // namespace

namespace IMPL {

int32_t ParseIgnoreList(const buffer& list) {
  if (list.empty()) return 0;
  static constexpr struct {
    std::string_view word;
    TextConvKind kind;
  } kWords[] = {{"ICONV", TextConvKind::ICONV},
                {"ICU", TextConvKind::ICU},
                {"MSW", TextConvKind::MSW},
                {"ISOC", TextConvKind::ISOC}};
  buffer text(list.sv());
  replace_any_of(text, ";/|", ",");
  text_pieces pieces;
  split(text, ",", pieces);
  int32_t mask = 0;
  for (const text_piece& piece : pieces) {
    const buffer whole = text.substr(piece.first, piece.second);
    const buffer right = trim_right(whole);
    const buffer word = trim_left(right);
    for (const auto& known : kWords) {
      if (equals_nocase(word, known.word)) {
        mask |= Bit(known.kind);
        break;
      }
    }
  }
  return mask;
}

int32_t ThreadConvsInUse() { return g_thread_convs_in_use.load(std::memory_order_relaxed); }

}  // namespace IMPL

int32_t TTextConv::GetIgnoredEngines() {
  return MadeOnce(g_ignored_engines, -1, [] {
    return IMPL::ParseIgnoreList(buffer::view(std::getenv("RUVO_TEXTCONV_IGNORE_LIST")));
  });
}

std::unique_ptr<TTextConv> TTextConv::CreateEngine(TextConvKind kind, int32_t code_page,
                                                   const buffer& encoding) noexcept {
  try {
    if ((GetIgnoredEngines() & Bit(kind)) != 0) return nullptr;
    switch (kind) {
      case TextConvKind::MSW:
        return std::make_unique<COSTextConv>(code_page);
      case TextConvKind::ICONV:
        return std::make_unique<CTextLibIConv>(encoding);
      case TextConvKind::ICU:
        return std::make_unique<CTextLibIcu>(encoding);
      case TextConvKind::ISOC:
        return std::make_unique<CIsoSysDefConv>();
    }
  } catch (...) {
  }
  return nullptr;
}

std::unique_ptr<TTextConv> TTextConv::CreateIsoConv() {
  if ((GetIgnoredEngines() & Bit(TextConvKind::ISOC)) != 0) return NewPlainEngine();
  return std::make_unique<CIsoSysDefConv>();
}

int32_t TTextConv::GetSysCodePage() {
  return MadeOnce(g_sys_code_page, 0, [] {
    const int32_t code_page = static_cast<int32_t>(port::GetACP());
    return code_page == 0 ? kCodePageUtf8 : code_page;
  });
}

bool TTextConv::IsSysUTF8() {
  return MadeOnce(g_sys_is_utf8, 0, [] { return GetSysCodePage() == kCodePageUtf8 ? 1 : 2; }) == 1;
}

buffer TTextConv::GetSysEncoding() {
  return *MadeOnce(g_sys_encoding, static_cast<buffer*>(nullptr), [] {
    buffer name;
    try {
      name = CPToEnc(GetSysCodePage());
    } catch (...) {
      name = buffer::view("ASCII");
    }
    return new buffer(std::move(name));
  });
}

std::unique_ptr<TTextConv> TTextConv::CreateUTF8Conv() {
  const buffer name = buffer::view("UTF-8");
  for (const TextConvKind kind : {TextConvKind::MSW, TextConvKind::ICONV, TextConvKind::ICU}) {
    if (auto engine = CreateEngine(kind, kCodePageUtf8, name)) return engine;
  }
  return IsSysUTF8() ? CreateIsoConv() : NewPlainEngine();
}

std::unique_ptr<TTextConv> TTextConv::CreateSysConv() {
  if (auto engine = CreateEngine(TextConvKind::MSW, GetSysCodePage(), buffer())) return engine;
  const buffer name = GetSysEncoding();
  for (const TextConvKind kind : {TextConvKind::ICONV, TextConvKind::ICU}) {
    if (auto engine = CreateEngine(kind, GetSysCodePage(), name)) return engine;
  }
  return CreateIsoConv();
}

TTextConv* TTextConv::ThreadUTF8Conv() noexcept {
  try {
    return ThreadEngine(&ThreadConvs::utf8, &ThreadConvs::system, g_shared_utf8,
                        &CreateUTF8Conv, &NewPlainEngine);
  } catch (...) {
    return &g_plain_fallback.engine;
  }
}

TTextConv* TTextConv::ThreadSysConv() noexcept {
  try {
    return ThreadEngine(&ThreadConvs::system, &ThreadConvs::utf8, g_shared_sys, &CreateSysConv,
                        &CreateIsoConv);
  } catch (...) {
    return IsoFallback();
  }
}

void TTextConv::ReleaseThreadConvs() noexcept {
  ThreadConvs* convs = nullptr;
  try {
    CTlsSlot* const slot = g_thread_slot.load(std::memory_order_acquire);
    if (slot == nullptr) return;
    convs = static_cast<ThreadConvs*>(slot->GetValue());
    if (convs == nullptr) return;
    slot->SetValue(nullptr);
  } catch (...) {
    if (convs == nullptr) return;
  }
  for (TTextConvPtr* handle : {&convs->system, &convs->utf8}) {
    try {
      handle->reset();
    } catch (...) {
    }
  }
  delete convs;
  g_thread_convs_in_use.fetch_sub(1, std::memory_order_relaxed);
}

void AppendSysToWide(wbuffer& out, const buffer& in) noexcept {
  try {
    TTextConv::ThreadSysConv()->AppendMBtoWC(out, in);
    return;
  } catch (...) {
  }
  try {
    append_widened(out, in);
  } catch (...) {
  }
}

buffer WideToUTF8(const wbuffer& in) noexcept {
  try {
    buffer out;
    TTextConv::ThreadUTF8Conv()->AppendWCtoMB(out, in);
    return out;
  } catch (...) {
  }
  try {
    return narrow_truncate(in);
  } catch (...) {
    return buffer();
  }
}

void AssignWideToUTF8(buffer& out, const wbuffer& in) noexcept {
  try {
    out.clear();
    TTextConv::ThreadUTF8Conv()->AppendWCtoMB(out, in);
    return;
  } catch (...) {
  }
  try {
    out.clear();
    append_narrowed(out, in);
  } catch (...) {
    out.clear();
  }
}

}  // namespace Ruvo
