// Command lines as Windows programs read them: splitting one into its arguments, and writing an
// argument so that the split gives it back. Plain code without system calls, shared by every
// backend (the POSIX one splits the lines it starts programs with) and by the library's process
// class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Ruvo::port {

// Splits a command line into arguments as Windows programs do:
//   - the program name ends at the first blank (space or tab) outside double quotes; the quotes
//     are removed and backslashes are taken literally;
//   - after it, blanks outside double quotes separate arguments; 2n backslashes followed by a
//     quote give n backslashes and the quote opens or closes a quoted part; 2n+1 backslashes
//     followed by a quote give n backslashes and a literal quote; backslashes not followed by a
//     quote are literal; inside a quoted part "" gives a literal quote and the part goes on; an
//     unclosed quoted part ends with the line.
// Blanks before the program name are skipped, as when Windows looks for the program to start.
// A line of blanks gives no arguments; "" alone gives one empty program name.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);

// An argument of a command line, and whether any part of it stood in double quotes (where a
// Windows program takes the text literally: a quoted "*.csv" names no pattern). A quote that is
// part of the text (\" or "" inside quotes) does not make an argument quoted by itself.
struct CommandLineArgument {
  std::u16string text;
  bool quoted = false;
};
// SplitCommandLine, telling of each argument whether it was quoted.
std::vector<CommandLineArgument> SplitCommandLineArguments(std::u16string_view command_line);

// Appends a blank (unless line is empty) and then argument wrapped in double quotes. Inside the
// quotes, a run of n backslashes followed by a quote becomes 2n + 1 backslashes and the quote, a
// run of n backslashes at the end becomes 2n backslashes, and everything else stays as it is.
// Only for the arguments after the program name, which is split by a simpler rule.
void AppendCommandLineArgument(std::u16string& line, std::u16string_view argument);

}  // namespace Ruvo::port
