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

#include "app/cell_transcoder.h"
#include "app/utf8_text.h"
#include "miniexcel/sheet_writer.h"
#include "ruvo/csv/csv_parser.h"
#include "ruvo/io/dir.h"
#include "ruvo/io/safe_save.h"
#include "ruvo/io/seekable_source.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/file.h"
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
bool NextRow(Ruvo::CCsvParser& parser, std::vector<buffer>& row) {
  try {
    return parser.GetNextRow(row);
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

// Opens the input for reading and tells what it is. Only a regular file is read: a pipe could
// keep a read waiting forever and a device never ends, so anything else is refused before a byte
// is read (the open itself never waits). A directory already fails to open.
Ruvo::CSysFile OpenInput(const wbuffer& input, Ruvo::port::FileInfo& info) {
  Ruvo::CSysFile file;
  try {
    file.Open(input, Ruvo::port::kFileAccessRead, Ruvo::port::kFileOpenExisting,
              Ruvo::port::kFileShareRead, Ruvo::port::kFileAttributeNormal,
              Ruvo::port::kFileFlagSequentialScan);
  } catch (const Ruvo::sysfileExp&) {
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

// The converter's reader of its input. The input is read twice, first to learn what it holds and
// then to convert it, so a file that changes in between would be converted by a plan made for other
// bytes (one that lost its byte-order mark would lose its first three bytes). So the bytes of the
// first read are summed up (their number and a hash), and the second read must give the same.
class CTwiceReadSource final : public Ruvo::TSeekableSource {
 public:
  // A file read only once (raw cells need no plan) is merely passed through.
  CTwiceReadSource(std::shared_ptr<Ruvo::TSeekableSource> file, bool twice)
      : file_(std::move(file)), summing_(twice) {
    XXH3_64bits_reset(&first_.hash);
    XXH3_64bits_reset(&second_.hash);
  }

  bool IsValid() const override { return file_->IsValid(); }
  bool IsEOF() override { return file_->IsEOF(); }
  uint32_t Read(void* destination, uint32_t count) override {
    const uint32_t got = file_->Read(destination, count);
    if (!summing_) return got;
    Summed& pass = second_read_ ? second_ : first_;
    // A first read that stopped early is compared as far as it went.
    const uint64_t limit = second_read_ && !first_complete_ ? first_.bytes : UINT64_MAX;
    const uint32_t summed =
        static_cast<uint32_t>(std::min<uint64_t>(got, limit - std::min(limit, pass.bytes)));
    XXH3_64bits_update(&pass.hash, destination, summed);
    pass.bytes += got;
    return got;
  }
  void SeekFromBegin(const int64_t& offset) override { file_->SeekFromBegin(offset); }
  void SeekFromCurrent(const int64_t& offset) override { file_->SeekFromCurrent(offset); }
  void SeekFromEnd(const int64_t& offset) override { file_->SeekFromEnd(offset); }
  int64_t GetCurrentPos() override { return file_->GetCurrentPos(); }
  int64_t GetSize() override { return file_->GetSize(); }

  // Ends the first read, which read the whole file when complete is set, and starts the second at
  // the beginning, with the first skip bytes read past.
  void StartSecondRead(bool complete, uint32_t skip) {
    first_complete_ = complete;
    second_read_ = true;
    file_->SeekFromBegin(0);
    char bytes[16];
    while (skip != 0) {
      const uint32_t got = Read(bytes, std::min<uint32_t>(skip, sizeof bytes));
      if (got == 0) break;
      skip -= got;
    }
  }
  // After the second read has reached the end: it gave what the first read gave (trivially so
  // when there was no first read).
  bool SecondReadAgrees() {
    if (!second_read_) return true;
    const bool counts_agree =
        first_complete_ ? second_.bytes == first_.bytes : second_.bytes >= first_.bytes;
    return counts_agree && XXH3_64bits_digest(&first_.hash) == XXH3_64bits_digest(&second_.hash);
  }

 private:
  struct Summed {
    uint64_t bytes = 0;
    XXH3_state_t hash;
  };

  std::shared_ptr<Ruvo::TSeekableSource> file_;
  bool summing_;
  Summed first_, second_;
  bool first_complete_ = false;
  bool second_read_ = false;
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

// How a file's fields become cell text, found by reading it once before it is converted.
struct TextPlan {
  uint32_t skip = 0;                         // leading bytes that are no field's: the byte-order mark
  std::optional<CellTranscoder> transcoder;  // UTF-8 that a code page holds
  bool utf8 = false;                         // UTF-8 that keeps its bytes: cut cells at characters
};

// Bytes read at once to learn what a file holds: the file is read twice, the second time from the
// page cache, so large reads keep the first one cheap.
constexpr uint32_t kScanBlockSize = 1 << 20;

// Reads source to its end (or until it is plainly not UTF-8) and starts its second read where the
// fields start.
TextPlan PlanText(CTwiceReadSource& source) {
  Utf8Scan scan;
  const std::unique_ptr<char[]> block(new char[kScanBlockSize]);
  bool complete = false;
  for (;;) {
    const uint32_t got = source.Read(block.get(), kScanBlockSize);
    if (got == 0) {
      scan.Finish();
      complete = true;
      break;
    }
    if (!scan.Feed(block.get(), got)) break;
  }
  TextPlan plan;
  if (scan.HasBom()) plan.skip = static_cast<uint32_t>(kUtf8Bom.size());
  if (scan.IsUtf8()) {
    if (scan.Valid()) plan.transcoder = CellTranscoder::ForCharacters(scan.Characters());
    plan.utf8 = !plan.transcoder;
  }
  source.StartSecondRead(complete, plan.skip);
  return plan;
}

// One row's LABEL records, each field's text as the plan says.
void WriteRow(miniexcel::excelSheetWriter& writer, uint32_t r, const std::vector<buffer>& row,
              const TextPlan& plan, std::string& scratch) {
  if (!plan.transcoder && !plan.utf8) {
    writer.WriteLabelRow(r, row);
    return;
  }
  for (uint32_t c = 0; c < row.size(); ++c) {
    const buffer& field = row[c];
    std::string_view text = field.sv();
    if (plan.transcoder) {
      text = plan.transcoder->Cell(text, scratch, miniexcel::kMaxLabelBytes);
    } else {
      text = text.substr(0, Utf8CellLength(text.data(), text.size(), miniexcel::kMaxLabelBytes));
    }
    if (!writer.WriteLabel(r, c, text.data(), text.size())) return;  // the caller sees !Good()
  }
}

// Writes the worksheet's bytes through the safe save's stream.
std::FILE* OpenOutputStream(Ruvo::CSafeSave& save, const wbuffer& output) {
  std::FILE* stream = nullptr;
  if (const uint32_t error = save.OpenStream(stream)) ThrowCannotWriteOutput(output, error);
  return stream;
}

}  // namespace

wbuffer OutputPathFor(const wbuffer& input) {
  wbuffer output = input;
  Ruvo::CDir::RemoveExt(output);
  output.append(u".xls");
  if (output.compare(input) == 0) output.append(u".xls");
  return output;
}

RunInputs::RunInputs(const std::vector<wbuffer>& inputs) {
  for (const wbuffer& input : inputs) {
    Ruvo::port::FileInfo info;
    if (Ruvo::port::FileInfoAt(input.sv(), info) == 0) {
      files_.emplace_back(info.device, info.file_id);
    }
  }
  std::sort(files_.begin(), files_.end());
}

bool RunInputs::Contains(const Ruvo::port::FileInfo& file) const {
  return std::binary_search(files_.begin(), files_.end(), std::pair(file.device, file.file_id));
}

wbuffer ConvertFile(const wbuffer& input, const RunInputs& run, Ruvo::TFileSystem& file_system,
                    CellText text) {
  Ruvo::port::FileInfo read;
  const Ruvo::CSysFile file = OpenInput(input, read);
  const auto source =
      std::make_shared<CTwiceReadSource>(Ruvo::ShareReadSource(file), text != CellText::kRaw);

  const wbuffer output = OutputPathFor(input);
  Ruvo::CSafeSave save(file_system);
  if (const uint32_t error = save.Open(output)) {
    if (const Ruvo::port::FileInfo* refused = save.Existing()) {
      ThrowOutputNotRegular(output, refused->kind);
    }
    ThrowCannotOpenOutput(output, error);
  }
  // Replacing the output would destroy an input of the run, or this one when both names reach
  // one file (a link, a case-insensitive mount). Throwing abandons the save.
  if (const Ruvo::port::FileInfo* existing = save.Existing();
      existing != nullptr && (Ruvo::port::SameFile(*existing, read) || run.Contains(*existing))) {
    ThrowCannotOpenOutput(output);
  }

  const TextPlan plan = text == CellText::kRaw ? TextPlan() : PlanText(*source);
  Ruvo::CCsvParser parser(source, ',', '"', Ruvo::CCsvParser::kUniversalLineEnd, kReadBlockSize);
  std::optional<uint16_t> code_page;
  if (plan.transcoder) code_page = plan.transcoder->CodePage();
  miniexcel::excelSheetWriter writer(OpenOutputStream(save, output),
                                     miniexcel::excelFormatRecords::kDefault, code_page);
  std::vector<buffer> row;
  std::string scratch;
  for (uint32_t r = 0; writer.Good() && NextRow(parser, row); ++r) {
    if (r == kMaxRows) ThrowTooManyRows();
    if (row.size() > kMaxColumns) ThrowTooManyColumns(r);
    WriteRow(writer, r, row, plan, scratch);
  }
  if (!writer.Finish()) ThrowCannotWriteOutput(output, static_cast<uint32_t>(writer.ErrorNumber()));
  // Last, so that a change at any time before the sheet takes the output's name is seen.
  if (!source->SecondReadAgrees() || InputChanged(file, read)) ThrowInputChanged();
  if (const uint32_t error = save.Commit()) ThrowCannotWriteOutput(output, error);
  return output;
}

wbuffer ConvertFile(const wbuffer& input) { return ConvertFile(input, RunInputs()); }

std::optional<wbuffer> TryConvertFile(const wbuffer& input, const RunInputs& run,
                                      wbuffer& message, Ruvo::TFileSystem& file_system,
                                      CellText text) {
  wbuffer reason;
  try {
    return ConvertFile(input, run, file_system, text);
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
    Ruvo::CProcess opener;
    opener.Create(wbuffer(command.data(), static_cast<uint32_t>(command.size())), wbuffer(), {},
                  0xFFFFFFFF, false, false);
  } catch (...) {
    // Nothing to report: the file was converted; only opening it failed.
  }
}

}  // namespace Tabvert
