// `TTextConv`, the library's text-conversion engine: narrow text (bytes in some multibyte
// encoding) to UTF-16 and back. The class is at once the interface every engine implements, the
// plain byte engine that serves when no other can, and the facade that picks and keeps the
// engines the library converts with (text_conv_facade.cc; the conversion helpers the rest of the
// library calls are in text_conv_facade.h). It also turns encoding names into Windows code pages
// and back through the encoding catalogue (encoding_catalogue.h).
//
// An engine is bound to one encoding for its life. Its conversions append to the output, which
// they neither clear nor leave unterminated. An engine converts on one thread at a time.
//
// The plain byte engine maps each byte to one UTF-16 unit by sign extension (0x80-0xFF become
// U+FF80-U+FFFF, as `append_widened` does) and each unit back to its low byte (`append_narrowed`).
// It never fails and keeps no state.
//
// `TTextConvPtr` shares one engine between handles through an atomically counted share counter;
// the last handle to let go destroys the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ruvo/core/buffer.h"

namespace Ruvo {

// The engine kinds the facade chooses from; each is one bit of the ignore mask, and named in the
// environment variable RUVO_TEXTCONV_IGNORE_LIST by the word of the same name.
enum class TextConvKind : int32_t {
  MSW = 1,    // COSTextConv: the operating system's code pages, made from a code page
  ICONV = 2,  // libiconv loaded at run time, made from an encoding name
  ICU = 4,    // ICU loaded at run time, made from an encoding name
  ISOC = 8,   // the C library's locale conversion, made from nothing
};

class TTextConv {
 public:
  constexpr TTextConv() noexcept = default;
  // Potentially throwing so that engines holding resources may report a failed release.
  virtual ~TTextConv() noexcept(false) = default;

  TTextConv(const TTextConv&) = delete;
  TTextConv& operator=(const TTextConv&) = delete;

  // A new engine of the same kind for that encoding or code page. The plain byte engine ignores
  // the argument.
  virtual std::unique_ptr<TTextConv> CreateByEnc(const buffer& encoding) const;
  virtual std::unique_ptr<TTextConv> CreateByCP(int32_t code_page) const;
  // A new engine of the same kind set up like this one.
  virtual std::unique_ptr<TTextConv> Clone() const;

  // Append the conversion of the whole input to out.
  virtual void AppendMBtoWC(wbuffer& out, const buffer& in);
  virtual void AppendWCtoMB(buffer& out, const wbuffer& in);

  // --- Encoding catalogue ---
  // The Windows code page of an encoding name. A name that starts with "CP" in any letter case is
  // not looked up: the rest is read as strtol reads a decimal number ("CP" alone gives 0) and
  // returned whether or not such a code page exists. Other names are looked up without regard to
  // ASCII letter case and without trimming; an unknown one throws tconvExp code 1.
  static int32_t EncToCP(const buffer& encoding);
  // The catalogue's first name for the code page in its case-insensitive key order, or "CP"
  // followed by the number when it has none.
  static buffer CPToEnc(int32_t code_page);

  // --- Facade ---
  // The library converts text of two purposes: system text (the system's ANSI code page) and
  // UTF-8. For each it builds one shared engine per process, the first that can be made along a
  // fixed chain of kinds, and gives every thread its own clone of it. Everything read from the
  // system (the ignore list, the code page, the encoding name) is read once per process under the
  // library initialisation lock and kept; changing it later has no effect.

  // The bit mask (TextConvKind) of the kinds named in RUVO_TEXTCONV_IGNORE_LIST: words separated
  // by ",", ";", "/" or "|", blanks around them and letter case not mattering, unknown words
  // ignored.
  static int32_t GetIgnoredEngines();
  // A new engine of the kind (MSW by the code page, ICONV and ICU by the name, ISOC from nothing),
  // or null when the kind is ignored or cannot be made here. Never throws.
  static std::unique_ptr<TTextConv> CreateEngine(TextConvKind kind, int32_t code_page,
                                                 const buffer& encoding) noexcept;
  // A new C-library engine, or a plain byte engine when ISOC is ignored.
  static std::unique_ptr<TTextConv> CreateIsoConv();

  // The system's ANSI code page (0 from the system is taken as 65001), whether it is 65001, and
  // its catalogue name (CPToEnc; "ASCII" if that fails).
  static int32_t GetSysCodePage();
  static bool IsSysUTF8();
  static buffer GetSysEncoding();

  // New engines along the chains, never null. UTF-8: MSW for 65001, ICONV, ICU for "UTF-8", then
  // the C-library engine when the system is UTF-8, else the plain byte engine. System: MSW for
  // the system code page, ICONV, ICU for the system encoding name, then CreateIsoConv.
  static std::unique_ptr<TTextConv> CreateUTF8Conv();
  static std::unique_ptr<TTextConv> CreateSysConv();

  // The calling thread's engine for the purpose, made on its first request; it stays the
  // thread's (do not destroy it) until ReleaseThreadConvs. When the system is UTF-8 the two
  // purposes share the engine made first. After an internal failure the engine returned is a
  // process-wide stateless one: the plain byte engine for UTF-8, CreateIsoConv's kind for
  // system text. Never throw.
  static TTextConv* ThreadUTF8Conv() noexcept;
  static TTextConv* ThreadSysConv() noexcept;
  // Releases the calling thread's engines; nothing when it has none. Threads that convert call it
  // before they end, or their engines live until the process exits. Never throws.
  static void ReleaseThreadConvs() noexcept;
};

class TTextConvPtr {
 public:
  TTextConvPtr() noexcept = default;
  // Takes the engine with a count of 1; a null engine gives the empty handle. If the counter
  // cannot be allocated the engine is destroyed and std::bad_alloc thrown.
  explicit TTextConvPtr(std::unique_ptr<TTextConv> engine);
  TTextConvPtr(const TTextConvPtr& other) noexcept;
  TTextConvPtr(TTextConvPtr&& other) noexcept;
  // Destroying the last handle destroys the engine, whose failure to release is passed on.
  ~TTextConvPtr() noexcept(false) { reset(); }

  // A handle that holds the same engine changes nothing.
  TTextConvPtr& operator=(const TTextConvPtr& other);
  TTextConvPtr& operator=(TTextConvPtr&& other);

  // Lets go of the engine; the handle is empty afterwards even when destroying the engine throws.
  void reset();

  TTextConv* get() const noexcept { return engine_; }
  TTextConv* operator->() const noexcept { return engine_; }
  explicit operator bool() const noexcept { return engine_ != nullptr; }
  // Handles sharing the engine; 0 for the empty handle.
  int32_t use_count() const noexcept {
    return count_ ? count_->load(std::memory_order_acquire) : 0;
  }

 private:
  TTextConv* engine_ = nullptr;
  std::atomic<int32_t>* count_ = nullptr;
};

}  // namespace Ruvo
