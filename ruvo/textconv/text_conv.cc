/*
 * Gives the base engine, whose factories ignore the requested encoding or code page and return
 * another plain engine, and the counted handle that lets several owners share one engine. Handles
 * to one engine point to the same heap counter, and the one that brings it to zero deletes both.
 */
#include "ruvo/textconv/text_conv.h"

#include <utility>

namespace Ruvo {

std::unique_ptr<TTextConv> TTextConv::CreateByEnc(const buffer&) const {
  return std::make_unique<TTextConv>();
}

std::unique_ptr<TTextConv> TTextConv::CreateByCP(int32_t) const {
  return std::make_unique<TTextConv>();
}

std::unique_ptr<TTextConv> TTextConv::Clone() const { return std::make_unique<TTextConv>(); }

void TTextConv::AppendMBtoWC(wbuffer& out, const buffer& in) { append_widened(out, in); }

void TTextConv::AppendWCtoMB(buffer& out, const wbuffer& in) { append_narrowed(out, in); }

TTextConvPtr::TTextConvPtr(std::unique_ptr<TTextConv> engine) {
  if (!engine) return;
  // Allocated before release(): if new throws, the unique_ptr still owns the engine and frees it.
  count_ = new std::atomic<int32_t>(1);
  engine_ = engine.release();
}

TTextConvPtr::TTextConvPtr(const TTextConvPtr& other) noexcept
    : engine_(other.engine_), count_(other.count_) {
  if (count_) count_->fetch_add(1, std::memory_order_relaxed);
}

TTextConvPtr::TTextConvPtr(TTextConvPtr&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)),
      count_(std::exchange(other.count_, nullptr)) {}

TTextConvPtr& TTextConvPtr::operator=(const TTextConvPtr& other) {
  if (other.engine_ == engine_) return *this;
  TTextConvPtr copy(other);
  std::swap(engine_, copy.engine_);
  std::swap(count_, copy.count_);
  return *this;  // the copy lets go of what this handle held
}

TTextConvPtr& TTextConvPtr::operator=(TTextConvPtr&& other) {
  // Covers self-move too; a different handle to the same engine keeps its share.
  if (other.engine_ == engine_) return *this;
  TTextConvPtr taken(std::move(other));
  std::swap(engine_, taken.engine_);
  std::swap(count_, taken.count_);
  return *this;
}

void TTextConvPtr::reset() {
  // Emptied first, so a second reset finds a null count and does nothing.
  TTextConv* const engine = std::exchange(engine_, nullptr);
  std::atomic<int32_t>* const count = std::exchange(count_, nullptr);
  // fetch_sub returns the earlier value: with two holders the first sees 2 and leaves, the last
  // sees 1 and deletes. acq_rel makes the other holders' earlier writes visible before the
  // deletion.
  if (count == nullptr || count->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete count;
  delete engine;
}

}  // namespace Ruvo
