#include "app/row_batch_queue.h"

#include "ruvo/sys/spin_pause.h"
#include "ruvo/sys/sys_info.h"

namespace Tabvert {
namespace {

// Waits a moment for count to come above zero without sleeping: the other thread mostly gives a
// batch within a fraction of the time it takes to fill or write one, and a thread woken from
// sleep costs the one that wakes it a call into the system. Not on a single processor, where the
// other thread cannot run meanwhile.
void AwaitBriefly(const std::atomic<int32_t>& count) {
  constexpr int kSpins = 4000;
  if (!Ruvo::IsMultiprocessor()) return;
  for (int k = 0; k < kSpins && count.load(std::memory_order_relaxed) <= 0; ++k) {
    Ruvo::SpinPause();
  }
}

}  // namespace

RowBatchQueue::RowBatchQueue(size_t bytes, size_t fields) : batches_(new RowBatch[kBatches]) {
  for (int32_t i = 0; i < kBatches; ++i) batches_[i].rows.Reserve(bytes, fields);
  free_.__Init(kBatches, kBatches);
  sent_.__Init(0, kBatches);
}

RowBatch& RowBatchQueue::Take() {
  if (!taken_) {
    AwaitBriefly(free_count_);
    free_.P();
    free_count_.fetch_sub(1, std::memory_order_relaxed);
  }
  taken_ = true;
  RowBatch& batch = batches_[next_taken_];
  batch.rows.Clear();
  batch.characters.clear();
  batch.last = false;
  batch.abandon = false;
  return batch;
}

RowBatch* RowBatchQueue::Held() { return taken_ ? &batches_[next_taken_] : nullptr; }

void RowBatchQueue::Send() {
  taken_ = false;
  next_taken_ = (next_taken_ + 1) % kBatches;
  sent_count_.fetch_add(1, std::memory_order_relaxed);
  sent_.V();
}

RowBatch& RowBatchQueue::Receive() {
  AwaitBriefly(sent_count_);
  sent_.P();
  sent_count_.fetch_sub(1, std::memory_order_relaxed);
  return batches_[next_received_];
}

void RowBatchQueue::Return() {
  next_received_ = (next_received_ + 1) % kBatches;
  free_count_.fetch_add(1, std::memory_order_relaxed);
  free_.V();
}

}  // namespace Tabvert
