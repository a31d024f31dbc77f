// Checks that every engine kind made from an encoding name or a code page passes: round trips of
// real text in the encodings the engines are expected to handle (each with its exact bytes), the
// names the engines end up with, their construction failures, and use from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo::textconv_testing {

struct TextSample {
  const char* encoding;
  int32_t code_page;
  std::u16string_view text;
  std::string_view bytes;
};

// Chinese, Japanese, accented Latin and Cyrillic, and U+20000 (outside the BMP, a surrogate pair).
inline constexpr TextSample kTextSamples[] = {
    {"UTF-8", 65001, u"中文 日本語 café Привет 𠀀",
     "\xE4\xB8\xAD\xE6\x96\x87\x20\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\x20\x63\x61\x66\xC3\xA9"
     "\x20\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x20\xF0\xA0\x80\x80"},
    {"GBK", 936, u"中文 ひらがな café Привет",
     "\xD6\xD0\xCE\xC4\x20\xA4\xD2\xA4\xE9\xA4\xAC\xA4\xCA\x20\x63\x61\x66\xA8\xA6\x20\xA7\xB1"
     "\xA7\xE2\xA7\xDA\xA7\xD3\xA7\xD6\xA7\xE4"},
    {"GB18030", 54936, u"中文 ひらがな café Привет 𠀀",
     "\xD6\xD0\xCE\xC4\x20\xA4\xD2\xA4\xE9\xA4\xAC\xA4\xCA\x20\x63\x61\x66\xA8\xA6\x20\xA7\xB1"
     "\xA7\xE2\xA7\xDA\xA7\xD3\xA7\xD6\xA7\xE4\x20\x95\x32\x82\x36"},
    {"Shift_JIS", 932, u"日本語 カタカナ Привет",
     "\x93\xFA\x96\x7B\x8C\xEA\x20\x83\x4A\x83\x5E\x83\x4A\x83\x69\x20\x84\x50\x84\x82\x84\x79"
     "\x84\x72\x84\x75\x84\x84"},
    {"CP1252", 1252, u"café naïve Ærø – “€”",
     "\x63\x61\x66\xE9\x20\x6E\x61\xEF\x76\x65\x20\xC6\x72\xF8\x20\x96\x20\x93\x80\x94"},
    {"KOI8-R", 20866, u"Привет, мир! Ёлка",
     "\xF0\xD2\xC9\xD7\xC5\xD4\x2C\x20\xCD\xC9\xD2\x21\x20\xB3\xCC\xCB\xC1"},
};

template <class Buffer>
Buffer Repeated(typename Buffer::view_type text, int times) {
  Buffer all;
  for (int i = 0; i < times; ++i) all.append(text);
  return all;
}

// Both directions with engines made from the sample's name and from its code page, and with a
// clone of each: the conversion is appended after what the output already holds, and a text long
// enough to take many passes of an engine's internal window converts as its copies do.
template <class Engine>
void ExpectRoundTrips() {
  for (const TextSample& sample : kTextSamples) {
    SCOPED_TRACE(sample.encoding);
    std::unique_ptr<TTextConv> engines[4];
    engines[0] = std::make_unique<Engine>(buffer(sample.encoding));
    engines[1] = std::make_unique<Engine>(sample.code_page);
    engines[2] = engines[0]->Clone();
    engines[3] = engines[1]->Clone();
    for (const auto& engine : engines) {
      wbuffer wide(u">");
      engine->AppendMBtoWC(wide, buffer(sample.bytes));
      EXPECT_EQ(wide.sv().substr(0, 1), u">");
      EXPECT_EQ(wide.sv().substr(1), sample.text);
      buffer narrow(">");
      engine->AppendWCtoMB(narrow, wbuffer(sample.text));
      EXPECT_EQ(narrow.sv().substr(0, 1), ">");
      EXPECT_EQ(narrow.sv().substr(1), sample.bytes);

      const buffer long_bytes = Repeated<buffer>(sample.bytes, 97);
      const wbuffer long_text = Repeated<wbuffer>(sample.text, 97);
      wide.clear();
      engine->AppendMBtoWC(wide, long_bytes);
      EXPECT_TRUE(wide == long_text);
      narrow.clear();
      engine->AppendWCtoMB(narrow, long_text);
      EXPECT_TRUE(narrow == long_bytes);
    }
  }
}

// How an engine is made: from the name, or when that is null from the code page.
struct EngineSource {
  const char* from_name;
  int32_t code_page;

  std::string Trace() const {
    return from_name != nullptr ? from_name : std::to_string(code_page);
  }
  template <class Engine>
  std::unique_ptr<Engine> Make() const {
    return from_name != nullptr ? std::make_unique<Engine>(buffer(from_name))
                                : std::make_unique<Engine>(code_page);
  }
};

// The name an engine opened, which its clone keeps and which an engine of another encoding opens
// too when it makes one the same way (CreateByEnc, CreateByCP).
struct OpenedName {
  EngineSource source;
  const char* opened;
};

template <class Engine>
void ExpectOpenedNames(const std::vector<OpenedName>& cases) {
  const Engine other(65001);
  for (const OpenedName& c : cases) {
    SCOPED_TRACE(c.source.Trace());
    const std::unique_ptr<Engine> engine = c.source.Make<Engine>();
    EXPECT_EQ(engine->Encoding().sv(), c.opened);
    const std::unique_ptr<TTextConv> made[] = {
        engine->Clone(), c.source.from_name != nullptr ? other.CreateByEnc(buffer(c.source.from_name))
                                                       : other.CreateByCP(c.source.code_page)};
    for (const auto& copy : made) {
      const auto* copy_engine = dynamic_cast<const Engine*>(copy.get());
      ASSERT_NE(copy_engine, nullptr);
      EXPECT_EQ(copy_engine->Encoding().sv(), c.opened);
    }
  }
}

// The failure of making an engine: the engine's own exception class (Exp) or, when own_class is
// false, another tconvExp.
struct ConstructionFailure {
  EngineSource source;
  bool own_class;
  int32_t code;
  std::u16string_view text;
};

template <class Engine, class Exp>
void ExpectConstructionFailures(const std::vector<ConstructionFailure>& cases) {
  for (const ConstructionFailure& c : cases) {
    SCOPED_TRACE(c.source.Trace());
    try {
      c.source.Make<Engine>();
      ADD_FAILURE() << "no failure";
    } catch (const tconvExp& e) {
      EXPECT_EQ(dynamic_cast<const Exp*>(&e) != nullptr, c.own_class);
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Description().sv(), c.text);
    }
  }
}

// Engines made and dropped on several threads at once share the one loaded library; one engine
// used by several threads at once converts each call whole.
template <class Engine>
void ExpectThreadsMakeEnginesAndShareOne() {
  const TextSample& sample = kTextSamples[2];
  Engine shared{buffer(sample.encoding)};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Engine own(sample.code_page);
        TTextConv& engine = t % 2 == 0 ? own : static_cast<TTextConv&>(shared);
        wbuffer wide;
        engine.AppendMBtoWC(wide, buffer(sample.bytes));
        buffer narrow;
        engine.AppendWCtoMB(narrow, wide);
        if (wide.sv() != sample.text || narrow.sv() != sample.bytes) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace Ruvo::textconv_testing
