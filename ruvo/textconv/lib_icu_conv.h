// `CTextLibIcu`, the "ICU" conversion engine: converts through the converters of ICU's common
// library, loaded at run time as ("icuuc", version, "dll"). The version is read once per process
// from RUVO_LIBICU_VER; missing or empty, it is the ICU major version the library was built
// against. ICU decorates its entry points with the version (ucnv_open_72, see IcuEntrySuffix).
//
// An engine holds one converter. A conversion asks the converter for the length it needs, grows
// the output once and converts; a failure (libicuExp code 4) leaves the output's text as it was.
// A converter keeps conversion state, so each engine serialises its conversions with a lock of
// its own.
//
// Construction fails with libicuExp code 3 when the library cannot be loaded (see
// loaded_library.h) or the converter cannot be opened; an encoding name that ICU refuses is tried
// once more as "windows-" and its code page from the encoding catalogue, whose tconvExp for an
// unknown name passes through.
#pragma once

#include <cstdint>

#include "ruvo/core/buffer.h"
#include "ruvo/textconv/encoding_engine.h"
#include "ruvo/textconv/loaded_library.h"

namespace Ruvo {

class CTextLibIcu : public IMPL::TEncodingEngine<CTextLibIcu> {
 public:
  // Opens "windows-" + the code page, then the catalogue's name for it.
  explicit CTextLibIcu(int32_t code_page);
  // Opens the name, then "windows-" + its code page.
  explicit CTextLibIcu(const buffer& encoding);
  ~CTextLibIcu() noexcept(false) override;

  void AppendMBtoWC(wbuffer& out, const buffer& in) override;
  void AppendWCtoMB(buffer& out, const wbuffer& in) override;

 private:
  // Loads the library if no engine has tried yet and returns its entry points, or throws.
  static const IMPL::LibraryProcs& __AddRef();

  // Opens encoding_; false when ICU refuses it, with ICU's error code in error.
  bool __Open(int32_t& error);

  const IMPL::LibraryProcs* procs_;
  void* converter_ = nullptr;
};

namespace IMPL {

// What ICU appends to the names of its entry points for a version text. From ICU 49 on, the
// version is the major number alone and the suffix is "_" and that number: "72" gives "_72".
// Older versions and any other text (written with a dot, a single digit) get "_" before every
// character, each reduced to its low byte: "38" gives "_3_8", "3.8" gives "_3_._8".
buffer IcuEntrySuffix(const wbuffer& version);

}  // namespace IMPL
}  // namespace Ruvo
