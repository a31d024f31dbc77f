// Text conversion engines on 10 MB of mixed Chinese and ASCII UTF-8: to UTF-16 and back, each
// engine through its TTextConv interface, beside the C library's iconv called directly (the
// benchmark, unlike the library, may call the system itself). Every row reports the UTF-8 bytes
// it converts per second.
//
// The code-page rows convert with the "MSW" engine in a code page rather than UTF-8: the same
// text in 936 (GBK), French text in 1252 and Vietnamese text in 1258, both ways; and text that
// the code page cannot hold (the Chinese text narrowed to 1252, every character a "?"), 1 MB of
// it.
//
// The ChooseCodePage rows time the converter's choice of a code page for the distinct
// characters of a UTF-8 file (app/cell_transcoder.h): every code point; 20,000 characters that
// no candidate holds (from U+20000); and the 7,000 commonest Chinese characters, which 936 holds. Outputs are cleared, not freed, between iterations, so the rows time
// the conversion, not the first growth of the output.
//
// The "ISOC" engine converts in the process's locale, which the library never sets; the benchmark
// sets LC_CTYPE to C.UTF-8 for it.
//
//   textconv_bench [--benchmark_repetitions=N ...]
#include <iconv.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "app/cell_transcoder.h"
#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/textconv/iso_sys_def_conv.h"
#include "ruvo/textconv/lib_icu_conv.h"
#include "ruvo/textconv/lib_iconv_conv.h"
#include "ruvo/textconv/os_text_conv.h"

namespace {

using namespace Ruvo;

constexpr size_t kTextBytes = 10 * 1024 * 1024;

// About two thirds of the bytes Chinese (three bytes each), the rest ASCII, in short lines.
const buffer& Utf8Text() {
  static const buffer text = [] {
    std::string s;
    s.reserve(kTextBytes + 256);
    char number[32];
    for (unsigned line = 0; s.size() < kTextBytes; ++line) {
      std::snprintf(number, sizeof number, "%u", line);
      s += "\xE7\xAC\xAC ";  // 第
      s += number;
      s += " \xE8\xA1\x8C\xEF\xBC\x9A\xE6\x95\xB0\xE6\x8D\xAE value=";  // 行：数据
      s += number;
      s += ", \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\x8E"  // 中文字符与
           " ASCII mixed \xE6\xB7\xB7\xE5\x90\x88\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82\n";
    }
    s.resize(s.rfind('\n', kTextBytes) + 1);
    return buffer(s);
  }();
  return text;
}

const wbuffer& WideText() {
  static const wbuffer text = [] {
    wbuffer wide;
    COSTextConv(65001).AppendMBtoWC(wide, Utf8Text());
    return wide;
  }();
  return text;
}

using EngineFactory = std::function<std::unique_ptr<TTextConv>()>;

std::unique_ptr<TTextConv> NewMsw() { return std::make_unique<COSTextConv>(65001); }

std::unique_ptr<TTextConv> NewIsoc() {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) throw std::runtime_error("no C.UTF-8");
  return std::make_unique<CIsoSysDefConv>();
}

std::unique_ptr<TTextConv> NewIconv() { return std::make_unique<CTextLibIConv>(buffer("UTF-8")); }

std::unique_ptr<TTextConv> NewIcu() { return std::make_unique<CTextLibIcu>(buffer("UTF-8")); }

// One engine over in, by the conversion member append, checked against expected. An engine that
// cannot be made skips its row.
template <class Out, class In>
void EngineConvert(benchmark::State& state, const EngineFactory& factory,
                   void (TTextConv::*append)(Out&, const In&), const In& in, const Out& expected,
                   size_t utf8_bytes = Utf8Text().length()) {
  std::unique_ptr<TTextConv> engine;
  std::string missing = "no engine: ";
  try {
    engine = factory();
  } catch (const byExp& e) {
    missing += narrow_truncate(e.Description()).sv();
  } catch (const std::exception& e) {
    missing += e.what();
  }
  if (!engine) {
    state.SkipWithError(missing.c_str());
    return;
  }
  Out out;
  for (auto _ : state) {
    out.clear();
    (engine.get()->*append)(out, in);
    benchmark::DoNotOptimize(out.data());
  }
  if (!(out == expected)) state.SkipWithError("wrong result");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * utf8_bytes);
}

void EngineToWide(benchmark::State& state, EngineFactory factory) {
  EngineConvert(state, factory, &TTextConv::AppendMBtoWC, Utf8Text(), WideText());
}

void EngineToUtf8(benchmark::State& state, EngineFactory factory) {
  EngineConvert(state, factory, &TTextConv::AppendWCtoMB, WideText(), Utf8Text());
}

// A text of about size bytes of UTF-8, line after line.
buffer Repeated(const char* line, size_t size) {
  std::string s;
  while (s.size() + std::strlen(line) <= size) s += line;
  return buffer(s);
}

struct CodePageText {
  int32_t code_page;
  buffer utf8;
  wbuffer wide;
  buffer bytes;      // in the code page
  wbuffer wide_back;  // what the bytes read back as
};

// The text in the code page, through the engine itself: the rows time conversions whose results
// the engine agrees with.
CodePageText MakeCodePageText(int32_t code_page, const buffer& utf8) {
  CodePageText t{code_page, utf8, {}, {}, {}};
  COSTextConv(65001).AppendMBtoWC(t.wide, utf8);
  COSTextConv(code_page).AppendWCtoMB(t.bytes, t.wide);
  COSTextConv(code_page).AppendMBtoWC(t.wide_back, t.bytes);
  return t;
}

