#include "app/conversion.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define XXH_STATIC_LINKING_ONLY  // the hash state lives inside the source
#include <xxhash.h>
#if !defined(XXH_INLINE_ALL) && (defined(__x86_64__) || defined(__i386__)) && \
    __has_include(<xxh_x86dispatch.h>)
// The shared library's hashing with the widest vector instructions the processor has: the same
// sums, in a fraction of the time.
#include <xxh_x86dispatch.h>
#endif

#include "app/separator_sniffer.h"
#include "app/sheet_writer_thread.h"
#include "app/text_plan.h"
#include "app/utf16_decoder.h"
#include "app/utf8_text.h"
#include "miniexcel/sheet_writer.h"
#include "ruvo/csv/csv_parser.h"
#include "ruvo/io/dir.h"
#include "ruvo/io/safe_save.h"
#include "ruvo/io/seekable_source.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/error.h"
#include "ruvo/port/file.h"
#include "ruvo/port/file_name.h"
#include "ruvo/port/process.h"
#include "ruvo/sys/process.h"

namespace Tabvert {

using Ruvo::buffer;
using Ruvo::byExp;
using Ruvo::wbuffer;

namespace {

[[noreturn]] void ThrowCannotOpenOutput(const wbuffer& output) {
  wbuffer text(u"无法打开结果文件：");
  text.append(output);
  throw byExp(-1, text);
}

// first_line names what failed with output; the system's number and text for error follow it.
[[noreturn]] void ThrowOutputError(const char16_t* first_line, const wbuffer& output,
                                   uint32_t error_number) {
  wbuffer text(first_line);
  text.append(output);
  text.append(u"\n");
  Ruvo::AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error_number);
  throw byExp(-1, text);
}

[[noreturn]] void ThrowCannotOpenOutput(const wbuffer& output, uint32_t error_number) {
  ThrowOutputError(u"无法打开结果文件：", output, error_number);
}

[[noreturn]] void ThrowCannotWriteOutput(const wbuffer& output, uint32_t error_number) {
  ThrowOutputError(u"无法写入结果文件：", output, error_number);
}

// A file that another program holds open so that it can be neither read nor replaced: the user is
// told to close it, and what holds it, where the system can tell.
[[noreturn]] void ThrowHeld(const char16_t* first_line, const char16_t* held_line,
                            const wbuffer& path, uint32_t error_number) {
  wbuffer text(first_line);
  text.append(path);
  text.append(u"\n  ");
  text.append(held_line);
  text.append(u"\n");
  for (const std::u16string& program : Ruvo::port::ProgramsHoldingFile(path.sv())) {
    text.append(u"  占用程序：");
    text.append(std::u16string_view(program));
    text.append(u"\n");
  }
  Ruvo::AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error_number);
  throw byExp(-1, text);
}

[[noreturn]] void ThrowOutputHeld(const wbuffer& output, uint32_t error_number) {
  ThrowHeld(u"无法写入结果文件：", u"结果文件正被其他程序打开，请关闭后再试", output, error_number);
}

[[noreturn]] void ThrowInputHeld(const wbuffer& input, uint32_t error_number) {
  ThrowHeld(u"无法读取输入文件：", u"输入文件正被其他程序打开，请关闭后再试", input, error_number);
}

[[noreturn]] void ThrowTooManyRows() {
  wbuffer text(u"行数超出 .xls 工作表的上限（");
  text.append_number(kMaxRows);
  text.append(u" 行）");
  throw byExp(-1, text);
}

[[noreturn]] void ThrowTooManyColumns(uint32_t row_index) {
  wbuffer text(u"列数超出 .xls 工作表的上限（");
  text.append_number(kMaxColumns);
  text.append(u" 列）：第 ");
  text.append_number(row_index + 1);
  text.append(u" 行");
  throw byExp(-1, text);
}

// GetNextRow, with the row and its line added to a CSV error: in a file of many thousand rows
// the parser's own text does not say where it is.
bool NextRow(Ruvo::CCsvParser& parser, Ruvo::CCsvRows& rows) {
  try {
    return parser.GetNextRow(rows);
  } catch (const Ruvo::csvExp& e) {
    wbuffer text = e.Description();
    text.append(u"\n  row  = ");
    text.append_number(uint64_t{parser.GetRowsDelivered()} + 1);
    text.append(u"\n  line = ");
    text.append_number(parser.GetRowLine());
    throw Ruvo::csvExp(e.Code(), text);
  }
}

