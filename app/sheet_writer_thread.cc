#include "app/sheet_writer_thread.h"

#include <utility>

#include "app/conversion.h"
#include "miniexcel/biff_records.h"
#include "ruvo/csv/csv_parser.h"
#include "ruvo/port/file.h"

namespace Tabvert {

// Cell text is put a word at a time, past the end of short fields and into the room after it.
static_assert(Ruvo::CCsvRows::kReadableAfter >= CellTranscoder::kReadableAfter);
static_assert(miniexcel::excelSheetWriter::kLabelTextRoom >= miniexcel::kMaxLabelBytes + 16);

SheetWriterThread::SheetWriterThread(std::FILE* stream, std::optional<TextPlan> plan)
    : TThread(Ruvo::THREAD_PRIORITY_NORMAL, 0),
      // A row of more fields than a sheet's columns is refused.
      queue_(kBatchBytes + Ruvo::CCsvParser::kRowLengthLimit + 1, kBatchFields + kMaxColumns),
      stream_(stream),
      plan_(std::move(plan)) {
  guessed_ = !plan_;
  try {
    Resume();
  } catch (...) {
    if (stream_ != nullptr) std::fclose(stream_);
    throw;
  }
}

SheetWriterThread::~SheetWriterThread() {
  // The body uses this class's members: it must have ended before they go.
  if (!finished_) {
    try {
      Finish(false);
    } catch (...) {
      // Unwinding already, or a failure of the thread nobody asks for any more.
    }
  }
}

void SheetWriterThread::Finish(bool complete) {
  finished_ = true;
  RowBatch* held = queue_.Held();
  RowBatch& end = held != nullptr ? *held : queue_.Take();
  end.last = true;
  end.abandon = !complete;
  queue_.Send();
  Wait();
  if (failure_) std::rethrow_exception(failure_);
}

int32_t SheetWriterThread::Run() {
  // Held while the thread writes, so that each write of the sheet need not set one up.
  const Ruvo::port::WriteFailureGuard guard;
  for (bool last = false; !last;) {
    const RowBatch& batch = queue_.Receive();
    last = batch.last;
    if (writing_.load(std::memory_order_relaxed)) {
      bool more = false;
      try {
        more = Write(batch);
      } catch (...) {
        failure_ = std::current_exception();
      }
      if (!more) writing_.store(false, std::memory_order_relaxed);
    }
    queue_.Return();
  }
  // The stream is closed whatever happened; what was not written yet is dropped.
  if (writer_) {
    error_number_ = writer_->ErrorNumber();
    writer_.reset();
  } else if (stream_ != nullptr) {
    std::fclose(std::exchange(stream_, nullptr));
  }
  return 0;
}

bool SheetWriterThread::Write(const RowBatch& batch) {
  if (!writer_) {
    if (!plan_) plan_ = TextPlan::For(batch.facts, batch.characters);
    writer_.emplace(std::exchange(stream_, nullptr), miniexcel::excelFormatRecords::kDefault,
                    plan_->CodePage());
    // Bytes kept as UTF-8 because no code page holds the characters: nor does one hold more.
    checks_utf8_ = guessed_ && plan_->utf8 && batch.facts.valid;
    if (checks_utf8_ || (guessed_ && plan_->transcoder)) {
      looks_at_text_.store(true, std::memory_order_relaxed);
    }
  }
  CellTranscoder* const taking = guessed_ && plan_->transcoder ? &*plan_->transcoder : nullptr;
  const Ruvo::CCsvRows& rows = batch.rows;
  miniexcel::excelValueAttributes where;
  // Each field's cell text goes straight into its record, record after record.
  miniexcel::excelSheetWriter::LabelRun run = writer_->BeginLabelRun();
  if (run.next == nullptr) return false;
  for (size_t r = 0; r < rows.RowCount(); ++r) {
    where.row = static_cast<int32_t>(batch.first_row + r);
    where.column = 0;
    for (size_t f = rows.RowBegin(r); f != rows.RowEnd(r); ++f, ++where.column) {
      if (run.next > run.limit) {
        if (!writer_->EndLabelRun(run.next)) return false;
        run = writer_->BeginLabelRun();
      }
      char* const text = reinterpret_cast<char*>(run.next + miniexcel::kLABELHeadSize);
      size_t n;
      bool fits = true;
      if (taking != nullptr) {
        n = taking->PutTakingPadded(rows.Field(f), text, miniexcel::kMaxLabelBytes, fits);
      } else if (checks_utf8_) {
        n = plan_->PutCheckedCellTextPadded(rows.Field(f), text, miniexcel::kMaxLabelBytes, fits);
      } else {
        n = plan_->PutCellTextPadded(rows.Field(f), text, miniexcel::kMaxLabelBytes);
      }
      if (!fits) {
        misfit_ = true;
        writer_->EndLabelRun(run.next);
        return false;
      }
      miniexcel::EncodeLABELHead(run.next, where, n);
      run.next += miniexcel::kLABELHeadSize + n;
    }
  }
  if (!writer_->EndLabelRun(run.next)) return false;
  if (!batch.last) return true;
  if (!batch.abandon) complete_ = writer_->Finish();
  return false;
}

}  // namespace Tabvert
