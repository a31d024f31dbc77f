// A program the text-conversion tests start in a fresh process (testing/run_probe.h), so that
// what the library builds once per process is watched from the start. Each command prints what it
// saw, one line per fact; the tests compare the whole output.
//
//   textconv_probe catalogue-oom      the catalogue's first build runs out of memory
//   textconv_probe catalogue-threads  several threads use the catalogue first at once
//   textconv_probe facade [utf8-first] the facade's choices and conversions, then whether the
//                                     ignore list is read again after the variable changed
//   textconv_probe threads            threads convert at once, each releasing its engines
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/port/environment.h"
#include "ruvo/textconv/iso_sys_def_conv.h"
#include "ruvo/textconv/os_text_conv.h"
#include "ruvo/textconv/text_conv.h"
#include "ruvo/textconv/text_conv_facade.h"

namespace {

using namespace Ruvo;

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);  // seen even if a sanitizer ends the process later
}

// Fails the n-th block allocation of the buffers from now on, and only that one.
std::atomic<int> g_allocations_left{0};

void* FailNth(void* block, size_t, size_t new_bytes) {
  if (--g_allocations_left == 0) return nullptr;
  return block ? std::realloc(block, new_bytes) : std::malloc(new_bytes);
}

int CatalogueOom() {
  g_allocations_left = 100;
  IMPL::buffer_heap_hook.store(&FailNth);
  try {
    TTextConv::EncToCP(buffer("UTF-8"));
    Print("built");
  } catch (const std::bad_alloc& e) {
    Print(std::string("thrown: ") + e.what());
  }
  IMPL::buffer_heap_hook.store(nullptr);
  Print("UTF-8 " + std::to_string(TTextConv::EncToCP(buffer("UTF-8"))));
  Print("65001 " + std::string(TTextConv::CPToEnc(65001).sv()));
  return 0;
}

int CatalogueThreads() {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      const bool ok = t % 2 == 0 ? TTextConv::EncToCP(buffer("gb18030")) == 54936
                                 : TTextConv::CPToEnc(936) == std::string_view("GBK");
      if (!ok) ++wrong;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  Print("wrong " + std::to_string(wrong));
  return 0;
}

std::string Kind(const TTextConv* engine) {
  if (engine == nullptr) return "null";
  if (const auto* os = dynamic_cast<const COSTextConv*>(engine)) {
    return "MSW " + std::to_string(os->CodePage());
  }
  if (typeid(*engine) == typeid(CIsoSysDefConv)) return "ISOC";
  if (typeid(*engine) == typeid(TTextConv)) return "plain";
  return "other";
}

template <class Text>
std::string Hex(const Text& text) {
  std::string out;
  char digits[8];
  for (const auto element : text.sv()) {
    const unsigned value = sizeof(element) == 1 ? static_cast<unsigned char>(element)
                                                : static_cast<unsigned>(element);
    std::snprintf(digits, sizeof digits, sizeof(element) == 1 ? "%02X" : "%04X", value);
    if (!out.empty()) out += ' ';
    out += digits;
  }
  return out;
}

