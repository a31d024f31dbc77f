// Building command lines for CProcess::Create. A command line is one text that the started program
// splits into its arguments by the Windows rules; AppendCommandLineArgument writes an argument so
// that the split gives it back unchanged, whatever it holds (blanks, tabs, line feeds, quotes,
// backslashes, "$" and other characters a shell would act on, non-ASCII text, nothing at all).
// Used by the conversion driver to pass the path of each finished worksheet to the viewer.
//
// Only for the arguments after the program name: the program name is split by a simpler rule
// (it ends at the first blank outside double quotes, quotes are dropped and backslashes are
// literal), under which no quote can be part of it. Write the program name first, as it is, or
// wrapped in double quotes when it holds blanks.
#pragma once

#include "ruvo/core/buffer.h"

namespace Ruvo {

// Appends a blank (unless line is empty) and then argument wrapped in double quotes. Inside the
// quotes, a run of n backslashes followed by a quote becomes 2n + 1 backslashes and the quote, a
// run of n backslashes at the end becomes 2n backslashes, and everything else stays as it is.
void AppendCommandLineArgument(wbuffer& line, const wbuffer& argument);

}  // namespace Ruvo
