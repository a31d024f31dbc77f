// Test support for the process tests: a scratch directory per test, and the argument printer of
// the operating-system layer's tests (built beside the test programs), whose report says how it
// was started (ruvo/port/testing/print_args_report.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/buffer.h"
#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/print_args_report.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/command_line.h"

namespace Ruvo::test_support {

namespace fs = std::filesystem;

inline wbuffer ToText(const fs::path& path) {
  return wbuffer(std::u16string_view(port::DecodeOsString(path.native())));
}

inline wbuffer Text(std::u16string_view text) { return wbuffer(text); }

using ChildReport = port::testing::Report;
using port::testing::ReadReport;

// State letter of a process from /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); 0 when it is gone.
// The name before it may hold blanks, so the letter is read after its closing parenthesis.
inline char ProcessState(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  rest >> state;
  return state;
}

class ChildProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(printer_)) << printer_; }

  // A command line that runs the printer, writing its report to report_.
  wbuffer PrinterLine() const {
    wbuffer line(u"\"");
    line.append(ToText(printer_));
    line.append(u"\"");
    AppendCommandLineArgument(line, ToText(report_));
    return line;
  }

  port::testing::TempDir temp_{"ruvo sys \xc3\xbc-"};
  fs::path dir_ = temp_.path();
  fs::path printer_ = port::testing::BesideTestProgram("ruvo_port_print_args");
  fs::path report_ = dir_ / "report";
};

}  // namespace Ruvo::test_support
