// A file held open by another program for as long as the object lives: the child program
// ruvo_port_file_holder, built beside the test programs, opens it as a spreadsheet program opens
// the sheet it shows (kRead: read access, shared with readers alone), as a program that writes it
// (kWrite: write access, shared with nobody) or as one that lets others read and write it but not
// remove it (kKeep). Made with the layer's own calls, so that tests above the layer use it too.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "ruvo/port/file.h"
#include "ruvo/port/process.h"
#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/temp_dir.h"

namespace Ruvo::port::testing {

class HeldFile {
 public:
  enum class Mode { kRead, kWrite, kKeep };

  // Returns once the file is held; throws std::runtime_error when the holder does not hold it
  // within twenty seconds.
  HeldFile(const std::filesystem::path& file, Mode mode) : file_(ToLayerPath(file)) {
    const std::u16string holder = ToLayerPath(BesideTestProgram("ruvo_port_file_holder"));
    const std::u16string_view modes[] = {u" read ", u" write ", u" keep "};
    const std::u16string line = Cat({Quoted(holder), modes[static_cast<int>(mode)], Quoted(file_),
                                     u" ", Quoted(ToLayerPath(marker_))});
    const StartedProcess started =
        StartProcess(line, u"", {}, kNoExtraCreationFlags, false, true);
    if (started.error != 0) throw std::runtime_error("cannot start the file holder");
    (void)CloseProcessHandles(started.handles);
    if (!WaitFor([&] { return std::filesystem::exists(marker_); })) {
      throw std::runtime_error("the file holder does not hold the file");
    }
  }
  // Tells the holder to let go, and waits until it has.
  ~HeldFile() {
    std::error_code ignored;
    std::filesystem::remove(marker_, ignored);
    (void)WaitFor([&] {
      // A replacement, which no kind of holder lets happen.
      return FileCheckWriteAccess(file_) != kErrorInUse;
    });
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  template <class Done>
  static bool WaitFor(Done done) {
    for (int waited = 0; waited < 20000; waited += 10) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::u16string file_;
  TempDir marker_dir_{"ruvo-holder-"};
  std::filesystem::path marker_ = marker_dir_ / "holding";
};

}  // namespace Ruvo::port::testing
