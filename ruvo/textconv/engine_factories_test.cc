#include "ruvo/textconv/engine_factories.h"

#include <string>
#include <string_view>
#include <typeinfo>

#include <gtest/gtest.h>

#include "ruvo/textconv/iso_sys_def_conv.h"
#include "ruvo/textconv/lib_icu_conv.h"
#include "ruvo/textconv/lib_iconv_conv.h"
#include "ruvo/textconv/testing/fresh_process.h"
#include "ruvo/textconv/text_conv_facade.h"

namespace Ruvo {
namespace {

std::string Kind(const TTextConv* engine) {
  if (const auto* iconv = dynamic_cast<const CTextLibIConv*>(engine)) {
    return "ICONV " + std::string(iconv->Encoding().sv());
  }
  if (const auto* icu = dynamic_cast<const CTextLibIcu*>(engine)) {
    return "ICU " + std::string(icu->Encoding().sv());
  }
  if (engine != nullptr && typeid(*engine) == typeid(CIsoSysDefConv)) return "ISOC";
  return engine != nullptr ? "other" : "null";
}

// The chains of the facade in a fresh process for each system character set and ignore list:
// with "MSW" ignored the libraries loaded at run time serve, by the system's encoding name (which
// the engines may have to reopen under their own names) and by "UTF-8".
TEST(EngineChains, LoadedEnginesServeWhenTheOperatingSystemEngineIsIgnored) {
  const struct {
    const char* locale;
    const char* ignored;
    const char* icu_version;  // empty: the default
    const char* system;
    const char* utf8;
    std::string_view system_bytes;  // converted by AppendSysToWide to system_text; empty: the
                                    // conversions are not checked
    std::u16string_view system_text;
  } cases[] = {
      {"zh_CN.GBK", "MSW", "", "ICONV GBK", "ICONV UTF-8", "\xD6\xD0\xCE\xC4", u"中文"},
      {"zh_CN.GBK", "MSW,ICONV", "", "ICU GBK", "ICU UTF-8", "\xD6\xD0\xCE\xC4", u"中文"},
      {"zh_CN.GB18030", "msw|iconv", "", "ICU GB18030", "ICU UTF-8", "\x95\x32\x82\x36", u"𠀀"},
      {"ja_JP.SJIS", "MSW", "", "ICONV SHIFT_JIS", "ICONV UTF-8", "\x93\xFA\x96\x7B", u"日本"},
      {"C.UTF-8", "MSW", "", "ICONV UTF-8", "ICONV UTF-8", "\xE4\xB8\xAD", u"中"},
      {"ru_RU.KOI8-R", "MSW", "", "ICONV KOI8", "ICONV UTF-8", "\xB3\xCC\xCB\xC1", u"Ёлка"},
      // Catalogue names the libraries do not know: reopened as "CP1252" and "windows-1252".
      {"en_US.CP1252", "MSW", "", "ICONV CP1252", "ICONV UTF-8", "caf\xE9 \x80", u"café €"},
      {"en_US.CP1252", "MSW,ICONV", "", "ICU windows-1252", "ICU UTF-8", "\x80", u"€"},
      // An ICU that cannot be loaded: the chains go on to the C library's engine.
      {"C.UTF-8", "MSW,ICONV", "38", "ISOC", "ISOC", "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " without " + c.ignored);
    textconv_testing::ExpectInFreshProcess(
        {{"LC_ALL", c.locale}, {"RUVO_TEXTCONV_IGNORE_LIST", c.ignored},
         {"RUVO_LIBICU_VER", c.icu_version}},
        [&] {
          EXPECT_EQ(Kind(TTextConv::ThreadSysConv()), c.system);
          EXPECT_EQ(Kind(TTextConv::ThreadUTF8Conv()), c.utf8);
          if (c.system_bytes.empty()) return;
          wbuffer wide;
          AppendSysToWide(wide, buffer(c.system_bytes));
          EXPECT_EQ(wide.sv(), c.system_text);
          EXPECT_EQ(WideToUTF8(wbuffer(u"中文𠀀")).sv(),
                    "\xE4\xB8\xAD\xE6\x96\x87\xF0\xA0\x80\x80");
        });
  }
}

}  // namespace
}  // namespace Ruvo
