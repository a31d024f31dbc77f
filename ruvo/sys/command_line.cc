/*
 * Copies the line into a string, has the port layer append the argument, and stores the result
 * back.
 */
#include "ruvo/sys/command_line.h"

#include <string>

#include "ruvo/port/command_line.h"

namespace Ruvo {

void AppendCommandLineArgument(wbuffer& line, const wbuffer& argument) {
  std::u16string text(line.sv());
  port::AppendCommandLineArgument(text, argument.sv());
  line = wbuffer(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace Ruvo
