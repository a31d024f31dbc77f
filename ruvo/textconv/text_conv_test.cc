/*
 * Checks the base engine's byte mapping and creation methods, then the shared handle's counting.
 * The conversions start from non-empty buffers and go on appending to them, so a call that cleared
 * its output would fail. The handle test uses an engine that counts its own live objects, which
 * shows when destruction happens.
 */
#include "ruvo/textconv/text_conv.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>

#include "ruvo/textconv/testing/strings.h"

namespace Ruvo {
namespace {

using textconv_testing::N;
using textconv_testing::U;

TEST(PlainByteEngine, WidensBySignExtensionAndNarrowsToTheLowByte) {
  TTextConv engine;
  wbuffer wide(u"<");
  // The explicit length 7 keeps the NUL and the "z" after it; a view made from the pointer alone
  // would end after 0xFF.
  engine.AppendMBtoWC(wide, buffer(std::string_view("a\xE9\x80\x7F\xFF\0z", 7)));
  EXPECT_EQ(U(wide), std::u16string(u"<a\uFFE9\uFF80\x7F\uFFFF", 6) + std::u16string(1, 0) + u"z");
  EXPECT_EQ(wide.c_str()[wide.length()], 0) << "terminated";

  buffer narrow(">");
  engine.AppendWCtoMB(narrow, wbuffer(u"a\u00E9\u01E9\u4E2D\uFFE9"));
  // U+00E9, U+01E9 and U+FFE9 share the low byte E9, so they come out alike.
  EXPECT_EQ(N(narrow), ">a\xE9\xE9\x2D\xE9");
  EXPECT_EQ(narrow.c_str()[narrow.length()], 0) << "terminated";

  // Empty input appends nothing.
  engine.AppendMBtoWC(wide, buffer());
  engine.AppendWCtoMB(narrow, wbuffer());
  // Still "<" plus seven units, and ">" plus five bytes below.
  EXPECT_EQ(wide.length(), 8u);
  EXPECT_EQ(narrow.length(), 6u);
}

TEST(PlainByteEngine, EveryCreationGivesANewPlainByteEngine) {
  const TTextConv engine;
  std::unique_ptr<TTextConv> made_by[] = {engine.Clone(), engine.CreateByCP(936),
                                          engine.CreateByEnc(buffer("UTF-8"))};
  for (const std::unique_ptr<TTextConv>& made : made_by) {
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made.get(), &engine);
    EXPECT_EQ(typeid(*made), typeid(TTextConv));
  }
}

// Counts the live engines of this kind.
struct CountedEngine : TTextConv {
  // The counter is held by reference, so it must outlive every engine.
  explicit CountedEngine(int& live) : live_(live) { ++live_; }
  ~CountedEngine() override { --live_; }
  int& live_;
};

TEST(TTextConvPtr, TheLastHandleDestroysTheEngine) {
  int live = 0;
  {
    TTextConvPtr first(std::make_unique<CountedEngine>(live));
    TTextConv* const engine = first.get();
    EXPECT_EQ(first.use_count(), 1);
    TTextConvPtr second = first;
    EXPECT_EQ(second.get(), engine);
    EXPECT_EQ(first.use_count(), 2);

    second = first;  // the same engine: nothing changes
    EXPECT_EQ(first.use_count(), 2);

    TTextConvPtr other(std::make_unique<CountedEngine>(live));
    EXPECT_EQ(live, 2);
    other = first;  // lets go of the other engine
    EXPECT_EQ(live, 1);
    EXPECT_EQ(first.use_count(), 3);

    // Moving hands over the share of `other`, so the count stays 3.
    TTextConvPtr moved = std::move(other);
    EXPECT_FALSE(other);
    EXPECT_EQ(moved.get(), engine);
    EXPECT_EQ(first.use_count(), 3);

    first.reset();
    second.reset();
    EXPECT_FALSE(first);
    EXPECT_EQ(first.use_count(), 0);
    // `moved` holds the last of the three shares and keeps the engine alive until the block ends.
    EXPECT_EQ(live, 1);
    EXPECT_EQ(moved.use_count(), 1);
  }
  EXPECT_EQ(live, 0);

  const TTextConvPtr empty(nullptr);
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.use_count(), 0);
}

}  // namespace
}  // namespace Ruvo