const char16_t* KindName(Ruvo::port::FileKind kind) {
  switch (kind) {
    case Ruvo::port::FileKind::kPipe:
      return u"管道";
    case Ruvo::port::FileKind::kSocket:
      return u"套接字";
    case Ruvo::port::FileKind::kCharacterDevice:
      return u"字符设备";
    case Ruvo::port::FileKind::kBlockDevice:
      return u"块设备";
    default:
      return u"特殊文件";
  }
}

void AppendNotRegular(wbuffer& text, Ruvo::port::FileKind kind) {
  text.append(u"不是普通文件（");
  text.append(KindName(kind));
  text.append(u"）");
}

[[noreturn]] void ThrowNotRegular(Ruvo::port::FileKind kind) {
  wbuffer text;
  AppendNotRegular(text, kind);
  throw byExp(-1, text);
}

// An output that is a pipe, socket or device is refused as an input would be: writing into it
// could wait forever or reach a device, and replacing it would destroy it.
[[noreturn]] void ThrowOutputNotRegular(const wbuffer& output, Ruvo::port::FileKind kind) {
  wbuffer text(u"无法打开结果文件：");
  text.append(output);
  text.append(u"\n");
  AppendNotRegular(text, kind);
  throw byExp(-1, text);
}

// How the input is opened: for reading, sharing it only with other readers, so that nobody writes
// it meanwhile.
constexpr uint32_t kInputAccess = Ruvo::port::kFileAccessRead;
constexpr uint32_t kInputShare = Ruvo::port::kFileShareRead;
constexpr uint32_t kInputFlags = Ruvo::port::kFileFlagSequentialScan;

// Why the input could not be opened, asked of the system once more: the library's file says it
// only in its text.
uint32_t InputOpenError(const wbuffer& input) {
  wbuffer full = input;
  try {
    Ruvo::CDir::ConvToFullPath(full);
  } catch (const Ruvo::dirExp&) {
    return 0;
  }
  Ruvo::port::FileHandle handle;
  const uint32_t error =
      Ruvo::port::FileOpen(full.sv(), kInputAccess, Ruvo::port::kFileOpenExisting, kInputShare,
                           Ruvo::port::kFileAttributeNormal, kInputFlags, handle);
  Ruvo::port::FileClose(handle);
  return error;
}

// Opens the input for reading and tells what it is. Only a regular file is read: a pipe could
// keep a read waiting forever and a device never ends, so anything else is refused before a byte
// is read (the open itself never waits). A directory already fails to open, and so does a file
// that another program writes or keeps from being read.
Ruvo::CSysFile OpenInput(const wbuffer& input, Ruvo::port::FileInfo& info) {
  Ruvo::CSysFile file;
  try {
    file.Open(input, kInputAccess, Ruvo::port::kFileOpenExisting, kInputShare,
              Ruvo::port::kFileAttributeNormal, kInputFlags);
  } catch (const Ruvo::sysfileExp&) {
    if (const uint32_t error = InputOpenError(input); error == Ruvo::port::kErrorInUse) {
      ThrowInputHeld(input, error);
    }
    // A socket cannot be opened at all; saying what it is tells more than the system's reason.
    Ruvo::port::FileInfo named;
    if (Ruvo::port::FileInfoAt(input.sv(), named) == 0 &&
        named.kind != Ruvo::port::FileKind::kRegular &&
        named.kind != Ruvo::port::FileKind::kDirectory) {
      ThrowNotRegular(named.kind);
    }
    throw;
  }
  if (const uint32_t error = Ruvo::port::FileInfoOf(file.GetHandle(), info)) {
    wbuffer text(u"无法读取文件信息\n");
    Ruvo::AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error);
    throw byExp(-1, text);
  }
  if (info.kind != Ruvo::port::FileKind::kRegular) ThrowNotRegular(info.kind);
  return file;
}

