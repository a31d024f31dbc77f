#include "ruvo/port/call_stack.h"

#include <string>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

constexpr int kCallLine = __LINE__ + 4;  // the line of the CallStack call below

__attribute__((noinline)) std::vector<StackFrame> WalkFromHere() {
  std::vector<StackFrame> frames =
      CallStack(nullptr);
  asm volatile("");  // keeps the call from becoming a tail call
  return frames;
}

TEST(CallStack, NamesFunctionsModulesFilesAndLines) {
  const std::vector<StackFrame> frames = WalkFromHere();
  ASSERT_GE(frames.size(), 2u);
  // The walk starts at the caller of CallStack.
  const StackFrame& first = frames[0];
  EXPECT_EQ(first.function, "Ruvo::port::(anonymous namespace)::WalkFromHere()");
  EXPECT_EQ(first.module.substr(0, first.module.find('.')), "ruvo_port_tests");
  ASSERT_GE(first.file.size(), std::string("call_stack_test.cc").size());
  EXPECT_EQ(first.file.substr(first.file.find_last_of("/\\") + 1), "call_stack_test.cc");
  EXPECT_EQ(first.line, static_cast<uint32_t>(kCallLine));
  EXPECT_EQ(frames[1].function,
            "Ruvo::port::(anonymous namespace)::CallStack_NamesFunctionsModulesFilesAndLines_"
            "Test::TestBody()");
}

}  // namespace
}  // namespace Ruvo::port
