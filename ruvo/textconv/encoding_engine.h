// `IMPL::TEncodingEngine`, what the engines bound to one encoding name have in common (the
// libiconv and ICU engines): the name they opened, the lock that serialises their conversions,
// and the three ways of making another engine of the same kind. Engine derives from it and is
// constructible from an encoding name and from a code page.
#pragma once

#include <cstdint>
#include <memory>

#include "ruvo/core/buffer.h"
#include "ruvo/sys/rec_mutex.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo::IMPL {

template <class Engine>
class TEncodingEngine : public TTextConv {
 public:
  std::unique_ptr<TTextConv> CreateByEnc(const buffer& encoding) const override {
    return std::make_unique<Engine>(encoding);
  }
  std::unique_ptr<TTextConv> CreateByCP(int32_t code_page) const override {
    return std::make_unique<Engine>(code_page);
  }
  // A new engine constructed from the name this one opened.
  std::unique_ptr<TTextConv> Clone() const override { return std::make_unique<Engine>(encoding_); }

  // The name the engine opened; it never changes after construction.
  const buffer& Encoding() const noexcept { return encoding_; }

 protected:
  buffer encoding_;
  // The library's conversion state lives in the engine, so one conversion at a time.
  CRecMutex lock_;
};

}  // namespace Ruvo::IMPL
