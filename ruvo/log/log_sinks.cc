/*
 * Formats entries as encoded text lines for a file handle, or collects them in a vector. The file
 * sink builds the whole line first and hands it over in one call, turning an error into an
 * exception. The memory sink changes and reads its entries and counters under one mutex, so one
 * thread may look at them while another is still logging.
 */
#include "ruvo/log/log_sinks.h"

#include <string>
#include <utility>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/text.h"

namespace Ruvo {

void CFileLogSink::Write(int64_t time, int32_t severity, const wbuffer& channel,
                         const wbuffer& message) {
  wbuffer line;
  line.append_number(time / 1000000);
  line.push_back(u'.');
  // Adding 1000000 forces seven digits and the append skips the first: a time of 1700000000000042
  // leaves 42, gives 1000042 and prints 000042. This holds for times from zero up.
  const wbuffer micros = wbuffer::number_text(static_cast<uint64_t>(time % 1000000 + 1000000));
  line.append(micros, 1);  // six digits, leading zeros kept
  line.push_back(u' ');
  line.append_number(severity);
  line.push_back(u' ');
  line.append(channel);
  line.append(u": ");
  line.append(message);
  line.push_back(u'\n');
  const std::string bytes = port::EncodeOsString(line.sv());
  uint32_t done = 0;
  if (const uint32_t error = port::FileWrite(handle_, bytes.data(),
                                             static_cast<uint32_t>(bytes.size()), done)) {
    wbuffer text(u"CFileLogSink::Write - failed write the log\n");
    AppendSysErrorLines(text, u"  sys error code = ", u"  sys error desc = ", error);
    throw sysfileExp(1, text);
  }
}

void CMemoryLogSink::Write(int64_t time, int32_t severity, const wbuffer& channel,
                           const wbuffer& message) {
  Entry entry{time, severity, channel, message};
  // Kept after Write returns, so views of the caller's buffers become copies.
  entry.channel.make_own();
  entry.message.make_own();
  std::lock_guard guard(lock_);
  entries_.push_back(std::move(entry));
}

void CMemoryLogSink::Flush() {
  std::lock_guard guard(lock_);
  ++flushes_;
}

void CMemoryLogSink::OnThreadEnd() {
  std::lock_guard guard(lock_);
  ++thread_ends_;
}

std::vector<CMemoryLogSink::Entry> CMemoryLogSink::Entries() const {
  std::lock_guard guard(lock_);
  // The copy is made before the guard is released, so later writes cannot disturb a caller's loop
  // over it.
  return entries_;
}

uint32_t CMemoryLogSink::FlushCount() const {
  std::lock_guard guard(lock_);
  return flushes_;
}

uint32_t CMemoryLogSink::ThreadEndCount() const {
  std::lock_guard guard(lock_);
  return thread_ends_;
}

}  // namespace Ruvo