int Facade(bool utf8_first) {
  Print("mask " + std::to_string(TTextConv::GetIgnoredEngines()));
  Print("code page " + std::to_string(TTextConv::GetSysCodePage()));
  Print("utf-8 " + std::to_string(TTextConv::IsSysUTF8()));
  Print("encoding " + std::string(TTextConv::GetSysEncoding().sv()));
  Print("create MSW 65001: " +
        Kind(TTextConv::CreateEngine(TextConvKind::MSW, 65001, buffer()).get()));
  Print("create MSW 12345: " +
        Kind(TTextConv::CreateEngine(TextConvKind::MSW, 12345, buffer()).get()));
  Print("create ICONV: " +
        Kind(TTextConv::CreateEngine(TextConvKind::ICONV, 0, buffer("UTF-8")).get()));
  Print("create ICU: " +
        Kind(TTextConv::CreateEngine(TextConvKind::ICU, 0, buffer("UTF-8")).get()));
  Print("iso: " + Kind(TTextConv::CreateIsoConv().get()));
  TTextConv* const first = utf8_first ? TTextConv::ThreadUTF8Conv() : TTextConv::ThreadSysConv();
  TTextConv* const second = utf8_first ? TTextConv::ThreadSysConv() : TTextConv::ThreadUTF8Conv();
  TTextConv* const system = utf8_first ? second : first;
  TTextConv* const utf8 = utf8_first ? first : second;
  Print("system: " + Kind(system));
  Print("utf8: " + Kind(utf8));
  Print(std::string("shared: ") + (system == utf8 ? "1" : "0"));
  Print(std::string("stable: ") + (TTextConv::ThreadSysConv() == system &&
                                   TTextConv::ThreadUTF8Conv() == utf8 ? "1" : "0"));

  wbuffer wide(u">");
  AppendSysToWide(wide, buffer("\xE9 \xD6\xD0"));
  Print("to wide: " + Hex(wide));
  buffer narrow;
  system->AppendWCtoMB(narrow, wbuffer(u"\u00E9\u01E9\u4E2D"));
  Print("to system: " + Hex(narrow));
  Print("to UTF-8: " + Hex(WideToUTF8(wbuffer(u"\u4E2D\U0001F600"))));
  buffer assigned("old");
  AssignWideToUTF8(assigned, wbuffer(u"\u00E9"));
  Print("assigned: " + Hex(assigned));

  (void)port::SetEnvVariable(u"RUVO_TEXTCONV_IGNORE_LIST", u"MSW,ICONV,ICU,ISOC");
  Print("mask after change " + std::to_string(TTextConv::GetIgnoredEngines()));
  return 0;
}

// Several threads convert at once with the helpers; each ends by releasing its engines, then
// converts again and releases again. A leak of their engines or a race between them is the
// sanitizers' to report.
int Threads() {
  const wbuffer wide(u"\u4E2D\u6587 text \U0001F600 \u00E9t\u00E9");
  const buffer utf8("\xE4\xB8\xAD\xE6\x96\x87 text \xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9");
  // A system code page other than UTF-8 (the ANSI code pages of Windows) gets text that every code
  // page holds alike, and an engine of its own.
  const bool sys_utf8 = TTextConv::IsSysUTF8();
  const buffer sys_bytes = sys_utf8 ? utf8 : buffer("plain text");
  const wbuffer sys_wide = sys_utf8 ? wide : wbuffer(u"plain text");
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 2; ++round) {
        TTextConv* const engine = TTextConv::ThreadUTF8Conv();
        for (int i = 0; i < 200; ++i) {
          wbuffer back;
          AppendSysToWide(back, sys_bytes);
          buffer assigned;
          AssignWideToUTF8(assigned, wide);
          TTextConv* const sys_engine = TTextConv::ThreadSysConv();
          if (!(WideToUTF8(wide) == utf8) || !(back == sys_wide) || !(assigned == utf8) ||
              TTextConv::ThreadUTF8Conv() != engine || (sys_engine == engine) != sys_utf8) {
            ++wrong;
          }
        }
        TTextConv::ReleaseThreadConvs();
        TTextConv::ReleaseThreadConvs();  // nothing left: does nothing
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  Print("wrong " + std::to_string(wrong));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    if (command == "catalogue-oom") return CatalogueOom();
    if (command == "catalogue-threads") return CatalogueThreads();
    if (command == "facade") return Facade(argc > 2 && std::string_view(argv[2]) == "utf8-first");
    if (command == "threads") return Threads();
  } catch (const byExp& e) {
    Print("unexpected byExp " + std::to_string(e.Code()));
    return 3;
  } catch (const std::exception& e) {
    Print(std::string("unexpected ") + e.what());
    return 3;
  }
  Print("unknown command");
  return 2;
}
