// The window's converter: converts the files of each drop on a thread of its own, drop after drop
// in the order they came, so that the window answers while a drop of large files is converted.
// It opens each result as soon as it is written and keeps what the window shows of the work (the
// file being converted, how far it has been read, the failures' texts) for the window to take on
// its own thread: the worker tells it once that there is news, and tells it again only after the
// window has taken it, so a quick file's many reads never flood the window with messages.
//
// Stopping abandons the file being converted at its next block read, the way a failed conversion
// is abandoned (nothing new is left behind, an existing sheet stays; a sheet already complete is
// saved whole), and drops the files still queued.
//
// The library's thread class (ruvo/sys/thread.h) runs the body: it gives the thread an alternate
// stack for crash reports and frees the thread's library data when it ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "app/conversion.h"
#include "ruvo/core/buffer.h"
#include "ruvo/sys/thread.h"

namespace Tabvert {

// What the window shows of the work, as ConversionWorker::Take gives it.
struct WorkerNews {
  // The file being converted: its place in its drop (from 1) of the drop's files, its own name
  // (without its folder) and how far it has been read. files is 0 once every drop is done.
  uint32_t file = 0;
  uint32_t files = 0;
  Ruvo::wbuffer name;
  ReadProgress read;
  // The texts of the failure boxes (TryConvertFile's messages) since the last Take, in the order
  // of the files.
  std::vector<Ruvo::wbuffer> failures;
};

class ConversionWorker final : public Ruvo::TThread {
 public:
  using Opener = std::function<void(const Ruvo::wbuffer& output)>;

  // Starts the thread. notify is called on the worker's thread, with the worker's lock held (it
  // must not call the worker), when there is news and the window has taken all news before it.
  // open opens a written result.
  explicit ConversionWorker(std::function<void()> notify, Opener open = OpenResult);
  // Stops as Stop does.
  ~ConversionWorker() override;

  // Queues the files of one drop behind the drops before it.
  void Add(std::vector<Ruvo::wbuffer> inputs);
  // The news since the last Take; from then on, new news is told again.
  WorkerNews Take();
  // Abandons the file being converted and the queued drops, and waits for the thread to end.
  // Nothing is told once Stop has begun, and no other file is converted or opened.
  void Stop();

 protected:
  int32_t Run() override;

 private:
  void ConvertDrop(const std::vector<Ruvo::wbuffer>& inputs);
  // Changes the news with change, under the lock, and tells of it.
  template <typename Change>
  void Tell(Change change);

  std::function<void()> notify_;
  Opener open_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable queued_;
  // Under mutex_:
  std::deque<std::vector<Ruvo::wbuffer>> drops_;
  WorkerNews news_;
  bool told_ = false;  // news not taken yet has been told
  bool stopping_ = false;
};

}  // namespace Tabvert
