// Converting one CSV file into an Excel 2.1 worksheet beside it, and opening the result: the work
// behind both the window's drop target and the command-line converter.
//
// A conversion writes into a temporary file beside the output and renames it onto the output
// only after a complete, checked write, so a failed conversion leaves no new file behind and an
// existing output untouched. Every failure is a `byExp` family member whose text is shown to the
// user as it stands.
#pragma once

#include <cstdint>
#include <optional>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"

namespace Tabvert {

// The largest sheet an .xls file can address: row and column numbers are stored in 16 bits, and
// spreadsheet programs read at most 256 columns of this format.
inline constexpr uint32_t kMaxRows = 65536;
inline constexpr uint32_t kMaxColumns = 256;

// Bytes the parser asks of the file per read. Every read also asks the file for its size and
// position (the parser's end test), so big blocks keep the system calls few on files of many
// megabytes.
inline constexpr uint32_t kReadBlockSize = 65536;

// The output name for an input: its last extension replaced by ".xls", or ".xls" added twice when
// that would name the input itself (data.xls gives data.xls.xls).
Ruvo::wbuffer OutputPathFor(const Ruvo::wbuffer& input);

// Converts input into OutputPathFor(input) and returns that path. Every line end (CR LF, LF, CR)
// ends a row outside quotes. Throws a `byExp` family member on failure: a CSV error is the
// parser's csvExp with two more lines, "\n  row  = N\n  line = M", the 1-based row being read
// and the line on which it starts. std::bad_alloc and other standard exceptions pass through.
Ruvo::wbuffer ConvertFile(const Ruvo::wbuffer& input);

// ConvertFile for the front ends: the output path, or nothing with message set to the text of
// the failure box: "无法转换文件：" + input + "\n" + "@ " + the failure's description. Standard
// exceptions (out of memory, too long) are reported the same way with their own text.
std::optional<Ruvo::wbuffer> TryConvertFile(const Ruvo::wbuffer& input, Ruvo::wbuffer& message);

// Opens a converted file with the desktop's default application for it, without waiting.
// Failures to start the opener are dropped: the conversion itself succeeded.
void OpenResult(const Ruvo::wbuffer& output);

}  // namespace Tabvert