// The converter's reader of its input. A UTF-8 file is converted by a text plan guessed from the
// bytes read before its first rows are written (TextPlan, SheetWriterThread); when the rest of
// the file does not fit that plan, the file is read once more and converted by the plan that the
// whole of it makes. A file that changed in between would be converted by a plan made for other
// bytes (one that lost its byte-order mark would lose its first three bytes), so the bytes of
// the first read are summed up (their number and a hash), and a second read must give the same.
// A file whose size does not tell its bytes (the kernel makes up /proc files as they are read) is
// read a second time to be sure of them.
//
// What the parser is given is the file's text: its bytes, or for a UTF-16 file the UTF-8 they
// decode to, a block at a time (Utf16Decoder), byte-order mark included. The plan, the head and
// the skip of a later read are of that text; the sums, the size and the end are of the file's own
// bytes.
class CInputSource final : public Ruvo::TDataSource {
 public:
  // A file read once (raw cells need no plan) is merely passed through. Each read tells
  // options.progress and looks at options.stop.
  CInputSource(std::shared_ptr<Ruvo::TSeekableSource> file, int64_t size, bool planned,
               const ConvertOptions& options)
      : file_(std::move(file)), planned_(planned), size_(size), options_(options) {
    XXH3_64bits_reset(&first_.hash);
    XXH3_64bits_reset(&second_.hash);
  }

