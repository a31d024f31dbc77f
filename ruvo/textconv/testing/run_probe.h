// Runs the text-conversion probe (textconv_probe.cc, built beside the test program) in a fresh
// process: what the library builds once per process (the catalogue, the engine choice, the
// environment it reads) can only be watched from its start there.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Ruvo::textconv_testing {

struct ProbeResult {
  int exit_code = -1;  // -1 when the probe did not exit normally
  std::string output;  // its standard output
};

// Runs the probe with the arguments. The probe's environment is the test's with the locale and
// engine variables removed, then the given (name, value) pairs added.
ProbeResult RunProbe(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace Ruvo::textconv_testing
