// tabvert-convert: the window's conversion from the command line, for scripts and for people
// without a desktop. Converts each file in order, prints each output path on standard output and
// each failure, with the text the window would show, on standard error.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion.h"
#include "ruvo/port/text.h"

namespace {

constexpr const char* kUsage =
    "Usage: tabvert-convert [--open] FILE...\n"
    "Converts each CSV FILE into an Excel 2.1 worksheet (.xls) beside it.\n"
    "\n"
    "  --open      open each converted file with the desktop's default application\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Prints the path of each converted file on standard output and the reason for each\n"
    "failure on standard error. Exit status: 0 when every file was converted, 1 when any\n"
    "failed, 2 for a usage error.\n";

void Print(std::FILE* stream, const Ruvo::wbuffer& text) {
  const std::string bytes = Ruvo::port::EncodeOsString(text.sv());
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool open = false;
  std::vector<const char*> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_done = true;
      } else if (arg == "--open") {
        open = true;
      } else if (arg == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (arg == "--version") {
        std::puts("tabvert-convert " TABVERT_VERSION);
        return 0;
      } else {
        std::fprintf(stderr, "tabvert-convert: unknown option '%s'\n%s", argv[i], kUsage);
        return 2;
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fputs("tabvert-convert: no file given\n", stderr);
    std::fputs(kUsage, stderr);
    return 2;
  }

  int status = 0;
  for (const char* file : files) {
    const std::u16string name = Ruvo::port::DecodeOsString(file);
    const Ruvo::wbuffer input(name.data(), static_cast<uint32_t>(name.size()));
    Ruvo::wbuffer message;
    if (auto output = Tabvert::TryConvertFile(input, message)) {
      Print(stdout, *output);
      std::fflush(stdout);
      if (open) Tabvert::OpenResult(*output);
    } else {
      Print(stderr, message);
      status = 1;
    }
  }
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
