#include "ruvo/textconv/text_conv_facade.h"

#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/codepage.h"
#include "ruvo/sys/thread_data.h"
#include "ruvo/textconv/iso_sys_def_conv.h"
#include "ruvo/textconv/lib_icu_conv.h"
#include "ruvo/textconv/lib_iconv_conv.h"
#include "ruvo/textconv/testing/fresh_process.h"
#include "ruvo/textconv/testing/run_probe.h"

namespace Ruvo {
namespace {

using namespace std::literals;

constexpr int32_t kMsw = 1, kIconv = 2, kIcu = 4, kIsoc = 8;

TEST(IgnoreList, WordsSeparatorsBlanksAndCase) {
  const struct {
    std::string_view list;
    int32_t mask;
  } cases[] = {
      {"", 0},
      {" \t ", 0},
      {"MSW", kMsw},
      {"msw", kMsw},
      {" msw \t;Icu|nonsense", kMsw | kIcu},
      {"ICONV/ISOC", kIconv | kIsoc},
      {"iconv,icu,msw,isoc", kMsw | kIconv | kIcu | kIsoc},
      {",,;|/", 0},
      {"MS W,ICONVX,IC", 0},           // words must match whole
      {"\fMSW", 0},                    // form feed is no blank here
      {"\r\n\v ICU \0"sv, kIcu},      // NUL, CR, LF, VT are
      {"MSW;MSW", kMsw},
      {"ICU ISOC", 0},                 // a blank does not separate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IMPL::ParseIgnoreList(buffer(c.list)), c.mask)
        << testing::PrintToString(std::string(c.list));
  }
}

using Env = std::vector<std::pair<std::string, std::string>>;

// The system character set of a POSIX program is its locale's, which the environment chooses; a
// Windows program's is the ANSI code page of the system.
#ifdef _WIN32
TEST(Facade, SystemCodePageIsTheAnsiCodePage) {
  const textconv_testing::ProbeResult result = textconv_testing::RunProbe({"facade"});
  EXPECT_EQ(result.exit_code, 0);
  const int32_t ansi = static_cast<int32_t>(port::GetACP());
  const std::string name(TTextConv::CPToEnc(ansi).sv());
  for (const std::string& line :
       {"code page " + std::to_string(ansi), "utf-8 " + std::to_string(ansi == 65001),
        "encoding " + name, "system: MSW " + std::to_string(ansi), std::string("utf8: MSW 65001")}) {
    EXPECT_NE(result.output.find("\n" + line + "\n"), std::string::npos)
        << line << " in:\n" << result.output;
  }
}
#else
// The facade's choices and results in a fresh process for each locale and ignore list. The locale
// names need not be installed: the system code page comes from the character set they name.
// Conversions: "\xE9 \xD6\xD0" appended to ">" by AppendSysToWide; U+00E9 U+01E9 U+4E2D by the
// system engine; U+4E2D U+1F600 by WideToUTF8; U+00E9 assigned over "old" by AssignWideToUTF8.
TEST(Facade, EngineChainsUnderEachIgnoreList) {
  const std::string kUtf8System =
      "mask 0\n"
      "code page 65001\n"
      "utf-8 1\n"
      "encoding UTF-8\n"
      "create MSW 65001: MSW 65001\n"
      "create MSW 12345: null\n"
      "create ICONV: other\n"
      "create ICU: other\n"
      "iso: ISOC\n"
      "system: MSW 65001\n"
      "utf8: MSW 65001\n"
      "shared: 1\n"
      "stable: 1\n"
      "to wide: 003E FFFD 0020 FFFD FFFD\n"
      "to system: C3 A9 C7 A9 E4 B8 AD\n"
      "to UTF-8: E4 B8 AD F0 9F 98 80\n"
      "assigned: C3 A9\n"
      "mask after change 0\n";
  const struct {
    std::string name;
    Env env;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"UTF-8 system, nothing ignored: MSW serves both, one engine",
       {{"LC_ALL", "C.UTF-8"}},
       {"facade"},
       kUtf8System},
      {"UTF-8 system asked for UTF-8 first: still one engine",
       {{"LANG", "en_US.UTF-8"}},
       {"facade", "utf8-first"},
       kUtf8System},
      {"GBK system: MSW for 936 and for 65001, two engines",
       {{"LC_ALL", "zh_CN.GBK"}, {"RUVO_TEXTCONV_IGNORE_LIST", "ISOC"}},
       {"facade"},
       "mask 8\n"
       "code page 936\n"
       "utf-8 0\n"
       "encoding GBK\n"
       "create MSW 65001: MSW 65001\n"
       "create MSW 12345: null\n"
       "create ICONV: other\n"
       "create ICU: other\n"
       "iso: plain\n"
       "system: MSW 936\n"
       "utf8: MSW 65001\n"
       "shared: 0\n"
       "stable: 1\n"
       "to wide: 003E FFFD 0020 4E2D\n"
       "to system: A8 A6 3F D6 D0\n"
       "to UTF-8: E4 B8 AD F0 9F 98 80\n"
       "assigned: C3 A9\n"
       "mask after change 8\n"},
      {"GBK system without MSW: C library for system text, plain bytes for UTF-8",
       {{"LC_ALL", "zh_CN.GBK"}, {"RUVO_TEXTCONV_IGNORE_LIST", "MSW,ICONV,ICU"}},
       {"facade"},
       "mask 7\n"
       "code page 936\n"
       "utf-8 0\n"
       "encoding GBK\n"
       "create MSW 65001: null\n"
       "create MSW 12345: null\n"
       "create ICONV: null\n"
       "create ICU: null\n"
       "iso: ISOC\n"
       "system: ISOC\n"
       "utf8: plain\n"
       "shared: 0\n"
       "stable: 1\n"
       "to wide: 003E 003F 0020 003F 003F\n"  // the C locale of the probe is ASCII
       "to system: 3F 3F 3F\n"
       "to UTF-8: 2D 3D 00\n"
       "assigned: E9\n"
       "mask after change 7\n"},
      {"UTF-8 system without MSW: the C library serves both, one engine",
       {{"LC_ALL", "C.UTF-8"}, {"RUVO_TEXTCONV_IGNORE_LIST", "MSW,ICONV,ICU"}},
       {"facade"},
       "mask 7\n"
       "code page 65001\n"
       "utf-8 1\n"
       "encoding UTF-8\n"
       "create MSW 65001: null\n"
       "create MSW 12345: null\n"
       "create ICONV: null\n"
       "create ICU: null\n"
       "iso: ISOC\n"
       "system: ISOC\n"
       "utf8: ISOC\n"
       "shared: 1\n"
       "stable: 1\n"
       "to wide: 003E 003F 0020 003F 003F\n"
       "to system: 3F 3F 3F\n"
       "to UTF-8: 3F 3F\n"
       "assigned: 3F\n"
       "mask after change 7\n"},
      {"everything ignored: plain bytes both ways",
       {{"LC_ALL", "en_US.CP1252"}, {"RUVO_TEXTCONV_IGNORE_LIST", " msw ; Icu| iconv/ISOC"}},
       {"facade"},
       "mask 15\n"
       "code page 1252\n"
       "utf-8 0\n"
       "encoding ANSI-LatinI\n"
       "create MSW 65001: null\n"
       "create MSW 12345: null\n"
       "create ICONV: null\n"
       "create ICU: null\n"
       "iso: plain\n"
       "system: plain\n"
       "utf8: plain\n"
       "shared: 0\n"
       "stable: 1\n"
       "to wide: 003E FFE9 0020 FFD6 FFD0\n"
       "to system: E9 E9 2D\n"
       "to UTF-8: 2D 3D 00\n"
       "assigned: E9\n"
       "mask after change 15\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const textconv_testing::ProbeResult result = textconv_testing::RunProbe(c.args, c.env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, c.output);
  }
}

TEST(Facade, SystemEncodingNameIsTheCataloguesFirstNameForTheCodePage) {
  const struct {
    std::string locale;
    std::string line;
  } cases[] = {
      {"C", "encoding ANSI_x3.4-1968"},   {"zh_TW.BIG5", "encoding BIG5"},
      {"ja_JP.SJIS", "encoding SHIFT_JIS"}, {"ko_KR.EUC-KR", "encoding KSC"},
      {"ru_RU.KOI8-R", "encoding KOI8"},  {"zh_CN.GB18030", "encoding GB18030"},
  };
  for (const auto& c : cases) {
    const textconv_testing::ProbeResult result =
        textconv_testing::RunProbe({"facade"}, {{"LC_ALL", c.locale}});
    EXPECT_NE(result.output.find("\n" + c.line + "\n"), std::string::npos)
        << c.locale << ":\n" << result.output;
  }
}

#endif

TEST(Facade, ThreadsConvertAtOnceAndReleaseTheirEngines) {
  const textconv_testing::ProbeResult result =
      textconv_testing::RunProbe({"threads"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "wrong 0\n");
}

// Threads started otherwise than by TThread never call ReleaseThreadConvs: their engines are
// given back when they end all the same. One that releases them itself leaves nothing behind.
TEST(Facade, ThreadsGiveTheirEnginesBackWhenTheyEnd) {
  const int32_t before = IMPL::ThreadConvsInUse();
  for (int i = 0; i < 3; ++i) {
    std::thread([before] {
      wbuffer wide;
      AppendSysToWide(wide, buffer("abc"));
      EXPECT_EQ(WideToUTF8(wide).sv(), "abc");
      EXPECT_EQ(IMPL::ThreadConvsInUse(), before + 1);
    }).join();
  }
  std::thread([] {
    EXPECT_EQ(WideToUTF8(wbuffer(u"x")).sv(), "x");
    TTextConv::ReleaseThreadConvs();
  }).join();
  std::thread([] {}).join();  // never converts: nothing to give back
  EXPECT_EQ(IMPL::ThreadConvsInUse(), before);
}

// The engines are a thread's library data: ClearThreadData, which the library's threads run on
// their way out, gives them back.
TEST(Facade, ClearThreadDataGivesTheEnginesBack) {
  const int32_t before = IMPL::ThreadConvsInUse();
  std::thread([before] {
    EXPECT_EQ(WideToUTF8(wbuffer(u"x")).sv(), "x");
    EXPECT_EQ(IMPL::ThreadConvsInUse(), before + 1);
    ClearThreadData();
    EXPECT_EQ(IMPL::ThreadConvsInUse(), before);
  }).join();
}

#ifndef _WIN32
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

#endif

}  // namespace
}  // namespace Ruvo
