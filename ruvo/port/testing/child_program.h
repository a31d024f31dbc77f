// Programs built beside the test programs (the argument printer, probes, test libraries): where
// they are, found from the running test program's own file, and the pieces of the command lines
// that start them.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ruvo/port/command_line.h"
#include "ruvo/port/process.h"
#include "ruvo/port/testing/temp_dir.h"

namespace Ruvo::port::testing {

// The folder that holds the running test program.
inline std::filesystem::path TestProgramDir() {
  std::u16string self;
  if (RunningProgramPath(self) != 0) throw std::runtime_error("cannot find the test program");
  return FromLayerPath(self).parent_path();
}

// The parts one after another, for building command lines.
inline std::u16string Cat(std::initializer_list<std::u16string_view> parts) {
  std::u16string out;
  for (const auto part : parts) out += part;
  return out;
}

// One argument after the program name, quoted for the splitting rules (command_line.h).
inline std::u16string Quoted(std::u16string_view argument) {
  std::u16string out;
  AppendCommandLineArgument(out, argument);
  return out;
}

// The file of a program built beside the test program, with the extension the test program's own
// file has (".exe" where programs have one).
inline std::filesystem::path BesideTestProgram(const std::string& name) {
  std::u16string self;
  if (RunningProgramPath(self) != 0) throw std::runtime_error("cannot find the test program");
  const std::filesystem::path program = FromLayerPath(self);
  return program.parent_path() / (name + program.extension().string());
}

}  // namespace Ruvo::port::testing
