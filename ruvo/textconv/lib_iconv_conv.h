// `CTextLibIConv`, the "ICONV" conversion engine: converts through iconv, loaded at run time as
// the library ("iconv", "", "dll") (the C library's own iconv where the operating-system layer maps
// that name to it). The entry points are looked up as libiconv_open, libiconv and libiconv_close,
// and, when any of them is missing, as iconv_open, iconv and iconv_close.
//
// An engine holds two conversion descriptors, encoding to UTF-16LE and back, both opened with
// "//IGNORE". The name "KOI8" (in any case) is opened as "KOI8-R", which is what the encoding
// catalogue and ICU mean by it; the C library's iconv would take an older encoding without Ё.
// Conversions never fail: they run through a 512-byte window, and input that the library refuses
// becomes "?" (one per skipped byte or UTF-16 unit). A descriptor keeps conversion state, so each
// engine serialises its conversions with a lock of its own.
//
// Construction fails with libiconvExp code 3 when the library cannot be loaded (see
// loaded_library.h) or the encoding cannot be opened; an encoding name that iconv refuses is
// tried once more as "CP" and its code page from the encoding catalogue, whose tconvExp for an
// unknown name passes through.
#pragma once

#include <cstdint>

#include "ruvo/core/buffer.h"
#include "ruvo/textconv/encoding_engine.h"
#include "ruvo/textconv/loaded_library.h"

namespace Ruvo {

class CTextLibIConv : public IMPL::TEncodingEngine<CTextLibIConv> {
 public:
  // Opens "CP" + the code page, then the catalogue's name for it.
  explicit CTextLibIConv(int32_t code_page);
  // Opens the name, then "CP" + its code page.
  explicit CTextLibIConv(const buffer& encoding);
  // A descriptor that fails to close throws libiconvExp code 5 unless an exception is already
  // propagating.
  ~CTextLibIConv() noexcept(false) override;

  void AppendMBtoWC(wbuffer& out, const buffer& in) override;
  void AppendWCtoMB(buffer& out, const wbuffer& in) override;

 private:
  // Loads the library if no engine has tried yet and returns its entry points, or throws.
  static const IMPL::LibraryProcs& __AddRef();

  // Opens the from-wide descriptor for encoding_; false when iconv refuses it.
  bool __OpenFromWide();
  // In a constructor's handler: closes what was opened and passes the exception on.
  [[noreturn]] void __Fail();
  // Runs the descriptor over the input window by window, appending what each window produced.
  template <class Out, class In>
  void __Convert(void* descriptor, Out& out, const In& in);

  const IMPL::LibraryProcs* procs_;
  void* to_wide_;
  void* from_wide_;
};

}  // namespace Ruvo
