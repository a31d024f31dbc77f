#include "ruvo/sys/process.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/process.h"

namespace Ruvo {

namespace IMPL {
struct PROCESS_RECORD {
  port::ProcessHandles handles;
};
}  // namespace IMPL

static_assert(CProcess::kNoExtraFlags == port::kNoExtraCreationFlags);

CProcess::CProcess(const CProcess& other) noexcept : record_(other.record_), count_(other.count_) {
  if (count_ != nullptr) count_->fetch_add(1, std::memory_order_relaxed);
}

CProcess::CProcess(CProcess&& other) noexcept
    : record_(std::exchange(other.record_, nullptr)),
      count_(std::exchange(other.count_, nullptr)) {}

CProcess& CProcess::operator=(const CProcess& other) {
  if (record_ == other.record_) return *this;
  // The old share goes out with `old`, after the new one is in place: a close failure thrown
  // from there leaves this object holding what it was given.
  const CProcess old(std::move(*this));
  record_ = other.record_;
  count_ = other.count_;
  if (count_ != nullptr) count_->fetch_add(1, std::memory_order_relaxed);
  return *this;
}

CProcess& CProcess::operator=(CProcess&& other) {
  if (this == &other) return *this;
  const CProcess old(std::move(*this));
  record_ = std::exchange(other.record_, nullptr);
  count_ = std::exchange(other.count_, nullptr);
  return *this;
}

CProcess::~CProcess() noexcept(false) { __Release(); }

void CProcess::__Release() {
  IMPL::PROCESS_RECORD* const record = std::exchange(record_, nullptr);
  std::atomic<int32_t>* const count = std::exchange(count_, nullptr);
  if (count == nullptr || count->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete count;
  __CloseProcess(record);
}

void CProcess::__CloseProcess(IMPL::PROCESS_RECORD* record) {
  if (record == nullptr) return;
  const uint32_t error = port::CloseProcessHandles(record->handles);
  delete record;
  // A second exception thrown while one propagates would end the process.
  if (error == 0 || std::uncaught_exceptions() > 0) return;
  wbuffer text(u"CProcess::__CloseProcess - error close process\n");
  AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error);
  throw procExp(4, text);
}

uint32_t CProcess::Create(const wbuffer& command_line, const wbuffer& current_directory,
                          const std::vector<wbuffer>& environment, uint32_t extra_flags,
                          bool start_suspended, bool hidden) {
  __Release();

  // The system may rewrite the line it is handed (Windows does), so it gets a private copy and
  // the caller's text stays as it was for the error description.
  const std::u16string line(command_line.sv());
  std::vector<std::u16string> child_environment;
  child_environment.reserve(environment.size());
  for (const wbuffer& entry : environment) child_environment.emplace_back(entry.sv());

  const port::StartedProcess started =
      port::StartProcess(line, current_directory.sv(), child_environment, extra_flags,
                         start_suspended, hidden);
  if (started.error != 0) {
    wbuffer text(u"CProcess::Create - failed creating process\n");
    text.append(u"  cmd line     = ");
    text.append(command_line);
    text.append(u"\n");
    AppendSysErrorLines(text, u"  system error = ", u"  error desc   = ", started.error);
    throw procExp(2, text);
  }

  IMPL::PROCESS_RECORD* record = nullptr;
  try {
    record = new IMPL::PROCESS_RECORD{started.handles};
    count_ = new std::atomic<int32_t>(1);
  } catch (...) {
    // The child runs on; only what was handed out for it must not leak.
    delete record;
    port::CloseProcessHandles(started.handles);
    throw;
  }
  record_ = record;
  return started.process_id;
}

}  // namespace Ruvo
