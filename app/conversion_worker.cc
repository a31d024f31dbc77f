/*
 * Each drop goes from Add through drops_ to Run, which moves it out and lets ConvertDrop convert
 * its files without holding the lock. Progress and failures flow back through Tell, which changes
 * news_ under mutex_, and Take copies them out for the window. stopping_, set under the same
 * mutex, makes Add and Tell do nothing and ends Run's loop, while stop_ reaches into the
 * conversion itself.
 */
#include "app/conversion_worker.h"

#include <string_view>
#include <utility>

#include "ruvo/port/path.h"

namespace Tabvert {

using Ruvo::wbuffer;

namespace {

// The name of the file itself, without its folder.
wbuffer OwnName(const wbuffer& path) {
  const std::u16string_view text = path.sv();
  const size_t end = text.find_last_of(Ruvo::port::kPathDirEnds);
  // For in/a.csv the last separator is at 2, so the name starts at 3: a.csv.
  const std::u16string_view name = end == std::u16string_view::npos ? text : text.substr(end + 1);
  return wbuffer(name.data(), static_cast<uint32_t>(name.size()));
}

}  // namespace

ConversionWorker::ConversionWorker(std::function<void()> notify, Opener open)
    : TThread(Ruvo::THREAD_PRIORITY_NORMAL, 0), notify_(std::move(notify)), open_(std::move(open)) {
  // The thread starts last, when the members that Run uses are all built.
  Resume();
}

ConversionWorker::~ConversionWorker() {
  // The body uses this class's members: it must have ended before they go.
  Stop();
}

void ConversionWorker::Add(std::vector<wbuffer> inputs) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    drops_.push_back(std::move(inputs));
  }
  queued_.notify_one();
}

WorkerNews ConversionWorker::Take() {
  const std::lock_guard lock(mutex_);
  WorkerNews news = news_;
  // Only the failures are cleared; the file and its progress stay, since a later change may update
  // just one of them.
  news_.failures.clear();
  told_ = false;
  return news;
}

void ConversionWorker::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    drops_.clear();
  }
  // Requested after stopping_ is set, so Tell already drops the failure that the stop brings
  // about.
  stop_.request_stop();
  queued_.notify_one();
  Wait();
}

template <typename Change>
void ConversionWorker::Tell(Change change) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return;
  change(news_);
  if (!std::exchange(told_, true)) notify_();
}

int32_t ConversionWorker::Run() {
  for (;;) {
    std::vector<wbuffer> inputs;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !drops_.empty(); });
      if (stopping_) return 0;
      inputs = std::move(drops_.front());
      drops_.pop_front();
    }
    ConvertDrop(inputs);
    Tell([this](WorkerNews& news) {
      // The next drop, when one is queued, goes on where this one ended.
      if (drops_.empty()) news.files = 0;
    });
  }
}

void ConversionWorker::ConvertDrop(const std::vector<wbuffer>& inputs) {
  const RunInputs run(inputs);
  ConvertOptions options;
  options.stop = stop_.get_token();
  options.progress = [this](const ReadProgress& read) {
    Tell([&read](WorkerNews& news) { news.read = read; });
  };
  const auto files = static_cast<uint32_t>(inputs.size());
  for (uint32_t i = 0; i < files; ++i) {
    // Changed in one step, so that Take never pairs a new name with the progress of the file
    // before.
    Tell([&](WorkerNews& news) {
      news.file = i + 1;
      news.files = files;
      news.name = OwnName(inputs[i]);
      news.read = ReadProgress{};
    });
    wbuffer message;
    const std::optional<wbuffer> output =
        TryConvertFile(inputs[i], run, message, Ruvo::DefaultFileSystem(), options);
    // A stop fails the file being converted; the window that asked for it is going.
    if (stop_.stop_requested()) return;
    if (output) {
      open_(*output);
    } else {
      Tell([&message](WorkerNews& news) { news.failures.push_back(std::move(message)); });
    }
  }
}

}  // namespace Tabvert
