// Runs checks in a fresh process, for what the library reads or loads once per process (the ICU
// version, a library load that was attempted): the test program is started again for the calling
// test alone, with the given environment variables set, and runs the checks there. Their failures
// fail the calling test, which shows them.
//
// The calling test must do nothing else before ExpectInFreshProcess: the child runs the test from
// its start.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/environment.h"

namespace Ruvo::textconv_testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The folder of the running test program, where the test libraries are built.
inline std::string TestProgramDir() { return port::testing::TestProgramDir().string(); }

// In the child: runs the checks with their failures collected, prints them on standard error,
// which the parent shows, and ends with exit code 1 when there was any.
[[noreturn]] inline void RunChecksAndExit(const std::function<void()>& checks) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    checks();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                 result.line_number(), result.message());
  }
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

inline void ExpectInFreshProcess(const Environment& environment,
                                 const std::function<void()>& checks) {
  // Started by exec, so that the child loads nothing the parent loaded and reads its environment
  // afresh (the loader reads LD_LIBRARY_PATH only at start).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  port::testing::ScopedEnvironment::Changes changes;
  for (const auto& [name, value] : environment) changes.emplace_back(name, value);
  const port::testing::ScopedEnvironment set(changes);
  EXPECT_EXIT(RunChecksAndExit(checks), ::testing::ExitedWithCode(0), "");
}

}  // namespace Ruvo::textconv_testing
