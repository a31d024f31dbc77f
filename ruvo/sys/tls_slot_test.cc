/*
 * Checks that a slot gives each thread its own pointer, and that using up the system's slots
 * raises tlsExp with code 1 until some are freed.
 */
#include "ruvo/sys/tls_slot.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/error.h"
#include "ruvo/sys/testing/error_text.h"

namespace Ruvo {
namespace {

TEST(CTlsSlot, EachThreadSeesItsOwnValueAndNullBeforeSettingOne) {
  CTlsSlot slot;
  EXPECT_EQ(slot.GetValue(), nullptr);
  int mine = 1;
  slot.SetValue(&mine);

  // Starts non-null, so the null expected later can only have come from GetValue in the new
  // thread.
  void* before = &mine;
  void* after = nullptr;
  int theirs = 2;
  std::thread([&] {
    before = slot.GetValue();
    slot.SetValue(&theirs);
    after = slot.GetValue();
  }).join();
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(after, &theirs);
  EXPECT_EQ(slot.GetValue(), &mine);

  slot.SetValue(nullptr);
  EXPECT_EQ(slot.GetValue(), nullptr);
}

TEST(CTlsSlot, RunningOutOfSlotsIsReported) {
  // The system's slots are few (1024 with glibc); take them all.
  std::vector<std::unique_ptr<CTlsSlot>> slots;
  bool ran_out = false;
  // The cap ends the loop on a system that never runs out; ran_out then stays false and the test
  // fails.
  while (!ran_out && slots.size() < 100000) {
    try {
      slots.push_back(std::make_unique<CTlsSlot>());
    } catch (const tlsExp& e) {
      ran_out = true;
      EXPECT_EQ(e.Code(), 1);
      EXPECT_EQ(std::u16string(e.Description().sv()),
                test_support::SysFailure(u"CTlsSlot::CTlsSlot - error create TLS Slot\n",
                                         u"  sys error code = ", u"  sys error desc = ",
                                         port::kErrorNoMoreSlots));
    }
  }
  EXPECT_TRUE(ran_out);
  // Destroying the objects frees their slots, without which the next construction would fail too.
  slots.clear();
  EXPECT_NO_THROW(CTlsSlot());
}

}  // namespace
}  // namespace Ruvo
