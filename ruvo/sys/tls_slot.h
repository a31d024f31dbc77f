// `CTlsSlot`, one thread-local storage slot: every thread sees its own pointer in it, null until
// the thread stores one. The text-conversion facade keeps each thread's engines in one.
//
// The object owns the slot from construction to destruction. Freeing the slot does not touch the
// values threads still store in it: what they point to belongs to whoever stored it.
//
// Failures throw tlsExp (code: CTlsSlot 1, GetValue 2, SetValue 3, ~CTlsSlot 4). Making a slot
// fails when the system has none left (error number port::kErrorNoMoreSlots).
#pragma once

#include <cstdint>

namespace Ruvo {

class CTlsSlot {
 public:
  CTlsSlot();
  // A failure to free the slot is thrown unless an exception is already propagating.
  ~CTlsSlot() noexcept(false);

  CTlsSlot(const CTlsSlot&) = delete;
  CTlsSlot& operator=(const CTlsSlot&) = delete;

  // The calling thread's pointer; null when it never stored one.
  void* GetValue() const;
  void SetValue(void* value);

  uint32_t Index() const noexcept { return index_; }

 private:
  uint32_t index_;
};

}  // namespace Ruvo
