/*
 * Splits a command line in one forward pass and writes arguments in a form that pass reads back.
 * SplitCommandLineArguments scans the program name by its simpler rule, then the rest by the
 * backslash and quote rules; SplitCommandLine keeps only its texts. AppendCommandLineArgument is
 * the inverse for arguments after the program name, so the backslash counting on both sides must
 * change together.
 */
#include "ruvo/port/command_line.h"

#include <utility>

namespace Ruvo::port {
namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<CommandLineArgument> SplitCommandLineArguments(std::u16string_view line) {
  std::vector<CommandLineArgument> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;

  CommandLineArgument arg;
  bool quoted = false;
  while (i < n && (quoted || !IsBlank(line[i]))) {
    if (line[i] == kQuote) {
      quoted = !quoted;
      arg.quoted = true;
    } else {
      arg.text.push_back(line[i]);
    }
    ++i;
  }
  args.push_back(std::move(arg));

  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    // The push_back moved arg away; a fresh one also keeps the quoted flag from carrying over.
    arg = CommandLineArgument();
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
          // Passes the first quote of the two; the step shared by all quote cases passes the
          // second.
          ++i;
        } else {
          quoted = !quoted;
          arg.quoted = true;
        }
        // Three backslashes and a quote leave 3 / 2 = 1 backslash and a literal quote; two leave 1
        // and the quote delimits.
        slashes /= 2;
        arg.text.append(slashes, kBackslash);
        if (literal_quote) arg.text.push_back(kQuote);
        ++i;
        continue;
      }
      arg.text.append(slashes, kBackslash);
      if (i == n || (!quoted && IsBlank(line[i]))) break;
      arg.text.push_back(line[i]);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> texts;
  for (CommandLineArgument& arg : SplitCommandLineArguments(line)) {
    texts.push_back(std::move(arg.text));
  }
  return texts;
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
    // For a\"b the one held backslash becomes 2 * 1 + 1 = 3, which the split halves back to 1 plus
    // a literal quote.
    line.append(unit == kQuote ? 2 * backslashes + 1 : backslashes, kBackslash);
    line.push_back(unit);
    backslashes = 0;
  }
  // The closing quote follows: doubled backslashes keep it a closing quote.
  line.append(2 * backslashes, kBackslash);
  line.push_back(kQuote);
}

}  // namespace Ruvo::port
