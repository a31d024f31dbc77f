// Converting one CSV file into an Excel 2.1 worksheet beside it, and opening the result: the work
// behind both the window's drop target and the command-line converter.
//
// A conversion saves its output through the library's safe save (ruvo/io/safe_save.h): a failed or
// interrupted conversion leaves no new file behind and an existing output untouched, a replaced
// output keeps its permissions, and a replacement survives a power cut. An output that is a link
// stays one (the sheet it leads to is replaced); one the user may not write is not replaced. An
// output that is the input itself or another input of the same run (command line or drop) is never
// written. Only regular files are read and replaced; pipes, sockets and devices are refused before
// anything is read from them or written to them. An input that changes while it is converted fails
// rather than giving a sheet of neither its old bytes nor its new ones. Every failure is a `byExp`
// family member whose text is shown to the user as it stands.
//
// A sheet cannot say "UTF-8": readers decode its texts in a Windows code page. So a UTF-8 file (one
// that starts with the byte-order mark, or whose bytes are all valid UTF-8 and not all ASCII) is
// written in the first code page of kCandidateCodePages (cell_transcoder.h) that holds all its
// characters, named by a CODEPAGE record. A UTF-8 file that no candidate holds keeps its bytes,
// and so do files that are not UTF-8 (ASCII, or GBK and Shift_JIS from Windows): their sheets have
// no CODEPAGE record. The byte-order mark never reaches a cell. A UTF-16 file (one that starts
// with its byte-order mark) is converted as the same text in UTF-8 with the byte-order mark
// would be (utf16_decoder.h).
//
// Fields are separated by commas, semicolons or tabs, as the file's name and first rows say
// (separator_sniffer.h) unless the options say which.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "app/separator_sniffer.h"
#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/io/file_system.h"

namespace Tabvert {

// The largest sheet an .xls file can address: row and column numbers are stored in 16 bits, and
// spreadsheet programs read at most 256 columns of this format.
inline constexpr uint32_t kMaxRows = 65536;
inline constexpr uint32_t kMaxColumns = 256;

// Bytes the parser asks of the file per read. Every read also asks the file for its size and
// position (the parser's end test), so big blocks keep the system calls few on files of many
// megabytes.
inline constexpr uint32_t kReadBlockSize = 65536;

// The output name for an input: the name of the file it reaches (ruvo/port/file_name.h: on Windows
// "data.csv." is data.csv) with its last extension replaced by ".xls", or with ".xls" added when
// that would name the input itself as the file system compares names (data.xls gives
// data.xls.xls; on Windows DATA.XLS gives DATA.XLS.xls).
Ruvo::wbuffer OutputPathFor(const Ruvo::wbuffer& input);

// The inputs of one run (a command line, a drop), known by the files they name when the run
// starts, so that no conversion of the run writes its output over another of them. Names that
// name no file are left out.
class RunInputs {
 public:
  RunInputs() = default;
  explicit RunInputs(const std::vector<Ruvo::wbuffer>& inputs);
  bool Contains(const Ruvo::port::FileInfo& file) const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> files_;  // device and file number, sorted
};

// What becomes of the fields' bytes.
enum class CellText {
  kFromUtf8,  // UTF-8 files in the code page that holds their characters (see above)
  kRaw,       // every file's bytes unchanged, the byte-order mark included; a UTF-16 file's
              // text as UTF-8, with the byte-order mark
};

// How far a conversion has read its input.
struct ReadProgress {
  uint64_t bytes = 0;  // read so far in this pass
  int64_t size = 0;    // the file's size when it was opened; 0 when that does not tell (/proc)
  // 1 for the first read of the file; a file read again (see ConvertFile) starts each later
  // read from its first byte as pass 2, 3.
  uint32_t pass = 1;
};

// The text a stopped conversion fails with (ConvertOptions::stop).
inline constexpr const char16_t* kStoppedText = u"转换已停止";

// How a conversion reads its file; the front ends set what their users may choose.
struct ConvertOptions {
  CellText text = CellText::kFromUtf8;
  Separator separator = Separator::kAuto;  // kAuto: told from the file (separator_sniffer.h)
  // Told on the converting thread after each block read from the input (not per row or byte),
  // and once as each later pass starts. Empty: nothing is told, at no cost.
  std::function<void(const ReadProgress&)> progress = {};
  // Once a stop is requested (from any thread), the conversion fails with kStoppedText at its
  // next block read, as any failure does: nothing new is left behind and an existing output stays.
  // A sheet already complete and being saved is saved.
  std::stop_token stop = {};
};

// Converts input into OutputPathFor(input) and returns that path; the output is written through
// file_system. The file is parsed on the calling thread while another thread writes the sheet.
// Unless options.text is kRaw, what the file holds (UTF-8 or not, its characters) is learned as it is
// read: the plan for its cells is guessed from its first rows and checked against the rest, and
// a file whose rest does not fit the guess is read a second time and converted by the plan the
// whole of it makes. A second read, and the read that a file whose size does not tell its bytes
// gets to be sure of them, must give the bytes of the first; and the file's size and time of last
// change must not have moved by the end (else the failure is "文件在转换期间被修改"). Every line end (CR LF, LF, CR) ends a row outside quotes. Throws a `byExp`
// family member on failure: a CSV error is the parser's csvExp with two more lines,
// "\n  row  = N\n  line = M", the 1-based row being read and the line on which it starts; invalid
// UTF-16 fails with Utf16Decoder's texts as they stand.
// std::bad_alloc and other standard exceptions pass through.
Ruvo::wbuffer ConvertFile(const Ruvo::wbuffer& input, const RunInputs& run,
                          Ruvo::TFileSystem& file_system = Ruvo::DefaultFileSystem(),
                          const ConvertOptions& options = {});
// A run of this one input.
Ruvo::wbuffer ConvertFile(const Ruvo::wbuffer& input);

// ConvertFile for the front ends: the output path, or nothing with message set to the text of
// the failure box: "无法转换文件：" + input + "\n" + "@ " + the failure's description. Standard
// exceptions (out of memory, too long) are reported the same way with their own text.
std::optional<Ruvo::wbuffer> TryConvertFile(
    const Ruvo::wbuffer& input, const RunInputs& run, Ruvo::wbuffer& message,
    Ruvo::TFileSystem& file_system = Ruvo::DefaultFileSystem(), const ConvertOptions& options = {});
std::optional<Ruvo::wbuffer> TryConvertFile(const Ruvo::wbuffer& input, Ruvo::wbuffer& message);

// The most characters a message box shows; a longer message is cut there and "…" added. Standard
// error gets the whole text.
inline constexpr uint32_t kBoxTextLimit = 2000;
// message as the window's box shows it (a character is one code point; a pair of UTF-16
// surrogates is never split).
Ruvo::wbuffer BoxText(const Ruvo::wbuffer& message);

// Opens a converted file with the desktop's default application for it, without waiting.
// Failures to start the opener are dropped: the conversion itself succeeded.
void OpenResult(const Ruvo::wbuffer& output);

}  // namespace Tabvert
