// The thread that writes a CSV file's sheet while the converter reads and parses the file, so
// that a conversion keeps two cores busy: parsing on the converter's thread; cell text, records
// and the system's writes on this one. It receives the rows in batches (RowBatchQueue) and writes
// one LABEL per field, its text as the file's text plan says, into the output stream.
//
// The plan is given, or made from what the first batch says of the bytes read before it, when
// the converter guesses it before the whole file is read. The characters each later batch brings
// must then be ones the guessed plan's code page holds (a guessed transcoder finds them in the
// rows itself): at the first one that is not, the plan does not fit the file, and the thread
// stops writing (Misfit).
//
// The library's thread class (ruvo/sys/thread.h) runs the body: it gives the thread an alternate
// stack for crash reports and frees the thread's text-conversion engines when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "app/row_batch_queue.h"
#include "app/text_plan.h"
#include "miniexcel/sheet_writer.h"
#include "ruvo/sys/thread.h"

namespace Tabvert {

class SheetWriterThread final : public Ruvo::TThread {
 public:
  // A batch is sent once it holds this many bytes of fields, or this many fields (a file of
  // empty fields has no bytes to count, yet each field takes room): enough that handing it over
  // costs nothing beside writing it, little beside the file. It may then hold one row more, of
  // at most the row length limit.
  static constexpr size_t kBatchBytes = 96 * 1024;
  static constexpr size_t kBatchFields = 16 * 1024;
  static bool Full(const Ruvo::CCsvRows& rows) {
    return rows.ByteCount() >= kBatchBytes || rows.FieldCount() >= kBatchFields;
  }

  // Starts the thread, which owns stream from here on (as excelSheetWriter does). Without a plan,
  // the first batch's facts and characters make it.
  SheetWriterThread(std::FILE* stream, std::optional<TextPlan> plan);
  // Abandons the sheet unless Finish was called, and waits for the thread.
  ~SheetWriterThread() override;

  // The reader's side: a free batch to fill (waiting while the writer is behind), then sent.
  RowBatch& Batch() { return queue_.Take(); }
  void Send() { queue_.Send(); }
  // False once nothing more will be written (a write failed, the plan does not fit, or the
  // thread failed): the reader may stop sending rows.
  bool Writing() const { return writing_.load(std::memory_order_relaxed); }
  // True once the thread has guessed a plan for valid UTF-8 text: from the second batch on it
  // looks at the rows' text itself (a transcoder finds their characters, CellTranscoder::
  // PutTaking; bytes kept are checked to be UTF-8), and tells when it does not fit, so that the
  // reader need not look at the bytes any more.
  bool LooksAtText() const { return looks_at_text_.load(std::memory_order_relaxed); }

  // Sends the end and waits for the thread. complete: the sheet is finished and closed.
  // Otherwise the rows of a batch being filled are written still (as they would have been had
  // the reader not stopped) and then the stream is closed, what was not written yet dropped. A
  // failure of the thread itself (out of memory) is thrown here.
  void Finish(bool complete);

  // After Finish: the sheet was completed without a failure.
  bool Complete() const { return complete_; }
  // After Finish: the C library's error number of the first failed write or close, or 0.
  int ErrorNumber() const { return error_number_; }
  // After Finish: a guessed plan did not fit the file.
  bool Misfit() const { return misfit_; }

 protected:
  int32_t Run() override;

 private:
  // One batch, or the end: returns false once nothing more is to be written.
  bool Write(const RowBatch& batch);

  RowBatchQueue queue_;
  std::FILE* stream_;
  std::optional<TextPlan> plan_;
  bool guessed_ = false;      // the plan is made from the first batch
  bool checks_utf8_ = false;  // a guessed plan keeps valid UTF-8 as it is: it must stay valid
  std::optional<miniexcel::excelSheetWriter> writer_;
  std::atomic<bool> writing_{true};
  std::atomic<bool> looks_at_text_{false};
  bool finished_ = false;
  // Written by the thread, read after it has ended.
  bool complete_ = false;
  int error_number_ = 0;
  bool misfit_ = false;
  std::exception_ptr failure_;
};

}  // namespace Tabvert
