// Scratch folders for tests: a fresh folder under the system's temporary folder, removed with
// everything in it afterwards, and a guard that makes a folder the current one for a while. Made
// with the standard library alone, so that the tests of every backend and of every part above the
// layer share them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "ruvo/port/text.h"

namespace Ruvo::port::testing {

class TempDir {
 public:
  // The folder's name is name_start followed by eight random letters.
  explicit TempDir(const std::string& name_start = "ruvo-") {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device noise;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = name_start;
      for (int i = 0; i < 8; ++i) name += kLetters[noise() % (sizeof kLetters - 1)];
      std::error_code error;
      // false without an error: the name is taken, try another.
      if (std::filesystem::create_directory(base / name, error)) {
        path_ = base / name;
        return;
      }
      if (error) {
        throw std::filesystem::filesystem_error("cannot make a folder", base / name, error);
      }
    }
    throw std::runtime_error("no free name for a temporary folder");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Makes dir the current folder; the previous one is put back when the guard goes.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

// The bytes of a file, empty when it cannot be read; and a file made to hold bytes.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A standard-library path as the layer's UTF-16 path, and back: the file system's bytes where its
// names are bytes (string() is then the native bytes), the same units where they are UTF-16.
inline std::u16string ToLayerPath(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return DecodeOsString(path.string());
  } else {
    return path.u16string();
  }
}
inline std::filesystem::path FromLayerPath(std::u16string_view path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(EncodeOsString(path));
  } else {
    return std::filesystem::path(std::u16string(path));
  }
}

}  // namespace Ruvo::port::testing
