// The rows of a CSV file on their way from the thread that reads and parses the file to the
// thread that writes the sheet: batches of rows in a fixed ring, so that the reader runs ahead
// of the writer by a few batches at most and a conversion's memory stays the same whatever the
// size of the file.
//
// One thread takes free batches, fills them and sends them; one other thread receives them in
// that order and returns each when done with it. Waiting is on the library's semaphores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/utf8_text.h"
#include "ruvo/csv/csv_rows.h"
#include "ruvo/sys/semaphore.h"

namespace Tabvert {

struct RowBatch {
  Ruvo::CCsvRows rows;
  uint32_t first_row = 0;  // the sheet row of the first of rows
  // Characters beyond ASCII (UTF-8) first seen in the input since the batch before: with the
  // first batch, all seen so far.
  std::string characters;
  TextFacts facts;       // of the bytes read when the batch was sent
  bool last = false;     // nothing follows
  bool abandon = false;  // with last: the sheet is given up
};

class RowBatchQueue {
 public:
  static constexpr int32_t kBatches = 4;

  // Each batch has room for bytes of fields, and for fields fields, from the start.
  RowBatchQueue(size_t bytes, size_t fields);
  RowBatchQueue(const RowBatchQueue&) = delete;
  RowBatchQueue& operator=(const RowBatchQueue&) = delete;

  // The reader's side: a free batch, emptied (waits while every batch is on its way or being
  // written), then sent once filled.
  RowBatch& Take();
  void Send();
  // The batch taken and not sent yet, as it is; null when there is none.
  RowBatch* Held();

  // The writer's side: the next batch sent (waits while none is), returned when written.
  RowBatch& Receive();
  void Return();

 private:
  std::unique_ptr<RowBatch[]> batches_;
  Ruvo::CSem free_;  // batches the reader may take
  Ruvo::CSem sent_;  // batches the writer may receive
  // The semaphores' counts as far as each thread has seen them change, for a thread that looks
  // a moment before it waits. Only a hint: the semaphores decide.
  std::atomic<int32_t> free_count_{kBatches};
  std::atomic<int32_t> sent_count_{0};
  int32_t next_taken_ = 0;     // the reader's alone
  bool taken_ = false;         // the reader's alone
  int32_t next_received_ = 0;  // the writer's alone
};

}  // namespace Tabvert