  bool IsValid() const override { return file_->IsValid(); }
  bool IsEOF() override { return head_at_ == head_.size() && TextEnded(); }
  uint32_t Read(void* destination, uint32_t count) override {
    if (head_at_ != head_.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, head_.size() - head_at_));
      std::memcpy(destination, head_.data() + head_at_, n);
      head_at_ += n;
      return n;
    }
    return ReadFile(destination, count);
  }

  // The first read's start, up to count bytes of its text: learns whether the file is UTF-16,
  // and whether its text starts with the byte-order mark, which the parser is then not given
  // (raw cells keep it).
  void ReadHead(uint32_t count) {
    head_.resize(count);
    size_t got = 0;
    // The file's first bytes, as many as a UTF-16 file's are decoded at once.
    const uint32_t first = std::min(count, kRestBlockSize);
    while (got < 2) {
      const uint32_t n = ReadBytes(head_.data() + got, static_cast<uint32_t>(first - got));
      if (n == 0) break;
      got += n;
    }
    if (const std::optional<Utf16Order> order = Utf16OrderOf(std::string_view(head_.data(), got))) {
      order_ = order;
      StartDecoding();
      Decode(head_.data(), static_cast<uint32_t>(got));
      got = 0;
    } else {
      ScanText(head_.data(), static_cast<uint32_t>(got));
    }
    // As much as count takes: the separator is told from it.
    while (got < count) {
      const uint32_t n = ReadFile(head_.data() + got, static_cast<uint32_t>(count - got));
      if (n == 0) break;
      got += n;
    }
    head_.resize(got);
    head_at_ = scan_.HasBom() ? kUtf8Bom.size() : 0;
    head_whole_ = TextEnded();
  }
  // The text of the head that the parser is given, and whether it is all of the file's.
  std::string_view Head() const { return std::string_view(head_).substr(head_at_); }
  bool HeadIsWhole() const { return head_whole_; }
  // What the first read has learned so far.
  const Utf8Scan& Scan() const { return scan_; }
  // The rest of the first read is not looked at (the writing thread looks at the rows' text):
  // Scan keeps what it has learned, and no longer holds all the file's characters.
  void StopScanning() { scanning_ = false; }
  bool ScannedAll() const { return scanning_; }
  // Reads on to the end.
  void ReadToEnd() {
    head_at_ = head_.size();
    const std::unique_ptr<char[]> block(new char[kRestBlockSize]);
    while (ReadFile(block.get(), kRestBlockSize) != 0) {
    }
  }
  // The first read gave as many bytes as the file's size said.
  bool SizeTold(const Ruvo::port::FileInfo& info) const {
    return info.size >= 0 && first_.bytes == static_cast<uint64_t>(info.size);
  }

  // Ends the first read, which must have read the whole file, or the last later read, and starts
  // another at the beginning, with the first skip bytes of text read past; with rescan, Scan
  // learns anew from its text. Every later read must give the bytes of the first.
  void StartSecondRead(uint32_t skip, bool rescan = false) {
    if (second_read_) agree_ = agree_ && LaterReadAgrees();
    second_ = Summed();
    XXH3_64bits_reset(&second_.hash);
    rescanning_ = rescan;
    if (rescan) {
      scan_ = Utf8Scan();
      scanning_ = true;
    }
    second_read_ = true;
    head_.clear();
    head_at_ = 0;
    file_->SeekFromBegin(0);
    position_ = 0;
    at_end_ = false;
    if (order_) StartDecoding();
    ++pass_;
    if (options_.progress) TellProgress();
    char bytes[16];
    while (skip != 0) {
      const uint32_t got = ReadFile(bytes, std::min<uint32_t>(skip, sizeof bytes));
      if (got == 0) break;
      skip -= got;
    }
  }
  // After the last read has reached the end: the file gave the same bytes throughout. Not so
  // when it gave more after the first read had found its end (it was being rewritten), nor when
  // a second read gave other bytes than the first.
  bool ReadsAgree() {
    if (grew_ || !agree_) return false;
    return !second_read_ || LaterReadAgrees();
  }

 private:
  struct Summed {
    uint64_t bytes = 0;
    XXH3_state_t hash;
  };
  // Bytes read at once where nothing is parsed, and of a UTF-16 file before they are decoded.
  static constexpr uint32_t kRestBlockSize = 1 << 16;

  bool LaterReadAgrees() {
    return second_.bytes == first_.bytes &&
           XXH3_64bits_digest(&first_.hash) == XXH3_64bits_digest(&second_.hash);
  }

  // As the file would tell it (its position not below its size), from the size it had when
  // opened, without the two system calls that asking it takes, once for each block: a file whose
  // size changes meanwhile is refused in the end anyway (InputChanged). A UTF-16 file's text ends
  // once its last bytes are decoded.
  bool TextEnded() const {
    if (order_) return decoded_at_ == decoded_size_ && decoded_all_;
    return at_end_ || (size_ > 0 && position_ >= static_cast<uint64_t>(size_));
  }

  // The file's own bytes, summed up.
  uint32_t ReadBytes(void* destination, uint32_t count) {
    if (options_.stop.stop_requested()) throw byExp(-1, wbuffer(kStoppedText));
    const uint32_t got = file_->Read(destination, count);
    position_ += got;
    at_end_ = got == 0 && count != 0;
    if (options_.progress) TellProgress();
    if (!planned_) return got;
    Summed& pass = second_read_ ? second_ : first_;
    XXH3_64bits_update(&pass.hash, destination, got);
    pass.bytes += got;
    if (!second_read_) {
      if (got == 0) {
        ended_ = true;
      } else if (ended_) {
        grew_ = true;
      }
    }
    return got;
  }

  // The file's text, scanned.
  uint32_t ReadFile(void* destination, uint32_t count) {
    const uint32_t got = order_ ? ReadDecoded(destination, count) : ReadBytes(destination, count);
    ScanText(destination, got);
    return got;
  }

  void ScanText(const void* text, uint32_t size) {
    if (!planned_ || (second_read_ && !rescanning_)) return;
    // Once the bytes are plainly not UTF-8, the rest need not be looked at.
    if (scanning_ && scan_.Valid()) {
      if (size != 0) {
        scan_.Feed(static_cast<const char*>(text), size);
      } else {
        scan_.Finish();
      }
    }
  }

  // A UTF-16 file's text from its start.
  void StartDecoding() {
    decoder_.emplace(*order_);
    if (!raw_) {
      raw_.reset(new char[kRestBlockSize]);
      decoded_.reset(new char[Utf16Decoder::MaxOutput(kRestBlockSize)]);
    }
    decoded_at_ = decoded_size_ = 0;
    decoded_all_ = false;
  }
  // size bytes of the file (at most kRestBlockSize), decoded to be read next.
  void Decode(const char* bytes, uint32_t size) {
    decoded_size_ = decoder_->Decode(bytes, size, decoded_.get());
    decoded_at_ = 0;
  }
  uint32_t ReadDecoded(void* destination, uint32_t count) {
    while (decoded_at_ == decoded_size_) {
      if (decoded_all_) {
        // Bytes after the end are a change of the file, which ReadsAgree tells.
        ReadBytes(raw_.get(), kRestBlockSize);
        return 0;
      }
      const uint32_t got = ReadBytes(raw_.get(), kRestBlockSize);
      if (got == 0) {
        decoder_->Finish();
        decoded_all_ = true;
        return 0;
      }
      Decode(raw_.get(), got);
    }
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, decoded_size_ - decoded_at_));
    std::memcpy(destination, decoded_.get() + decoded_at_, n);
    decoded_at_ += n;
    return n;
  }

  void TellProgress() const {
    options_.progress(ReadProgress{position_, std::max<int64_t>(size_, 0), pass_});
  }

  std::shared_ptr<Ruvo::TSeekableSource> file_;
  bool planned_;
  Utf8Scan scan_;
  std::string head_;  // the first read's start, given to the parser first
  size_t head_at_ = 0;
  bool head_whole_ = false;  // the head is all the text
  Summed first_, second_;
  bool second_read_ = false;
  int64_t size_;           // the file's when it was opened
  uint64_t position_ = 0;  // where the file is read
  bool at_end_ = false;    // the last read of the file found its end
  bool ended_ = false;     // the first read has found the end
  bool grew_ = false;      // and then more bytes
  bool scanning_ = true;
  bool rescanning_ = false;
  bool agree_ = true;  // every later read before the last gave the first read's bytes
  // A UTF-16 file: its order, and its bytes read and decoded a block at a time.
  std::optional<Utf16Order> order_;
  std::optional<Utf16Decoder> decoder_;
  std::unique_ptr<char[]> raw_, decoded_;
  size_t decoded_at_ = 0, decoded_size_ = 0;
  bool decoded_all_ = false;  // the decoder has had the last bytes
  uint32_t pass_ = 1;
  const ConvertOptions& options_;
};

