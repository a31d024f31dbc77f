// Switches the process's LC_CTYPE for one test and back, for tests of the C library's
// locale-dependent multibyte calls here and of the text-conversion engine over them.
#pragma once

#include <clocale>
#include <string>

namespace Ruvo::port::testing {

class CtypeLocale {
 public:
  explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  CtypeLocale(const CtypeLocale&) = delete;
  CtypeLocale& operator=(const CtypeLocale&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

}  // namespace Ruvo::port::testing
