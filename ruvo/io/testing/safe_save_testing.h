// Test fixture of the safe save's tests: each test runs in a fresh current folder (temp_dir.h),
// with a logging file system (fault_file_system.h), whole saves and a look at the folder's names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ruvo/io/safe_save.h"
#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/io/testing/temp_dir.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::io_testing {

class SafeSaveTest : public TempDirTest {
 public:
  using Log = std::vector<std::string>;

 protected:
  static void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::set<std::string> Names(const std::filesystem::path& dir = ".") {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.insert(port::EncodeOsString(port::testing::ToLayerPath(e.path().filename())));
    }
    return names;
  }
  // One whole save of content into name; the error of the step that failed, 0 when none did.
  static uint32_t Save(CSafeSave& save, const std::string& name, const std::string& content) {
    if (uint32_t error = save.Open(W(name))) return error;
    if (uint32_t error = save.Write(content.data(), static_cast<uint32_t>(content.size()))) {
      return error;
    }
    return save.Commit();
  }
  // Whether the file system here makes files that get their name only once complete.
  static bool HasUnnamedFiles() {
    port::FileHandle handle = port::kInvalidFileHandle;
    const uint32_t error =
        DefaultFileSystem().OpenUnnamed(u".", port::NewFileAccess::kOwnerOnly, handle);
    DefaultFileSystem().Close(handle);
    return error != port::kErrorNotSupported;
  }

  CFaultFileSystem fs_;
};

}  // namespace Ruvo::io_testing
