// tabvert-convert: the window's conversion from the command line, for scripts and for people
// without a desktop. Converts each file in order, prints each output path on standard output and
// each failure, with the text the window would show, on standard error.
//
// The arguments reach the program as the library's UTF-16 text: on Windows as the system's own
// wide command line (wmain), elsewhere as bytes decoded losslessly (ruvo/port/text.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion.h"
#include "ruvo/fatal/fatal_handlers.h"
#include "ruvo/log/log.h"
#include "ruvo/log/log_sinks.h"
#include "ruvo/port/error.h"
#include "ruvo/port/file.h"
#include "ruvo/port/log_io.h"
#include "ruvo/port/interrupt_cleanup.h"
#include "ruvo/port/text.h"

namespace {

// A crash is reported on standard error (through the log below) before the process ends.
const bool g_fatal_handlers = (Ruvo::InstallFatalHandlers(), true);

constexpr const char* kUsage =
    "Usage: tabvert-convert [--open] [--raw] FILE...\n"
    "Converts each CSV FILE into an Excel 2.1 worksheet (.xls) beside it.\n"
    "\n"
    "  --open      open each converted file with the desktop's default application\n"
    "  --raw       keep every field's bytes as they are, even in UTF-8 files\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Prints the path of each converted file on standard output and the reason for each\n"
    "failure on standard error. Exit status: 0 when every file was converted, 1 when any\n"
    "failed or standard output could not be written, 2 for a usage error.\n";

// Writes text and a line end and flushes the stream; 0, or the error of a failed write. A reader
// that has gone (`| head`) or a full disk fails the write like any other error: it does not end
// the run, whose other files are still converted.
int PrintLine(std::FILE* stream, const Ruvo::wbuffer& text) {
  const Ruvo::port::WriteFailureGuard guard;
  const std::string bytes = Ruvo::port::EncodeOsString(text.sv());
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fputc('\n', stream);
  errno = 0;
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return 0;
  return errno != 0 ? errno : EIO;
}

int Run(const std::vector<std::u16string>& args) {
  auto logger = std::make_shared<Ruvo::CLogger>();
  logger->AddSink(std::make_shared<Ruvo::CFileLogSink>(Ruvo::port::StandardErrorHandle()));
  Ruvo::SetLogger(logger);

  bool open = false;
  Tabvert::CellText text = Tabvert::CellText::kFromUtf8;
  std::vector<Ruvo::wbuffer> inputs;
  bool options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::u16string_view arg = args[i];
    if (!options_done && arg.size() > 1 && arg[0] == u'-') {
      if (arg == u"--") {
        options_done = true;
      } else if (arg == u"--open") {
        open = true;
      } else if (arg == u"--raw") {
        text = Tabvert::CellText::kRaw;
      } else if (arg == u"--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (arg == u"--version") {
        std::puts("tabvert-convert " TABVERT_VERSION);
        return 0;
      } else {
        std::fprintf(stderr, "tabvert-convert: unknown option '%s'\n%s",
                     Ruvo::port::EncodeOsString(arg).c_str(), kUsage);
        return 2;
      }
    } else {
      inputs.emplace_back(arg.data(), static_cast<uint32_t>(arg.size()));
    }
  }
  if (inputs.empty()) {
    std::fputs("tabvert-convert: no file given\n", stderr);
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Where the file system cannot make files without a name, an output is written under a
  // temporary name; an interrupted conversion must not leave it behind.
  Ruvo::port::RemoveRegisteredFilesOnInterrupt();

  const Tabvert::RunInputs run(inputs);

  int status = 0;
  int output_error = 0;  // the first failure to write standard output
  for (const Ruvo::wbuffer& input : inputs) {
    Ruvo::wbuffer message;
    if (auto output = Tabvert::TryConvertFile(input, run, message, Ruvo::DefaultFileSystem(), text)) {
      const int error = PrintLine(stdout, *output);
      if (output_error == 0) output_error = error;
      if (open) Tabvert::OpenResult(*output);
    } else {
      (void)PrintLine(stderr, message);
      status = 1;
    }
  }
  // A script reading the paths must learn that some are missing (a full disk, a closed pipe).
  if (output_error != 0) {
    Ruvo::wbuffer line(u"tabvert-convert: cannot write standard output: ");
    line.append(Ruvo::port::ErrorText(static_cast<uint32_t>(output_error)));
    (void)PrintLine(stderr, line);
    status = 1;
  }
  return status;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Ruvo::port::FromWideChars(argv[i]));
  return Run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Ruvo::port::DecodeOsString(argv[i]));
  return Run(args);
}
#endif