[[noreturn]] void ThrowInputChanged() { throw byExp(-1, wbuffer(u"文件在转换期间被修改")); }

// What the system can tell of a change of the open input's data since info was taken: its size,
// or the time of its last change, differ. (Its facts may change meanwhile: a new name or new
// permissions do not make other bytes.)
bool InputChanged(const Ruvo::CSysFile& file, const Ruvo::port::FileInfo& info) {
  Ruvo::port::FileInfo now;
  if (Ruvo::port::FileInfoOf(file.GetHandle(), now) != 0) return false;  // nothing to tell by
  return now.size != info.size || now.modified != info.modified;
}

// Whether the plan that guessed_from made still fits a file of which now is known: it is UTF-8
// as it was, and valid UTF-8 stays valid (a transcoder's characters are SheetWriterThread's to
// check).
bool Fits(const TextFacts& guessed_from, const TextFacts& now) {
  return now.utf8 == guessed_from.utf8 && (now.valid || !guessed_from.valid || !guessed_from.utf8);
}

// Starts the save of output: a new sheet, replacing the old one when it is committed.
void OpenOutput(Ruvo::CSafeSave& save, const wbuffer& output, const Ruvo::port::FileInfo& read,
                const RunInputs& run) {
  // Replacing the output would destroy an input of the run, or this one when both names reach
  // one file (a link, a case-insensitive mount). Throwing abandons the save.
  auto is_input = [&](const Ruvo::port::FileInfo& file) {
    return Ruvo::port::SameFile(file, read) || run.Contains(file);
  };
  if (const uint32_t error = save.Open(output)) {
    if (const Ruvo::port::FileInfo* refused = save.Existing()) {
      ThrowOutputNotRegular(output, refused->kind);
    }
    if (error == Ruvo::port::kErrorInUse) {
      // Held by this very conversion when it is the input, which is open for reading.
      Ruvo::port::FileInfo held;
      if (Ruvo::port::FileInfoAt(output.sv(), held) == 0 && is_input(held)) {
        ThrowCannotOpenOutput(output);
      }
      ThrowOutputHeld(output, error);
    }
    ThrowCannotOpenOutput(output, error);
  }
  if (const Ruvo::port::FileInfo* existing = save.Existing();
      existing != nullptr && is_input(*existing)) {
    ThrowCannotOpenOutput(output);
  }
}

// Writes the worksheet's bytes through the safe save's stream.
std::FILE* OpenOutputStream(Ruvo::CSafeSave& save, const wbuffer& output) {
  std::FILE* stream = nullptr;
  if (const uint32_t error = save.OpenStream(stream)) ThrowCannotWriteOutput(output, error);
  return stream;
}

