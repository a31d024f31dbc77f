// Test fixture of the io tests: each test runs in a fresh temporary directory made the current
// directory, and the previous current directory is put back afterwards. Also the conversions
// between file-system bytes and the library's paths that the tests compare with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/buffer.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::io_testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { in_root_.emplace(root_); }
  void TearDown() override { in_root_.reset(); }

  // File-system bytes as a library path, and back.
  static wbuffer W(const std::string& bytes) {
    const std::u16string text = port::DecodeOsString(bytes);
    return wbuffer(text.data(), static_cast<uint32_t>(text.size()));
  }
  static std::string Bytes(const wbuffer& path) { return port::EncodeOsString(path.sv()); }
  // The absolute file-system name of name ("/" between its parts) inside the temporary directory,
  // with the platform's separator.
  std::string Abs(std::string name) const {
#ifdef _WIN32
    for (char& c : name) c = c == '/' ? '\\' : c;
    return root_ + "\\" + name;
#else
    return root_ + "/" + name;
#endif
  }

  port::testing::TempDir temp_{"ruvo-io-"};
  // The current directory the system reports never contains a link, so neither may root_.
  std::string root_ = port::EncodeOsString(
      port::testing::ToLayerPath(std::filesystem::canonical(temp_.path())));

 private:
  std::optional<port::testing::InFolder> in_root_;
};

}  // namespace Ruvo::io_testing
