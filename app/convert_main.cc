// tabvert-convert: the window's conversion from the command line, for scripts and for people
// without a desktop. Converts each file in order, prints each output path on standard output and
// each failure, with the text the window would show, on standard error.
//
// The arguments reach the program as the library's UTF-16 text, as the platform's programs take
// them (ruvo/port/process.h): on Windows from the system's own wide command line, with its
// patterns (*.csv) expanded, elsewhere as bytes decoded losslessly. What it prints goes out as the
// platform's console programs write text (ruvo/port/standard_streams.h): a Windows console shows
// the characters, files and pipes get UTF-8.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/fatal/fatal_handlers.h"
#include "ruvo/log/log.h"
#include "ruvo/log/log_sinks.h"
#include "ruvo/port/interrupt_cleanup.h"
#include "ruvo/port/log_io.h"
#include "ruvo/port/process.h"
#include "ruvo/port/standard_streams.h"

namespace {

// A crash is reported on standard error (through the log below) before the process ends.
const bool g_fatal_handlers = (Ruvo::InstallFatalHandlers(), true);

#if defined(_WIN32)
// Windows programs answer /? with their help, and leave no pattern to the shell. A console shows
// what they print as characters; elsewhere it is UTF-8.
constexpr bool kWindowsHabits = true;
#define TABVERT_HELP_OPTION "  --help, /?  "
#define TABVERT_PATTERNS                                                                           \
  "A FILE with * or ? stands for the files that match it, unless it is in double quotes.\n\n"
#define TABVERT_STREAMS                                                                            \
  "Prints the path of each converted file on standard output and the reason for each\n"            \
  "failure on standard error, in UTF-8 where these are files or pipes. Exit status: 0\n"           \
  "when every file was converted, 1 when any failed or standard output could not be\n"             \
  "written, 2 for a usage error.\n"
#else
constexpr bool kWindowsHabits = false;
#define TABVERT_HELP_OPTION "  --help      "
#define TABVERT_PATTERNS ""
#define TABVERT_STREAMS                                                                            \
  "Prints the path of each converted file on standard output and the reason for each\n"            \
  "failure on standard error. Exit status: 0 when every file was converted, 1 when any\n"          \
  "failed or standard output could not be written, 2 for a usage error.\n"
#endif

constexpr std::u16string_view kUsage =
    u"Usage: tabvert-convert [--open] [--raw] [--separator=SEP] FILE...\n"
    u"Converts each CSV FILE into an Excel 2.1 worksheet (.xls) beside it.\n"
    u"\n"
    u"  --open      open each converted file with the desktop's default application\n"
    u"  --raw       keep every field's bytes as they are, even in UTF-8 files\n"
    u"  --separator=auto|comma|semicolon|tab\n"
    u"              what separates the fields; auto (the default) tells it from each\n"
    u"              file's name (.tsv and .tab: tab) and first rows\n"
    u"" TABVERT_HELP_OPTION "show this help and exit\n"
    u"  --version   show the version and exit\n"
    u"\n"
    u"" TABVERT_PATTERNS TABVERT_STREAMS;

using Ruvo::port::WriteText;

constexpr std::u16string_view kSeparatorOption = u"--separator=";

std::optional<Tabvert::Separator> SeparatorNamed(std::u16string_view name) {
  if (name == u"auto") return Tabvert::Separator::kAuto;
  if (name == u"comma") return Tabvert::Separator::kComma;
  if (name == u"semicolon") return Tabvert::Separator::kSemicolon;
  if (name == u"tab") return Tabvert::Separator::kTab;
  return std::nullopt;
}

// Writes text and a line end to standard output or error: 0, or the system's error number of a
// failed write. A reader that has gone (`| head`) or a full disk fails the write like any other
// error: it does not end the run, whose other files are still converted.
uint32_t PrintLine(Ruvo::port::FileHandle stream, const Ruvo::wbuffer& text) {
  std::u16string line(text.sv());
  line.push_back(u'\n');
  return WriteText(stream, line);
}

int Run(const std::vector<std::u16string>& args) {
  auto logger = std::make_shared<Ruvo::CLogger>();
  logger->AddSink(std::make_shared<Ruvo::CFileLogSink>(Ruvo::port::StandardErrorHandle()));
  Ruvo::SetLogger(logger);

  const Ruvo::port::FileHandle out = Ruvo::port::StandardOutputHandle();
  const Ruvo::port::FileHandle err = Ruvo::port::StandardErrorHandle();
  bool open = false;
  Tabvert::ConvertOptions options;
  std::vector<Ruvo::wbuffer> inputs;
  bool options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::u16string_view arg = args[i];
    if (!options_done && kWindowsHabits && arg == u"/?") {
      (void)WriteText(out, kUsage);
      return 0;
    }
    if (!options_done && arg.size() > 1 && arg[0] == u'-') {
      if (arg == u"--") {
        options_done = true;
      } else if (arg == u"--open") {
        open = true;
      } else if (arg == u"--raw") {
        options.text = Tabvert::CellText::kRaw;
      } else if (arg.starts_with(kSeparatorOption)) {
        const std::optional<Tabvert::Separator> separator =
            SeparatorNamed(arg.substr(kSeparatorOption.size()));
        if (!separator) {
          std::u16string message = u"tabvert-convert: unknown separator '";
          message.append(arg.substr(kSeparatorOption.size())).append(u"'\n").append(kUsage);
          (void)WriteText(err, message);
          return 2;
        }
        options.separator = *separator;
      } else if (arg == u"--help") {
        (void)WriteText(out, kUsage);
        return 0;
      } else if (arg == u"--version") {
        (void)WriteText(out, u"tabvert-convert " TABVERT_VERSION "\n");
        return 0;
      } else {
        std::u16string message = u"tabvert-convert: unknown option '";
        message.append(arg).append(u"'\n").append(kUsage);
        (void)WriteText(err, message);
        return 2;
      }
    } else {
      inputs.emplace_back(arg.data(), static_cast<uint32_t>(arg.size()));
    }
  }
  if (inputs.empty()) {
    std::u16string message = u"tabvert-convert: no file given\n";
    message.append(kUsage);
    (void)WriteText(err, message);
    return 2;
  }

  // Where the file system cannot make files without a name, an output is written under a
  // temporary name; an interrupted conversion must not leave it behind.
  Ruvo::port::RemoveRegisteredFilesOnInterrupt();

  const Tabvert::RunInputs run(inputs);

  int status = 0;
  uint32_t output_error = 0;  // the first failure to write standard output
  for (const Ruvo::wbuffer& input : inputs) {
    Ruvo::wbuffer message;
    if (auto output = Tabvert::TryConvertFile(input, run, message, Ruvo::DefaultFileSystem(), options)) {
      const uint32_t error = PrintLine(out, *output);
      if (output_error == 0) output_error = error;
      if (open) Tabvert::OpenResult(*output);
    } else {
      (void)PrintLine(err, message);
      status = 1;
    }
  }
  // A script reading the paths must learn that some are missing (a full disk, a closed pipe).
  if (output_error != 0) {
    Ruvo::wbuffer line(u"tabvert-convert: cannot write standard output: ");
    line.append(Ruvo::GetSysErrorDesc(output_error));
    (void)PrintLine(err, line);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return Run(Ruvo::port::ProgramArguments(argc, argv)); }