// Parses the rows here and writes them into stream on a SheetWriterThread, with plan, or, when
// it is empty, with a plan guessed from the bytes guessing has read before the first batch; the
// rest of the file is then read to its end. False when a guessed plan does not fit the file (the
// sheet is then incomplete). Failures as ConvertFile's; a write that failed before the rows that failed
// here is the one reported, as the rows are written in their order.
bool WriteSheet(Ruvo::CCsvParser& parser, std::FILE* stream, std::optional<TextPlan> plan,
                CInputSource* guessing, const wbuffer& output) {
  SheetWriterThread sheet(stream, std::move(plan));
  std::optional<TextFacts> guessed_from;
  size_t characters_sent = 0;
  bool fits = true;
  try {
    uint32_t r = 0;
    for (bool more = true; more && fits && sheet.Writing();) {
      RowBatch& batch = sheet.Batch();
      Ruvo::CCsvRows& rows = batch.rows;
      batch.first_row = r;
      while (!SheetWriterThread::Full(rows) && (more = NextRow(parser, rows))) {
        const size_t row = rows.RowCount() - 1;
        if (r == kMaxRows || rows.RowEnd(row) - rows.RowBegin(row) > kMaxColumns) {
          rows.RemoveLastRow();  // not written
          if (r == kMaxRows) ThrowTooManyRows();
          ThrowTooManyColumns(r);
        }
        ++r;
      }
      if (guessing != nullptr) {
        const Utf8Scan& scan = guessing->Scan();
        batch.facts = scan.Facts();
        batch.characters.assign(scan.Characters(), characters_sent);
        characters_sent = scan.Characters().size();
        if (!guessed_from) guessed_from = batch.facts;
        fits = Fits(*guessed_from, batch.facts);
        if (guessing->ScannedAll() && sheet.LooksAtText()) guessing->StopScanning();
      }
      if (fits) sheet.Send();
    }
  } catch (...) {
    sheet.Finish(false);
    if (sheet.ErrorNumber() != 0) {
      ThrowCannotWriteOutput(output, Ruvo::port::ErrorNumberOfCLibrary(sheet.ErrorNumber()));
    }
    throw;
  }
  if (fits && guessing != nullptr) {
    // The last bytes may end the file's UTF-8 in the middle of a character.
    guessing->ReadToEnd();
    fits = Fits(*guessed_from, guessing->Scan().Facts());
  }
  sheet.Finish(fits);
  if (!fits || sheet.Misfit()) return false;
  if (!sheet.Complete()) {
    ThrowCannotWriteOutput(output, Ruvo::port::ErrorNumberOfCLibrary(sheet.ErrorNumber()));
  }
  return true;
}

}  // namespace

wbuffer OutputPathFor(const wbuffer& input) {
  // The name of the file the input reaches: on Windows "data.csv." is data.csv, whose output is
  // data.xls.
  const wbuffer named(Ruvo::port::PathAsTaken(input.sv()));
  wbuffer output = named;
  Ruvo::CDir::RemoveExt(output);
  output.append(u".xls");
  // Compared as the file system compares names: where DATA.xls is DATA.XLS, it is the input.
  if (Ruvo::port::CompareFileNames(output.sv(), named.sv()) == 0) {
    output = named;
    output.append(u".xls");
  }
  return output;
}

RunInputs::RunInputs(const std::vector<wbuffer>& inputs) {
  for (const wbuffer& input : inputs) {
    Ruvo::port::FileInfo info;
    // A file without an identity (a pipe or a device on Windows) is the same as no other.
    if (Ruvo::port::FileInfoAt(input.sv(), info) == 0 && info.file_id != 0) {
      files_.emplace_back(info.device, info.file_id);
    }
  }
  std::sort(files_.begin(), files_.end());
}

bool RunInputs::Contains(const Ruvo::port::FileInfo& file) const {
  return std::binary_search(files_.begin(), files_.end(), std::pair(file.device, file.file_id));
}

