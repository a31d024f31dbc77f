// The POSIX side of the interrupt cleanup: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#include "ruvo/port/interrupt_cleanup.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;

class SignalCleanup : public ::testing::Test {
 protected:
  fs::path Make(const std::string& name) const {
    std::ofstream(dir_ / name) << "partial";
    return dir_ / name;
  }
  // Runs body in a child and returns its wait status; handlers are installed only there.
  template <class Body>
  static int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
      const rlimit no_core{0, 0};  // SIGQUIT would leave a core file
      setrlimit(RLIMIT_CORE, &no_core);
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }
  testing::TempDir dir_{"ruvo-signal-"};
};

TEST_F(SignalCleanup, RegisteredFilesGoAndTheSignalStillEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const fs::path temp = Make("out.xls.~temp");
    const fs::path released = Make("released");
    const fs::path kept = Make("kept");
    const int status = InChild([&] {
      RemoveRegisteredFilesOnInterrupt();
      RegisterFileForRemoval(DecodeOsString(temp.string()));
      UnregisterFile(RegisterFileForRemoval(DecodeOsString(released.string())));
      raise(sig);
      _exit(3);  // not reached when the signal ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(temp)) << sig;
    EXPECT_TRUE(fs::exists(released)) << sig;
    EXPECT_TRUE(fs::exists(kept)) << sig;
  }
}

TEST_F(SignalCleanup, IgnoredSignalStaysIgnored) {
  const fs::path temp = Make("temp");
  const int status = InChild([&] {
    signal(SIGHUP, SIG_IGN);
    RemoveRegisteredFilesOnInterrupt();
    RegisterFileForRemoval(DecodeOsString(temp.string()));
    raise(SIGHUP);
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(fs::exists(temp));
}

}  // namespace
}  // namespace Ruvo::port
