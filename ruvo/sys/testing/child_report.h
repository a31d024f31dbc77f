// Test support for the process tests: a scratch directory per test, the argument printer of the
// operating-system layer's tests (built beside the test programs), whose report says how it was
// started (ruvo/port/testing/print_args_report.h), and the layer's sleeper, a child that stays.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/buffer.h"
#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/print_args_report.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/command_line.h"

namespace Ruvo::test_support {

namespace fs = std::filesystem;

inline wbuffer ToText(const fs::path& path) {
  return wbuffer(std::u16string_view(port::testing::ToLayerPath(path)));
}
// A text as the argument printer reports it: in the system's bytes, which for the Win32 printer are
// UTF-8, where a surrogate without its pair shows as U+FFFD.
inline std::string Reported(std::u16string_view text) {
#ifdef _WIN32
  std::u16string shown(text);
  for (size_t i = 0; i < shown.size(); ++i) {
    const bool high = shown[i] >= 0xD800 && shown[i] < 0xDC00;
    const bool low = shown[i] >= 0xDC00 && shown[i] < 0xE000;
    if (high && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] < 0xE000) {
      ++i;
    } else if (high || low) {
      shown[i] = 0xFFFD;
    }
  }
  return port::EncodeOsString(shown);
#else
  return port::EncodeOsString(text);
#endif
}
inline std::string ReportedPath(const fs::path& path) {
  return Reported(port::testing::ToLayerPath(path));
}

inline wbuffer Text(std::u16string_view text) { return wbuffer(text); }

using ChildReport = port::testing::Report;
using port::testing::ReadReport;

// A command line that runs the sleeper for the given seconds; none: it ends at once.
inline wbuffer SleeperLine(const char16_t* seconds = nullptr) {
  wbuffer line(u"\"");
  line.append(ToText(port::testing::BesideTestProgram("ruvo_port_sleeper")));
  line.append(u"\"");
  if (seconds != nullptr) AppendCommandLineArgument(line, wbuffer(seconds));
  return line;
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
