// Text conversion engines on 10 MB of mixed Chinese and ASCII UTF-8: to UTF-16 and back, each
// engine through its TTextConv interface, beside the C library's iconv called directly (the
// benchmark, unlike the library, may call the system itself). Every row reports the UTF-8 bytes
// it converts per second. Outputs are cleared, not freed, between iterations, so the rows time
// the conversion, not the first growth of the output.
//
// The "ISOC" engine converts in the process's locale, which the library never sets; the benchmark
// sets LC_CTYPE to C.UTF-8 for it.
//
//   textconv_bench [--benchmark_repetitions=N ...]
#include <iconv.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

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

using EngineFactory = std::unique_ptr<TTextConv> (*)();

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
void EngineConvert(benchmark::State& state, EngineFactory factory,
                   void (TTextConv::*append)(Out&, const In&), const In& in, const Out& expected) {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Utf8Text().length());
}

void EngineToWide(benchmark::State& state, EngineFactory factory) {
  EngineConvert(state, factory, &TTextConv::AppendMBtoWC, Utf8Text(), WideText());
}

void EngineToUtf8(benchmark::State& state, EngineFactory factory) {
  EngineConvert(state, factory, &TTextConv::AppendWCtoMB, WideText(), Utf8Text());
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
BENCHMARK(IconvToWide)->Unit(benchmark::kMillisecond);
BENCHMARK(IconvToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
