// What the death tests of the fatal handlers share: faults that happen where they stand, and what
// they expect of a crash report on standard error (the report's first lines as a pattern, and a
// call stack that names the failing function). The patterns are matched here, the same on every
// platform, not by the test framework, whose regular expressions differ between platforms.
#pragma once

#include <memory>
#include <ostream>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/log/log.h"
#include "ruvo/log/log_sinks.h"
#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/log_io.h"
#include "ruvo/port/text.h"

namespace Ruvo::testing {

// Where the faulting loads put what they read, so that they are not optimised away.
inline int g_read_only_value = 0;

// A load the sanitizers do not check first, so that it faults where it stands (inlined into the
// test body, whose frame the report must name).
__attribute__((always_inline)) inline int LoadUnchecked(const volatile int* address) {
#if defined(__x86_64__) || defined(__i386__)
  int value;
  asm volatile("movl (%1), %0" : "=r"(value) : "r"(address) : "memory");
  return value;
#else
  return *address;
#endif
}

inline void InstallStderrLogger() {
  auto logger = std::make_shared<CLogger>();
  logger->AddSink(std::make_shared<CFileLogSink>(port::StandardErrorHandle()));
  SetLogger(logger);
}

// text with every character that means something in a pattern escaped.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string("\\.^$|()[]{}*+?").find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

inline std::string Narrow(const char16_t* text) { return port::EncodeOsString(text); }

inline const std::string kAddress = "0x[0-9A-F]{" + std::to_string(sizeof(void*) * 2) + "}";

// The entry of a fault report up to its call stack; parameters is a pattern (empty: none).
inline std::string SehReport(const std::string& description, const std::string& code,
                             const std::string& parameters) {
  std::string pattern =
      Escaped("5 util.errhnd: unrecoverable underlaying error ocurred: " + description +
              " (exp. number: 0x" + code + ").\n  pid            = ") +
      "[0-9]+" + Escaped("\n  tid            = ") + "[0-9]+" +
      Escaped("\n  exp. code addr = ") + kAddress;
  if (!parameters.empty()) pattern += Escaped("\n  parameters     = ") + parameters;
  return pattern;
}

inline const std::string kAccessViolation = Narrow(
    u"The thread tried to read from or write to a virtual address for which it does not have "
    u"the appropriate access {r(0)/w(1); acc. addr}");

// The patterns of these tests: characters, a backslash taking the next character as it is, and
// classes of characters and ranges ("[0-9A-F]"), each once, or with "+" one or more times, or
// with "{n}" n times.
class Pattern {
 public:
  explicit Pattern(const std::string& pattern) {
    for (size_t at = 0; at < pattern.size();) {
      Item item;
      if (pattern[at] == '[') {
        for (++at; at < pattern.size() && pattern[at] != ']'; ++at) {
          if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            for (char c = pattern[at]; c <= pattern[at + 2]; ++c) item.set.push_back(c);
            at += 2;
          } else {
            item.set.push_back(pattern[at]);
          }
        }
        ++at;  // the ']'
      } else {
        if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
        item.set.push_back(pattern[at++]);
      }
      if (at < pattern.size() && pattern[at] == '+') {
        item.most = std::string::npos;
        ++at;
      } else if (at < pattern.size() && pattern[at] == '{') {
        const size_t close = pattern.find('}', at);
        item.least = item.most = std::stoul(pattern.substr(at + 1, close - at - 1));
        at = close + 1;
      }
      items_.push_back(item);
    }
  }

  // Where the first match in text starts and ends; false when there is none.
  bool Search(const std::string& text, size_t& start, size_t& end) const {
    for (start = 0; start <= text.size(); ++start) {
      if (MatchFrom(0, text, start, end)) return true;
    }
    return false;
  }

 private:
  struct Item {
    std::string set;
    size_t least = 1;
    size_t most = 1;
  };

  bool MatchFrom(size_t k, const std::string& text, size_t at, size_t& end) const {
    if (k == items_.size()) {
      end = at;
      return true;
    }
    const Item& item = items_[k];
    size_t n = 0;
    while (n < item.most && at + n < text.size() &&
           item.set.find(text[at + n]) != std::string::npos) {
      ++n;
    }
    for (; n >= item.least; --n) {
      if (MatchFrom(k + 1, text, at + n, end)) return true;
      if (n == 0) break;
    }
    return false;
  }

  std::vector<Item> items_;
};

// Finds in text the report whose first lines match head (a pattern) and puts the lines of the
// call stack right after it into frames (lines that each start with two blanks); with_stack: a
// report without one does not count. False, with the reason told to listener, when there is no
// such report.
inline bool FindReport(const std::string& text, const std::string& head, bool with_stack,
                       std::vector<std::string>& frames,
                       ::testing::MatchResultListener* listener) {
  size_t head_start = 0;
  size_t start = 0;
  if (!Pattern(head).Search(text, head_start, start)) {
    *listener << "has no report head";
    return false;
  }
  static const std::string kMark = "\n@ call stack:\n";
  if (text.compare(start, kMark.size(), kMark) != 0) {
    if (with_stack) *listener << "has no call stack after the head";
    return !with_stack;
  }
  for (size_t at = start + kMark.size(); text.compare(at, 2, "  ") == 0;) {
    const size_t end = text.find('\n', at);
    frames.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

// Standard error that holds head (a pattern) and, when function is not empty, the call stack
// right after it: lines that each start with two blanks, one of which names function.
class FatalReportMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  FatalReportMatcher(std::string head, std::string function)
      : head_(std::move(head)), function_(std::move(function)) {}

  bool MatchAndExplain(const std::string& text,
                       ::testing::MatchResultListener* listener) const override {
    std::vector<std::string> frames;
    if (!FindReport(text, head_, !function_.empty(), frames, listener)) return false;
    if (function_.empty()) return true;
    for (const std::string& line : frames) {
      if (line.find(function_) != std::string::npos) return true;
    }
    *listener << "has no frame line naming " << function_;
    return false;
  }
  void DescribeTo(std::ostream* out) const override {
    *out << "holds a report matching " << head_;
    if (!function_.empty()) *out << " with a call stack that names " << function_;
  }

 private:
  std::string head_;
  std::string function_;
};

inline ::testing::Matcher<const std::string&> FatalReport(const std::string& head,
                                                          const std::string& function = "") {
  return ::testing::MakeMatcher(new FatalReportMatcher(head, function));
}

}  // namespace Ruvo::testing

// Runs statement in a child twice: with a logger on standard error, where the report must
// match pattern and name the calling test's body in its stack, and without one, where nothing is
// written.
#define EXPECT_FATAL_REPORT(statement, pattern, test)                                            \
  for (const bool with_logger : {true, false}) {                                                 \
    SCOPED_TRACE(with_logger ? "with a logger" : "without a logger");                            \
    EXPECT_EXIT(                                                                                 \
        {                                                                                        \
          if (with_logger) ::Ruvo::testing::InstallStderrLogger();                               \
          statement;                                                                             \
        },                                                                                       \
        ::testing::ExitedWithCode(::Ruvo::port::kFatalExitCode),                                 \
        with_logger ? ::Ruvo::testing::FatalReport((pattern), #test "_Test::TestBody()")         \
                    : ::Ruvo::testing::FatalReport(""));                                        \
  }
