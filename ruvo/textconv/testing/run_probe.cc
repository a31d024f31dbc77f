/*
 * Starts the probe program beside the test program with a filtered copy of this process's
 * environment and returns its exit code and output. Arguments and added variables arrive as narrow
 * strings and are decoded to UTF-16 before the run.
 */
#include "ruvo/textconv/testing/run_probe.h"

#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::textconv_testing {

ProbeResult RunProbe(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::u16string> environment;
  for (std::u16string& entry : port::testing::ProcessEnvironment()) {
    // The name is a copy, so the entry can be moved below. Names are compared whole: "LANG=C" is
    // dropped, while "LANGUAGE=de" stays.
    const std::u16string name = entry.substr(0, entry.find(u'='));
    if (name == u"LC_ALL" || name == u"LC_CTYPE" || name == u"LANG" ||
        name == u"RUVO_TEXTCONV_IGNORE_LIST")
      continue;
    environment.push_back(std::move(entry));
  }
  // Added after the filter, so a caller can set LC_ALL or the ignore list itself.
  for (const auto& [name, value] : env) {
    environment.push_back(port::DecodeOsString(name + "=" + value));
  }
  std::vector<std::u16string> arguments;
  for (const std::string& arg : args) arguments.push_back(port::DecodeOsString(arg));
  const port::testing::ProgramRun run = port::testing::RunForOutput(
      port::testing::ToLayerPath(port::testing::BesideTestProgram("textconv_probe")), arguments,
      environment);
  std::string output = run.output;
#ifdef _WIN32
  // The probe writes text: Windows' C library ends its lines with CR LF.
  for (size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
#endif
  return {run.exit_code, output};
}

}  // namespace Ruvo::textconv_testing
