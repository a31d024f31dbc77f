#include "ruvo/sys/command_line.h"

namespace Ruvo {

void AppendCommandLineArgument(wbuffer& line, const wbuffer& argument) {
  if (!line.empty()) line.push_back(u' ');
  line.push_back(u'"');
  // Backslashes mean something only in front of a quote, so a run of them is held back until
  // the character after it is known.
  uint32_t backslashes = 0;
  for (const char16_t unit : argument) {
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    const uint32_t written = unit == u'"' ? 2 * backslashes + 1 : backslashes;
    for (uint32_t i = 0; i < written; ++i) line.push_back(u'\\');
    line.push_back(unit);
    backslashes = 0;
  }
  // The closing quote follows: doubled backslashes keep it a closing quote.
  for (uint32_t i = 0; i < 2 * backslashes; ++i) line.push_back(u'\\');
  line.push_back(u'"');
}

}  // namespace Ruvo
