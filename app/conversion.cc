#include "app/conversion.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "miniexcel/sheet_writer.h"
#include "ruvo/csv/csv_parser.h"
#include "ruvo/io/dir.h"
#include "ruvo/io/seekable_source.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/file.h"
#include "ruvo/sys/command_line.h"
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

[[noreturn]] void ThrowCannotWriteOutput(const wbuffer& output, uint32_t error_number) {
  wbuffer text(u"无法写入结果文件：");
  text.append(output);
  text.append(u"\n");
  Ruvo::AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error_number);
  throw byExp(-1, text);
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

// The output while it is being written: a temporary file beside it that becomes the output only
// through Commit. Until then the destructor removes it, closing the stream if it still holds it.
class PendingOutput {
 public:
  explicit PendingOutput(const wbuffer& target) : target_(target) {
    std::u16string temp;
    if (Ruvo::port::CreateTempFileBeside(target.sv(), stream_, temp) != 0)
      ThrowCannotOpenOutput(target);
    temp_ = std::move(temp);
  }
  ~PendingOutput() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!committed_) (void)Ruvo::port::RemoveFile(temp_);
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Hands the stream to the writer, which closes it.
  std::FILE* TakeStream() { return std::exchange(stream_, nullptr); }

  void Commit() {
    if (Ruvo::port::RenameFile(temp_, target_.sv()) != 0) ThrowCannotOpenOutput(target_);
    committed_ = true;
  }

 private:
  wbuffer target_;
  std::u16string temp_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
};

}  // namespace

wbuffer OutputPathFor(const wbuffer& input) {
  wbuffer output = input;
  Ruvo::CDir::RemoveExt(output);
  output.append(u".xls");
  if (output.compare(input) == 0) output.append(u".xls");
  return output;
}

wbuffer ConvertFile(const wbuffer& input) {
  const auto source = Ruvo::ShareReadSource(
      Ruvo::CSysFile(input, Ruvo::GENERIC_READ, Ruvo::OPEN_EXISTING, Ruvo::FILE_SHARE_READ,
                     Ruvo::FILE_ATTRIBUTE_NORMAL, Ruvo::FILE_FLAG_SEQUENTIAL_SCAN));
  Ruvo::CCsvParser parser(source, ',', '"', Ruvo::CCsvParser::kUniversalLineEnd, kReadBlockSize);

  const wbuffer output = OutputPathFor(input);
  // Replacing the output would destroy the input when both names reach one file (a link, a
  // case-insensitive mount).
  if (Ruvo::port::IsSameFile(input.sv(), output.sv())) ThrowCannotOpenOutput(output);

  PendingOutput pending(output);
  Ruvo::port::WriteSignalGuard signal_guard;  // a full disk or file size limit is an error
  miniexcel::excelSheetWriter writer(pending.TakeStream(), miniexcel::excelFormatRecords::kDefault);
  std::vector<buffer> row;
  for (uint32_t r = 0; writer.Good() && NextRow(parser, row); ++r) {
    if (r == kMaxRows) ThrowTooManyRows();
    if (row.size() > kMaxColumns) ThrowTooManyColumns(r);
    writer.WriteLabelRow(r, row);
  }
  if (!writer.Finish()) ThrowCannotWriteOutput(output, static_cast<uint32_t>(writer.ErrorNumber()));
  pending.Commit();
  return output;
}

std::optional<wbuffer> TryConvertFile(const wbuffer& input, wbuffer& message) {
  wbuffer reason;
  try {
    return ConvertFile(input);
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

void OpenResult(const wbuffer& output) {
  try {
    // An absolute path: the opener cannot take a name that starts with "-" for an option.
    wbuffer target = output;
    Ruvo::CDir::ConvToFullPath(target);
    wbuffer command(u"xdg-open");
    Ruvo::AppendCommandLineArgument(command, target);
    Ruvo::CProcess opener;
    opener.Create(command, wbuffer(), {}, 0xFFFFFFFF, false, false);
  } catch (...) {
    // Nothing to report: the file was converted; only opening it failed.
  }
}

}  // namespace Tabvert
