/*
 * Checks the ICU engine and the suffix of its entry points. Some tests use the machine's real ICU
 * of the built-in default version, for opening names, round trips, threads and the library staying
 * loaded. Others set RUVO_LIBICU_VER and run in a fresh process, since the version is read and the
 * load tried once per process. There, versions 99 and 98 name fake libraries in the textconv_fake
 * folder: the first lacks an entry point, the second returns the error codes that its input asks
 * for.
 */
#include "ruvo/textconv/lib_icu_conv.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/library.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/dll_loader.h"
#include "ruvo/textconv/testing/engine_checks.h"
#include "ruvo/textconv/testing/fresh_process.h"
#include "ruvo/textconv/testing/installed_library.h"

namespace Ruvo {
namespace {

using textconv_testing::ExpectInFreshProcess;

// The file of ICU's common library of a version, in the platform's form: the name the loader is
// given, or a path in folder.
std::u16string IcuFile(std::u16string_view version) {
  return port::LibraryFileName(u"icuuc", version, u"dll");
}
std::u16string IcuFile(const std::string& folder, std::u16string_view version) {
  return port::testing::ToLayerPath(std::filesystem::path(folder) /
                                    port::testing::FromLayerPath(IcuFile(version)));
}
const std::u16string kDefaultVersion = port::DecodeOsString(RUVO_LIBICU_DEFAULT_VER);

// The environment that lets the loader find a library by name in folder before anywhere else.
std::pair<std::string, std::string> LibrarySearchPath(const std::string& folder) {
#ifdef _WIN32
  // The folder goes in front of the old PATH instead of replacing it, so the new process still
  // finds its other libraries. With PATH unset the value is the folder alone, without a trailing
  // ";".
  const char* const path = std::getenv("PATH");
  return {"PATH", folder + (path != nullptr ? ";" + std::string(path) : "")};
#else
  // The folder alone is enough, as the dynamic loader goes on to the system's default directories.
  // It reads the variable when a process starts, so the pair is of use to a fresh process only.
  return {"LD_LIBRARY_PATH", folder};
#endif
}

#define REQUIRE_REAL_ICU() TEXTCONV_REQUIRE_LIBRARY(u"icuuc", kDefaultVersion)

// The failure text of making an engine, or "no failure".
std::u16string ConstructionFailure(const char* encoding) {
  // Other exception types are not caught here, so an unexpected one fails the calling test instead
  // of passing for the engine's text.
  try {
    CTextLibIcu engine{buffer(encoding)};
  } catch (const libicuExp& e) {
    EXPECT_EQ(e.Code(), 3);
    return std::u16string(e.Description().sv());
  }
  return u"no failure";
}

TEST(CTextLibIcu, RoundTripsRealText) {
  REQUIRE_REAL_ICU();
  textconv_testing::ExpectRoundTrips<CTextLibIcu>();
}

TEST(CTextLibIcu, OpensTheFirstNameTheLibraryAccepts) {
  REQUIRE_REAL_ICU();
  // Each case pairs what the engine is made from, a code page when the name is null, with the name
  // its converter should end up open under.
  textconv_testing::ExpectOpenedNames<CTextLibIcu>({
      {{nullptr, 1252}, "windows-1252"},
      // A code page ICU knows by no "windows-" name: the catalogue's first name for it.
      {{nullptr, 20936}, "GB2312"},
      {{"UTF-8", 0}, "UTF-8"},
      {{"KOI8-R", 0}, "KOI8-R"},
      // A catalogue name ICU does not know: "windows-" and its code page.
      {{"ANSI-LatinI", 0}, "windows-1252"},
  });
}

TEST(CTextLibIcu, FailsForEncodingsNeitherLibraryNorCatalogueKnows) {
  REQUIRE_REAL_ICU();
  // The flag tells the engine's own exception from the catalogue's, and the number is the expected
  // code. Made from a name, the engine reports both names it tried, CP12345 and windows-12345.
  textconv_testing::ExpectConstructionFailures<CTextLibIcu, libicuExp>({
      {{nullptr, 12345}, true, 3,
       u"CTextLibIcu::CTextLibIcu - failed init encoding convertion\n"
       u"  code page     = 12345\n"
       u"  encoding name = CP12345\n"
       u"  error number  = 4\n"
       u"  error desc    = U_FILE_ACCESS_ERROR"},
      {{"CP12345", 0}, true, 3,
       u"CTextLibIcu::CTextLibIcu - failed init encoding convertion\n"
       u"  encoding name = CP12345 (windows-12345)\n"
       u"  error number  = 4\n"
       u"  error desc    = U_FILE_ACCESS_ERROR"},
      // The catalogue's own failure passes through.
      {{"no-such-encoding", 0}, false, 1,
       u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
       u"  corresponding mapping doesn't exist\n"
       u"  encoding name = no-such-encoding"},
  });
}

TEST(CTextLibIcu, ThreadsMakeEnginesAndShareOne) {
  REQUIRE_REAL_ICU();
  textconv_testing::ExpectThreadsMakeEnginesAndShareOne<CTextLibIcu>();
}

TEST(CTextLibIcu, EntryPointSuffixFollowsTheVersion) {
  // 49 and 48 sit on either side of the change of scheme: 49 stays whole, 48 gets an underscore
  // before each digit. An empty version adds nothing.
  const std::pair<std::u16string_view, std::string_view> cases[] = {
      {u"72", "_72"},  {u"49", "_49"},  {u"100", "_100"}, {u"48", "_4_8"},
      {u"38", "_3_8"}, {u"4", "_4"},    {u"3.8", "_3_._8"}, {u"7x", "_7_x"},
      {u"", ""},
  };
  for (const auto& [version, suffix] : cases) {
    EXPECT_EQ(IMPL::IcuEntrySuffix(wbuffer(version)).sv(), suffix);
  }
}

TEST(CTextLibIcu, DefaultLibraryExportsItsEntryPointsUnderTheSuffix) {
  REQUIRE_REAL_ICU();
  // Opened without an engine, so a wrong suffix shows up as a missing symbol.
  const port::OpenedLibrary library = port::OpenLibrary(IcuFile(kDefaultVersion));
  ASSERT_NE(library.handle, nullptr) << port::EncodeOsString(library.status.message);
  const std::string decorated =
      std::string("ucnv_open") + std::string(IMPL::IcuEntrySuffix(wbuffer(kDefaultVersion)).sv());
  EXPECT_NE(port::FindLibrarySymbol(library.handle, decorated.c_str()).address, nullptr)
      << decorated;
  (void)port::CloseLibrary(library.handle);
}

TEST(CTextLibIcu, LastEngineGoneLeavesTheLibraryLoaded) {
  REQUIRE_REAL_ICU();
  { CTextLibIcu engine(1252); }
  // No engine of this test is alive here; the process-wide record is what keeps the load.
  EXPECT_TRUE(port::testing::IsLibraryLoaded(IcuFile(kDefaultVersion)));
  const CTextLibIcu engine(936);
  wbuffer wide;
  // Converting needs a non-const engine, which the clone supplies. D6 D0 is the one character 中 in
  // code page 936.
  engine.Clone()->AppendMBtoWC(wide, buffer("\xD6\xD0"));
  EXPECT_EQ(wide.sv(), u"中");
}

TEST(CTextLibIcu, VersionWithoutLibraryFailsOnceThenEarly) {
  ExpectInFreshProcess({{"RUVO_LIBICU_VER", "38"}}, [] {
    std::u16string loader_failure;
    try {
      // Makes the loader fail for the same file by itself, so that its text can be compared
      // without being spelled out here. The engine's first failure must be its own head, "@ " and
      // this text.
      CDllLoader loader(wbuffer(u"icuuc"), wbuffer(u"38"), wbuffer(u"dll"));
    } catch (const dlllExp& e) {
      loader_failure = e.Description().sv();
    }
    EXPECT_NE(loader_failure.find(u"\n  dll path       = " + IcuFile(u"38") + u"\n"),
              std::u16string::npos)
        << std::string(narrow_truncate(loader_failure).sv());
    EXPECT_EQ(ConstructionFailure("UTF-8"),
              u"CTextLibIcu::__AddRef - failed load dynamic library\n@ " + loader_failure);
    // The second attempt must not quote the loader: the record remembers the failure and answers
    // without trying the file again.
    EXPECT_EQ(ConstructionFailure("UTF-8"),
              u"CTextLibIcu::__AddRef - libicu could not be loaded (early fault)");
  });
}

TEST(CTextLibIcu, LibraryLackingAnEntryPointIsUnloadedAndFailsEarlyAfter) {
  const std::string fakes = textconv_testing::TestProgramDir() + "/textconv_fake";
  ExpectInFreshProcess({{"RUVO_LIBICU_VER", "99"}, LibrarySearchPath(fakes)}, [&] {
    const std::u16string first = ConstructionFailure("UTF-8");
    // Must come before the loader below, which loads the same file again for a while.
    EXPECT_FALSE(port::testing::IsLibraryLoaded(IcuFile(fakes, u"99")));
    std::u16string lookup_failure;
    try {
      // Repeats the lookup that failed inside the engine to get its text, here with the suffix
      // written out.
      const CDllLoader loader(wbuffer(u"icuuc"), wbuffer(u"99"), wbuffer(u"dll"));
      loader.GetProc("ucnv_fromUChars_99");
    } catch (const dlllExp& e) {
      lookup_failure = e.Description().sv();
    }
    EXPECT_NE(lookup_failure, u"");
    EXPECT_EQ(first, u"CTextLibIcu::__AddRef - failed locate icu api\n@ " + lookup_failure);
    EXPECT_EQ(ConstructionFailure("UTF-8"),
              u"CTextLibIcu::__AddRef - libicu could not be loaded (early fault)");
  });
}

// The conversions' handling of ICU's error codes, over a stand-in library that fails on request
// (testing/fake_icu_library.cc).
TEST(CTextLibIcu, ConversionErrorsFailAndLeaveTheOutputAsItWas) {
  const std::string fakes = textconv_testing::TestProgramDir() + "/textconv_fake";
  ExpectInFreshProcess({{"RUVO_LIBICU_VER", "98"}, LibrarySearchPath(fakes)}, [&] {
    CTextLibIcu engine{buffer("UTF-8")};
    ASSERT_TRUE(port::testing::IsLibraryLoaded(IcuFile(fakes, u"98")));
    // A second load of a loaded library is the same one.
    const port::OpenedLibrary library = port::OpenLibrary(IcuFile(fakes, u"98"));
    ASSERT_NE(library.handle, nullptr);
    // The fake library counts the conversion calls it receives. This handle and the engine's are
    // one load, so the count read here is the engine's.
    const auto conversions = reinterpret_cast<int (*)()>(
        port::FindLibrarySymbol(library.handle, "fake_icu_conversions").address);
    ASSERT_NE(conversions, nullptr);

    // An empty input makes no call; any other a size query and a conversion.
    wbuffer wide(u"kept");
    buffer narrow("kept");
    engine.AppendMBtoWC(wide, buffer());
    engine.AppendWCtoMB(narrow, wbuffer());
    EXPECT_EQ(conversions(), 0);
    engine.AppendMBtoWC(wide, buffer("abc"));
    engine.AppendWCtoMB(narrow, wbuffer(u"abc"));
    // Two calls for each of the two conversions above make 4, on top of the 0 after the empty
    // inputs.
    EXPECT_EQ(conversions(), 4);
    EXPECT_EQ(wide.sv(), u"keptabc");
    EXPECT_EQ(narrow.sv(), "keptabc");

    struct Case {
      std::string_view request;  // "!" size query's error "," conversion's error
      std::u16string_view failure;  // empty: converts (the stand-in writes "X" per input unit)
    };
    // Code 15 is accepted from the size query, as "!15,13" gets as far as the conversion, but is a
    // failure when the conversion returns it. Code 13 fails in either place.
    const Case cases[] = {
        {"!13,0", u"failed retrive dest size\n  error code = 13\n  error desc = FAKE_ERROR_13"},
        {"!15,13", u"failed converting string\n  error code = 13\n  error desc = FAKE_ERROR_13"},
        {"!15,15", u"failed converting string\n  error code = 15\n  error desc = FAKE_ERROR_15"},
        // Characters the converter substituted, and warnings, are no failures.
        {"!10,11", u""},
        {"!12,10", u""},
        {"!11,12", u""},
        {"!-124,-127", u""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.request));
      wbuffer wide_request;
      append_widened(wide_request, c.request);
      // One engine serves all cases in both directions, so a case that follows a failure also
      // shows that the converter still works.
      for (const bool widen : {true, false}) {
        wbuffer wide_out(u"kept");
        buffer narrow_out("kept");
        try {
          if (widen) {
            engine.AppendMBtoWC(wide_out, buffer(c.request));
          } else {
            engine.AppendWCtoMB(narrow_out, wide_request);
          }
          // Reached when nothing was thrown, so a case that should have failed is caught here.
          EXPECT_EQ(c.failure, u"");
        } catch (const libicuExp& e) {
          EXPECT_EQ(e.Code(), 4);
          EXPECT_EQ(e.Description().sv(),
                    (widen ? u"CTextLibIcu::AppendMBtoWC - " : u"CTextLibIcu::WCtoMB - ") +
                        std::u16string(c.failure));
        }
        // "!10,11" has 6 characters and so expects 6 X after "kept"; a failing case expects none.
        const std::string xs(c.failure.empty() ? c.request.size() : 0, 'X');
        EXPECT_EQ(wide_out.sv(), widen ? u"kept" + std::u16string(xs.begin(), xs.end()) : u"kept");
        EXPECT_EQ(narrow_out.sv(), widen ? "kept" : "kept" + xs);
        // Still terminated, though the failed conversion wrote into the room after the text.
        EXPECT_EQ(wide_out.c_str()[wide_out.length()], u'\0');
        EXPECT_EQ(narrow_out.c_str()[narrow_out.length()], '\0');
      }
    }
    (void)port::CloseLibrary(library.handle);
  });
}

}  // namespace
}  // namespace Ruvo
