#include "ruvo/port/command_line.h"

namespace Ruvo::port {
namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;

  std::u16string arg;
  bool quoted = false;
  while (i < n && (quoted || !IsBlank(line[i]))) {
    if (line[i] == kQuote) {
      quoted = !quoted;
    } else {
      arg.push_back(line[i]);
    }
    ++i;
  }
  args.push_back(std::move(arg));

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    arg.clear();
    quoted = false;
    while (i < n) {
      size_t slashes = 0;
      while (i < n && line[i] == kBackslash) ++slashes, ++i;
      bool literal_quote = false;
      if (i < n && line[i] == kQuote) {
        if (slashes % 2 == 1) {
          literal_quote = true;
        } else if (quoted && i + 1 < n && line[i + 1] == kQuote) {
          literal_quote = true;
          ++i;
        } else {
          quoted = !quoted;
        }
        slashes /= 2;
        arg.append(slashes, kBackslash);
        if (literal_quote) arg.push_back(kQuote);
        ++i;
        continue;
      }
      arg.append(slashes, kBackslash);
      if (i == n || (!quoted && IsBlank(line[i]))) break;
      arg.push_back(line[i]);
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

void AppendCommandLineArgument(std::u16string& line, std::u16string_view argument) {
  if (!line.empty()) line.push_back(u' ');
  line.push_back(kQuote);
  // Backslashes mean something only in front of a quote, so a run of them is held back until
  // the character after it is known.
  size_t backslashes = 0;
  for (const char16_t unit : argument) {
    if (unit == kBackslash) {
      ++backslashes;
      continue;
    }
    line.append(unit == kQuote ? 2 * backslashes + 1 : backslashes, kBackslash);
    line.push_back(unit);
    backslashes = 0;
  }
  // The closing quote follows: doubled backslashes keep it a closing quote.
  line.append(2 * backslashes, kBackslash);
  line.push_back(kQuote);
}

}  // namespace Ruvo::port