const CodePageText& CodePageSample(int which) {
  static const CodePageText samples[] = {
      MakeCodePageText(936, Utf8Text()),
      MakeCodePageText(1252, Repeated("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e \xC3\xA0 la fa\xC3\xA7on "
                                      "\xE2\x80\x9Cmaison\xE2\x80\x9D \xE2\x80\x93 5 \xE2\x82\xAC, "
                                      "d\xC3\xA9j\xC3\xA0 vu; na\xC3\xAFve fa\xC3\xA7" "ade\n",
                                      kTextBytes)),
      MakeCodePageText(1258, Repeated("Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t c\xC3\xB3 d\xE1\xBA\xA5u: "
                                      "\xC4\x91\xC6\xB0\xE1\xBB\x9Dng ph\xE1\xBB\x91, "
                                      "ng\xC6\xB0\xE1\xBB\x9Di 12345\n",
                                      kTextBytes)),
      MakeCodePageText(1252, buffer(Utf8Text().sv().substr(0, Utf8Text().sv().rfind('\n', 1 << 20) + 1))),
  };
  return samples[which];
}

void CodePageToWide(benchmark::State& state, int which) {
  const CodePageText& t = CodePageSample(which);
  const auto factory = [&t] { return std::make_unique<COSTextConv>(t.code_page); };
  EngineConvert(state, factory, &TTextConv::AppendMBtoWC, t.bytes, t.wide_back, t.utf8.length());
}

void CodePageFromWide(benchmark::State& state, int which) {
  const CodePageText& t = CodePageSample(which);
  const auto factory = [&t] { return std::make_unique<COSTextConv>(t.code_page); };
  EngineConvert(state, factory, &TTextConv::AppendWCtoMB, t.wide, t.bytes, t.utf8.length());
}

// iconv over the whole text in one call, into room allocated once.
void Iconv(benchmark::State& state, const char* to, const char* from, const char* in,
           size_t in_size, size_t out_room, std::string& out) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  out.resize(out_room);
  size_t written = 0;
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t src_left = in_size;
    char* dst = out.data();
    size_t dst_left = out.size();
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    written = out.size() - dst_left;
    benchmark::DoNotOptimize(out.data());
  }
  out.resize(written);
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Utf8Text().length());
}

void IconvToWide(benchmark::State& state) {
  const buffer& in = Utf8Text();
  std::string out;
  Iconv(state, "UTF-16LE", "UTF-8", in.data(), in.length(), 2 * in.length(), out);
  if (out.size() != 2 * WideText().length()) state.SkipWithError("wrong result");
}

void IconvToUtf8(benchmark::State& state) {
  const wbuffer& in = WideText();
  std::string out;
  Iconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(in.data()), 2 * in.length(),
        Utf8Text().length(), out);
  if (out != Utf8Text().sv()) state.SkipWithError("wrong result");
}

BENCHMARK_CAPTURE(EngineToWide, MSW, &NewMsw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToUtf8, MSW, &NewMsw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToWide, ISOC, &NewIsoc)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToUtf8, ISOC, &NewIsoc)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToWide, ICONV, &NewIconv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToUtf8, ICONV, &NewIconv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToWide, ICU, &NewIcu)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineToUtf8, ICU, &NewIcu)->Unit(benchmark::kMillisecond);
// The distinct characters from first to last, as UTF-8, skipping surrogates and, when
// gbk_only, what 936 lacks.
std::string CharacterList(char32_t first, char32_t last, bool gbk_only) {
  wbuffer wide;
  for (char32_t c = first; c <= last; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  if (gbk_only) {
    buffer gbk;
    COSTextConv(936).AppendWCtoMB(gbk, wide);
    wide.clear();
    COSTextConv(936).AppendMBtoWC(wide, gbk);
  }
  buffer utf8;
  COSTextConv(65001).AppendWCtoMB(utf8, wide);
  return std::string(utf8.sv());
}

void ChooseCodePage(benchmark::State& state, char32_t first, char32_t last, bool gbk_only,
                    int expected) {
  const std::string characters = CharacterList(first, last, gbk_only);
  int chosen = 0;
  for (auto _ : state) {
    const auto transcoder = Tabvert::CellTranscoder::ForCharacters(characters);
    chosen = transcoder ? transcoder->CodePage() : 0;
    benchmark::DoNotOptimize(chosen);
  }
  if (chosen != expected) state.SkipWithError("wrong choice");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * characters.size());
}

BENCHMARK_CAPTURE(ChooseCodePage, every_code_point, 0x80, 0x10FFFF, false, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChooseCodePage, lacking_20000, 0x20000, 0x20000 + 19999, false, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChooseCodePage, chinese_7000, 0x4E00, 0x4E00 + 7000, true, 936)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageToWide, MSW_936, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageFromWide, MSW_936, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageToWide, MSW_1252, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageFromWide, MSW_1252, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageToWide, MSW_1258, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageFromWide, MSW_1258, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodePageFromWide, MSW_1252_lacking, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(IconvToWide)->Unit(benchmark::kMillisecond);
BENCHMARK(IconvToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