wbuffer ConvertFile(const wbuffer& input, const RunInputs& run, Ruvo::TFileSystem& file_system,
                    const ConvertOptions& options) {
  Ruvo::port::FileInfo read;
  const Ruvo::CSysFile file = OpenInput(input, read);
  const bool planned = options.text != CellText::kRaw;
  const auto source =
      std::make_shared<CInputSource>(Ruvo::ShareReadSource(file), read.size, planned, options);

  const wbuffer output = OutputPathFor(input);
  Ruvo::CSafeSave save(file_system);
  OpenOutput(save, output, read, run);
  // The separator is told from the text read before the first rows are written, and holds for
  // every later read.
  source->ReadHead(kReadBlockSize);
  const char separator = SeparatorFor(options.separator, Ruvo::port::PathAsTaken(input.sv()),
                                      source->Head(), source->HeadIsWhole());
  auto parse = [&] {
    return Ruvo::CCsvParser(source, separator, '"', Ruvo::CCsvParser::kUniversalLineEnd,
                            kReadBlockSize);
  };
  // A CSV error shows the file's text as what has been read of it says: UTF-8 in a UTF-8 file,
  // else the system's code page. Raw cells learn nothing of the file; there the parser judges by
  // the bytes it shows.
  const auto text_code_page = [source]() -> uint32_t {
    return source->Scan().IsUtf8() ? Ruvo::port::kCodePageUtf8 : Ruvo::port::GetACP();
  };
  if (!planned) {
    Ruvo::CCsvParser parser = parse();
    WriteSheet(parser, OpenOutputStream(save, output), TextPlan(), nullptr, output);
  } else {
    // The plan is guessed from the bytes read before the first rows are written, and checked
    // as the rest is read. When it does not fit, the whole file makes the plan, and the sheet is
    // written anew from a second read.
    bool fits;
    {
      Ruvo::CCsvParser parser = parse();
      parser.SetTextCodePage(text_code_page);
      fits = WriteSheet(parser, OpenOutputStream(save, output), std::nullopt, source.get(),
                        output);
    }
    source->ReadToEnd();
    const Utf8Scan& scan = source->Scan();
    if (!fits) {
      // The plan needs all the file's characters: a read of its own when the first read stopped
      // looking at them.
      if (!source->ScannedAll()) {
        source->StartSecondRead(0, true);
        source->ReadToEnd();
      }
      const TextPlan plan = TextPlan::For(scan.Facts(), scan.Characters());
      OpenOutput(save, output, read, run);
      source->StartSecondRead(plan.skip);
      Ruvo::CCsvParser parser = parse();
      parser.SetTextCodePage(text_code_page);
      WriteSheet(parser, OpenOutputStream(save, output), plan, nullptr, output);
      source->ReadToEnd();
    } else if (!source->SizeTold(read)) {
      source->StartSecondRead(0);
      source->ReadToEnd();
    }
  }
  // Last, so that a change at any time before the sheet takes the output's name is seen.
  if (!source->ReadsAgree() || InputChanged(file, read)) ThrowInputChanged();
  if (const uint32_t error = save.Commit()) {
    // Another program opened the old sheet meanwhile.
    if (error == Ruvo::port::kErrorInUse) ThrowOutputHeld(output, error);
    ThrowCannotWriteOutput(output, error);
  }
  return output;
}

wbuffer ConvertFile(const wbuffer& input) { return ConvertFile(input, RunInputs()); }

std::optional<wbuffer> TryConvertFile(const wbuffer& input, const RunInputs& run,
                                      wbuffer& message, Ruvo::TFileSystem& file_system,
                                      const ConvertOptions& options) {
  wbuffer reason;
  try {
    return ConvertFile(input, run, file_system, options);
  } catch (const byExp& e) {
    reason = e.Description();
  } catch (const std::exception& e) {
    Ruvo::append_widened(reason, e.what());
  }
  message = wbuffer(u"无法转换文件：");
  message.append(input);
  message.append(u"\n@ ");
  message.append(reason);
  return std::nullopt;
}

std::optional<wbuffer> TryConvertFile(const wbuffer& input, wbuffer& message) {
  return TryConvertFile(input, RunInputs(), message);
}

wbuffer BoxText(const wbuffer& message) {
  uint32_t characters = 0;
  for (uint32_t i = 0; i < message.length(); ++i) {
    if (characters == kBoxTextLimit) {
      wbuffer shown(message.data(), i);
      shown.append(u"…");
      return shown;
    }
    const bool pair = message[i] >= 0xD800 && message[i] <= 0xDBFF && i + 1 < message.length() &&
                      message[i + 1] >= 0xDC00 && message[i + 1] <= 0xDFFF;
    if (pair) ++i;
    ++characters;
  }
  return message;
}

void OpenResult(const wbuffer& output) {
  try {
    // An absolute path: the opener cannot take a name that starts with "-" for an option.
    wbuffer target = output;
    Ruvo::CDir::ConvToFullPath(target);
    const std::u16string command = Ruvo::port::DesktopOpenCommand(target.sv());
    if (command.empty()) return;  // the system's opener cannot be found; no other is started
    Ruvo::CProcess opener;
    opener.Create(wbuffer(command.data(), static_cast<uint32_t>(command.size())), wbuffer(), {},
                  0xFFFFFFFF, false, false);
  } catch (...) {
    // Nothing to report: the file was converted; only opening it failed.
  }
}

}  // namespace Tabvert
