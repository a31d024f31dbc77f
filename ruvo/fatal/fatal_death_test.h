// What the death tests of the fatal handlers share: faults that happen where they stand, and what
// they expect of a crash report on standard error (the report's first lines as a pattern, and a
// call stack that names the failing function). The patterns are ECMAScript regular expressions
// (std::regex) on every platform, not the test framework's own, whose syntax differs between
// platforms.
#pragma once

#include <memory>
#include <ostream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/log/log.h"
#include "ruvo/log/log_sinks.h"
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

// Standard error that holds head (a pattern) and, when function is not empty, the call stack
// right after it: lines that each start with two blanks, one of which names function.
class FatalReportMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  FatalReportMatcher(std::string head, std::string function)
      : head_(std::move(head)), function_(std::move(function)) {}

  bool MatchAndExplain(const std::string& text,
                       ::testing::MatchResultListener* listener) const override {
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(head_))) {
      *listener << "has no report head";
      return false;
    }
    if (function_.empty()) return true;
    static const std::string kMark = "\n@ call stack:\n";
    const size_t start = static_cast<size_t>(found.position(0) + found.length(0));
    if (text.compare(start, kMark.size(), kMark) != 0) {
      *listener << "has no call stack after the head";
      return false;
    }
    for (size_t at = start + kMark.size(); text.compare(at, 2, "  ") == 0;) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (line.find(function_) != std::string::npos) return true;
      if (end == std::string::npos) break;
      at = end + 1;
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
        ::testing::ExitedWithCode(255),                                                          \
        with_logger ? ::Ruvo::testing::FatalReport((pattern), #test "_Test::TestBody()")         \
                    : ::Ruvo::testing::FatalReport(""));                                        \
  }
