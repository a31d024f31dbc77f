#include "app/conversion_worker.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/conversion_fixture.h"

namespace Tabvert {
namespace {

namespace fs = std::filesystem;
using namespace Tabvert::testing;  // NOLINT: the fixture and its helpers
using Ruvo::wbuffer;

// A window's side of the worker: it takes the news when told of it, as the window does on its
// own thread, and records what the worker opened.
class Worker : public Conversion {
 protected:
  // Takes the news each time the worker tells of it, with the failures gathered, until done says
  // that all that is awaited has come. A worker that never tells ends the test.
  template <typename Done>
  WorkerNews TakeUntil(Done done) {
    WorkerNews gathered;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (!told_.wait_for(lock, std::chrono::minutes(2), [this] { return told_count_ > 0; })) {
          ADD_FAILURE() << "the worker has told nothing for two minutes";
          return gathered;
        }
        told_count_ = 0;
      }
      WorkerNews news = worker_->Take();
      for (wbuffer& failure : news.failures) gathered.failures.push_back(failure);
      news.failures = std::move(gathered.failures);
      gathered = std::move(news);
      if (done(gathered)) return gathered;
    }
  }
  std::vector<std::string> Opened() {
    const std::lock_guard lock(mutex_);
    return opened_;
  }
  wbuffer Path(const std::string& name) { return W(S(dir_ / name)); }

  std::mutex mutex_;
  std::condition_variable told_;
  int told_count_ = 0;
  std::vector<std::string> opened_;
  // Held by a pointer: the library's threads may throw as they go, which a test's destructor may
  // not.
  std::unique_ptr<ConversionWorker> worker_ = std::make_unique<ConversionWorker>(
      [this] {
        {
          const std::lock_guard lock(mutex_);
          ++told_count_;
        }
        told_.notify_one();
      },
      [this](const wbuffer& output) {
        const std::lock_guard lock(mutex_);
        opened_.push_back(U8(output));
      });
};

// Rows of ASCII letters, 100 bytes each.
std::string LetterRows(int rows) {
  std::string text;
  for (int r = 0; r < rows; ++r) text += std::string(98, static_cast<char>('a' + r % 26)) + "\r\n";
  return text;
}

TEST_F(Worker, DropsAreConvertedInTheirOrderAndEachFailureIsToldInOrder) {
  Input("a.csv", "a\r\n");
  Input("b.csv", "b\r\n");
  Input("c.csv", LetterRows(5000));
  const fs::path bad = Input("bad.csv", "\"open quote\r\n");
  const fs::path missing = dir_ / "missing.csv";
  worker_->Add({Path("a.csv"), Path("missing.csv"), Path("b.csv")});
  worker_->Add({Path("c.csv"), Path("bad.csv")});
  const WorkerNews news =
      TakeUntil([](const WorkerNews& n) { return n.files == 0 && n.failures.size() == 2; });
  EXPECT_EQ(Opened(), (std::vector<std::string>{S(dir_ / "a.xls"), S(dir_ / "b.xls"),
                                                S(dir_ / "c.xls")}));
  ASSERT_EQ(news.failures.size(), 2u);
  EXPECT_EQ(U8(news.failures[0]), Failure(missing));
  EXPECT_EQ(U8(news.failures[1]), Failure(bad));
}

// The news names the file being converted by its place in its drop and its own name, and tells
// how far it has been read: at the end, all of the last file.
TEST_F(Worker, TellsTheFileOfItsDropAndHowFarItIsRead) {
  const std::string big = LetterRows(20000);
  Input("small.csv", "x\r\n");
  Input("big.csv", big);
  worker_->Add({Path("small.csv"), Path("big.csv")});
  uint32_t last_file = 0;
  const WorkerNews done = TakeUntil([&](const WorkerNews& n) {
    if (n.files != 0) {
      EXPECT_EQ(n.files, 2u);
      EXPECT_GE(n.file, last_file);
      last_file = n.file;
      EXPECT_EQ(U8(n.name), n.file == 1 ? "small.csv" : "big.csv");
      if (n.read.bytes != 0) {
        EXPECT_EQ(n.read.size, n.file == 1 ? 3 : static_cast<int64_t>(big.size()));
        EXPECT_LE(n.read.bytes, static_cast<uint64_t>(n.read.size));
      }
    }
    return n.files == 0;
  });
  EXPECT_EQ(U8(done.name), "big.csv");
  EXPECT_EQ(done.read.bytes, big.size());
  EXPECT_EQ(done.read.pass, 1u);
  EXPECT_EQ(Opened().size(), 2u);
}

// Stopping while a file is read abandons it (or, when its sheet was complete already, saves it
// whole) and converts nothing queued; nothing is left behind.
TEST_F(Worker, StopAbandonsTheFileBeingConvertedAndTheQueuedOnes) {
  const std::string big = LetterRows(60000);
  WriteFile(dir_ / "big.xls", "the old sheet");
  Input("big.csv", big);
  Input("next.csv", "n\r\n");
  Input("later.csv", "l\r\n");
  worker_->Add({Path("big.csv"), Path("next.csv")});
  worker_->Add({Path("later.csv")});
  TakeUntil([](const WorkerNews& n) { return n.file == 1 && n.read.bytes > 0; });
  worker_->Stop();
  worker_->Add({Path("later.csv")});

  EXPECT_EQ(Names(), (std::set<std::string>{"big.csv", "big.xls", "next.csv", "later.csv"}));
  const std::string sheet = ReadFile(dir_ / "big.xls");
  const std::vector<std::string> opened = Opened();
  if (sheet == "the old sheet") {
    EXPECT_TRUE(opened.empty());
  } else {
    // Stopped only once the sheet was complete: it is whole.
    fs::create_directory(dir_ / "whole");
    fs::copy_file(dir_ / "big.csv", dir_ / "whole" / "big.csv");
    ConvertFile(W(S(dir_ / "whole" / "big.csv")));
    EXPECT_TRUE(SameBytes(sheet, ReadFile(dir_ / "whole" / "big.xls")));
    EXPECT_LE(opened.size(), 1u);
  }
}

}  // namespace
}  // namespace Tabvert
