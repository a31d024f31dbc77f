#include "app/row_batch_queue.h"

namespace Tabvert {

RowBatchQueue::RowBatchQueue(size_t bytes, size_t fields) : batches_(new RowBatch[kBatches]) {
  for (int32_t i = 0; i < kBatches; ++i) batches_[i].rows.Reserve(bytes, fields);
  free_.__Init(kBatches, kBatches);
  sent_.__Init(0, kBatches);
}

RowBatch& RowBatchQueue::Take() {
  if (!taken_) free_.P();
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
  sent_.V();
}

RowBatch& RowBatchQueue::Receive() {
  sent_.P();
  return batches_[next_received_];
}

void RowBatchQueue::Return() {
  next_received_ = (next_received_ + 1) % kBatches;
  free_.V();
}

}  // namespace Tabvert
