#include "ruvo/sys/tls_slot.h"

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/port/thread.h"
#include "ruvo/sys/sys_failure.h"

namespace Ruvo {
namespace {

// The detail line that comes before the error lines of every failure but the creation.
wbuffer IndexLine(uint32_t index) {
  wbuffer line(u"  slot's index   = ");
  line.append_number(index);
  line.append(u"\n");
  return line;
}

}  // namespace

CTlsSlot::CTlsSlot() {
  const port::NewTlsSlotResult made = port::NewTlsSlot();
  if (made.error != 0) {
    IMPL::ThrowSysFailure<tlsExp>(1, u"CTlsSlot::CTlsSlot - error create TLS Slot\n",
                                  IMPL::kSysCallLabels, made.error);
  }
  index_ = made.index;
}

CTlsSlot::~CTlsSlot() noexcept(false) {
  const uint32_t error = port::FreeTlsSlot(index_);
  if (error == 0) return;
  IMPL::ReportCloseFailure<tlsExp>(4, u"CTlsSlot::~CTlsSlot - error release TLS Slot\n", error,
                                   IndexLine(index_));
}

void* CTlsSlot::GetValue() const {
  const port::TlsValue got = port::GetTlsSlotValue(index_);
  // A null value with no error is a thread that never stored one.
  if (got.value == nullptr && got.error != 0) {
    IMPL::ThrowSysFailure<tlsExp>(2, u"CTlsSlot::GetValue - error get TLS Slot\n",
                                  IMPL::kSysCallLabels, got.error, IndexLine(index_));
  }
  return got.value;
}

void CTlsSlot::SetValue(void* value) {
  const uint32_t error = port::SetTlsSlotValue(index_, value);
  if (error != 0) {
    IMPL::ThrowSysFailure<tlsExp>(3, u"CTlsSlot::SetValue - error set TLS Slot\n",
                                  IMPL::kSysCallLabels, error, IndexLine(index_));
  }
}

}  // namespace Ruvo
