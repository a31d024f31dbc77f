// The sheet writer under a limit only POSIX systems set on a process: the largest file it may
// make.
#include "miniexcel/sheet_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "miniexcel/test_files.h"

namespace miniexcel {
namespace {

// The process may not make files larger than a limit, as under a quota: the file stops short,
// and the writer must say so. Runs in a child, which alone takes the limit.
TEST(SheetWriter, FileSizeLimitIsReported) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("out.xls");
  constexpr rlim_t kLimit = 1000;
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) _exit(11);
    const int fd = fileno(stream);
    excelSheetWriter writer(stream);
    bool refused = false;
    for (std::size_t i = 0; i < 100000 && !refused; ++i) {
      refused = !writer.WriteLabel(i, 0, "text", 4);
    }
    if (!refused) _exit(12);
    if (writer.Finish()) _exit(13);
    if (writer.ErrorNumber() != EFBIG) _exit(14);
    if (testing::IsOpenDescriptor(fd)) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::ReadFile(path).size(), kLimit);
}

}  // namespace
}  // namespace miniexcel
