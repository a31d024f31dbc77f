// Two ready-made log sinks (ruvo/log/logger.h): `CFileLogSink` writes one line per entry to a
// file handle (the command-line converter's standard error), `CMemoryLogSink` keeps the entries
// for whoever wants to look at them later (tests).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ruvo/core/buffer.h"
#include "ruvo/log/logger.h"
#include "ruvo/port/file.h"

namespace Ruvo {

// Writes "seconds.microseconds severity channel: message" and a line feed per entry, in the
// system's byte encoding; a message of several lines keeps its line feeds. The handle stays the
// caller's. A failed write is thrown as sysfileExp (the logger swallows it).
class CFileLogSink : public ILogSink {
 public:
  explicit CFileLogSink(port::FileHandle handle) : handle_(handle) {}

  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override;
  // Entries are written whole as they come; there is nothing to flush.
  void Flush() override {}

 private:
  port::FileHandle handle_;
};

class CMemoryLogSink : public ILogSink {
 public:
  struct Entry {
    int64_t time;
    int32_t severity;
    wbuffer channel;
    wbuffer message;
  };

  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override;
  void Flush() override;
  void OnThreadEnd() override;

  std::vector<Entry> Entries() const;
  uint32_t FlushCount() const;
  uint32_t ThreadEndCount() const;

 private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  uint32_t flushes_ = 0;
  uint32_t thread_ends_ = 0;
};

}  // namespace Ruvo
