// A program the text-conversion tests start in a fresh process (testing/run_probe.h), so that
// what the library builds once per process is watched from the start. Each command prints what it
// saw, one line per fact; the tests compare the whole output.
//
//   textconv_probe catalogue-oom      the catalogue's first build runs out of memory
//   textconv_probe catalogue-threads  several threads use the catalogue first at once
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/textconv/text_conv.h"

namespace {

using namespace Ruvo;

void Print(const std::string& line) { std::printf("%s\n", line.c_str()); }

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

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    if (command == "catalogue-oom") return CatalogueOom();
    if (command == "catalogue-threads") return CatalogueThreads();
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
