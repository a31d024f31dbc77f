/*
 * Exercises the reference-counted, copy-on-write buffer in its narrow, wide and byte kinds through
 * googletest cases. Small helpers copy a buffer into a standard container so it can be compared by
 * value, and self-referencing operations are checked against what std::u16string gives. Many cases
 * also look at data(), capacity() and use_count(), because equal text alone would not show whether
 * a block was shared, copied or kept. Tests that need allocations to move or fail install a
 * replacement heap through a guard object, which sets a process-wide hook and clears it at scope
 * end.
 */
#include "ruvo/core/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace Ruvo {
namespace {

// Converting through sv() compares by length, so a missing or extra element shows up even where a
// terminator would hide it.
std::string N(const buffer& b) { return std::string(b.sv()); }
std::u16string U(const wbuffer& b) { return std::u16string(b.sv()); }
std::vector<unsigned char> B(const byte_buffer& b) { return {b.begin(), b.end()}; }

// The terminator promised to every owned text.
template <class T>
void ExpectTerminated(const basic_buffer<T>& b) {
  // The strict comparison comes first because the next line reads the element at the length, which
  // exists only if capacity exceeds length. A failed ASSERT leaves this helper only; the calling
  // test goes on.
  ASSERT_LT(b.length(), b.capacity());
  EXPECT_EQ(b.c_str()[b.length()], T()) << "no terminator at the length";
}

// Swaps the block heap for the duration of a test.
class HeapHook {
 public:
  // The hook is one global for all buffers. The destructor stores null rather than the previous
  // function, so two hooks must not be nested: the inner one would switch the outer one off.
  explicit HeapHook(IMPL::block_heap_fn fn) { IMPL::buffer_heap_hook.store(fn); }
  ~HeapHook() { IMPL::buffer_heap_hook.store(nullptr); }
  // A copied guard would clear the hook when the first of the two is destroyed, while the other
  // still counts on it.
  HeapHook(const HeapHook&) = delete;
  HeapHook& operator=(const HeapHook&) = delete;
};

// Returns null without touching the old block, so whoever asked for the resize still owns it and
// its contents.
void* FailingHeap(void*, size_t, size_t) { return nullptr; }

// Every resize lands in a new block and the old one is scribbled over and freed, so any read
// through a stale pointer shows up as wrong text (and as a use-after-free under ASan).
void* MovingHeap(void* block, size_t old_bytes, size_t new_bytes) {
  // With a null block this is a plain allocation. If malloc fails, the old block is neither
  // overwritten nor freed.
  void* fresh = std::malloc(new_bytes);
  if (fresh && block) {
    // The smaller size bounds the copy, so a shrinking resize does not write past the new block
    // and a growing one does not read past the old.
    std::memcpy(fresh, block, std::min(old_bytes, new_bytes));
    std::memset(block, 0xDD, old_bytes);
    std::free(block);
  }
  return fresh;
}

TEST(Buffer, GrowthFollowsTheCapacityRule) {
  buffer b;
  // Three characters and the terminator make 4, and an empty handle has no old capacity to add: 0
  // / 2 + (4 | 31) = 31.
  b.append("abc");  // needs 4
  EXPECT_EQ(b.capacity(), 31u);
  // 3 + 36 characters and the terminator are 40, and 40 | 31 = 63, so 15 + 63 = 78. Half the old
  // capacity is added so that repeated appends do not resize each time.
  b.append(std::string(36, 'x'));  // needs 40: 31 / 2 + (40 | 31)
  EXPECT_EQ(b.capacity(), 78u);
  EXPECT_EQ(b.length(), 39u);
  ExpectTerminated(b);

  wbuffer w;
  w.push_back(u'a');  // needs 2 units
  EXPECT_EQ(w.capacity(), 15u);
  // The wide kind rounds with 15 instead of 31: 22 | 15 = 31, and 7 + 31 = 38.
  w.append(std::u16string(20, u'y'));  // needs 22: 15 / 2 + (22 | 15)
  EXPECT_EQ(w.capacity(), 38u);

  const buffer ten("0123456789");  // an exact copy: 11 elements
  EXPECT_EQ(ten.capacity(), 11u);
  buffer copy = ten;
  // A handle that leaves a shared block starts afresh, so half of the old capacity is not added as
  // it is when its own block grows.
  copy.push_back('!');  // shared, needs 11 + 1: a private block of 12 | 31
  EXPECT_EQ(copy.capacity(), 31u);
  buffer other = ten;
  other.reserve(11);  // shared, needing 11: 11 | 31
  EXPECT_EQ(other.capacity(), 31u);
  EXPECT_EQ(N(other), "0123456789");
  ExpectTerminated(other);

  buffer exact("abc");
  exact.reserve_exact(100);
  EXPECT_EQ(exact.capacity(), 100u);
  exact.reserve(50);  // already room: nothing happens
  EXPECT_EQ(exact.capacity(), 100u);
  EXPECT_EQ(N(exact), "abc");

  // The second holder is what forces a new block below; its text must survive the discard.
  buffer keep = exact;
  exact.reserve_discard(10);  // shared: a fresh block of 10, contents dropped
  EXPECT_EQ(exact.capacity(), 10u);
  EXPECT_EQ(exact.length(), 0u);
  EXPECT_EQ(N(keep), "abc");
}

TEST(Buffer, CopiesShareUntilOneOfThemChanges) {
  const buffer a("hello");
  {
    buffer b = a;
    EXPECT_EQ(b.data(), a.data());
    EXPECT_EQ(a.use_count(), 2);
    b.append(" world");
    EXPECT_EQ(N(a), "hello");
    EXPECT_EQ(a.length(), 5u);
    EXPECT_EQ(N(b), "hello world");
    EXPECT_NE(b.data(), a.data());
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);
    buffer c = a;
    buffer d = c;
    // The append has already moved b to its own block, so the three holders are a, c and d.
    EXPECT_EQ(a.use_count(), 3);
  }
  EXPECT_EQ(a.use_count(), 1);

  const buffer empty;
  const buffer empty_copy = empty;
  // An empty handle owns no block, hence the null data and the count of 0, yet c_str() must still
  // give a readable empty string.
  EXPECT_EQ(empty_copy.data(), nullptr);
  EXPECT_EQ(empty_copy.use_count(), 0);
  EXPECT_STREQ(empty_copy.c_str(), "");
}

// Every changing operation must work on a private block: through a shared handle the other holder
// keeps its text, and through a view the memory shown is never written.
TEST(Buffer, ChangesThroughSharedHandlesAndViewsStayPrivate) {
  // Each change runs twice, once on a copy that shares its block and once on a view of writable
  // storage, and must give the same text both times.
  struct Case {
    const char* name;
    std::function<void(buffer&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"append", [](buffer& b) { b.append("XY"); }, "abcdefXY"},
      {"push_back", [](buffer& b) { b.push_back('!'); }, "abcdef!"},
      {"erase", [](buffer& b) { b.erase(1, 2); }, "adef"},
      {"replace", [](buffer& b) { b.replace(1, 2, "Q"); }, "aQdef"},
      {"clear", [](buffer& b) { b.clear(); }, ""},
      {"reserve, write, set_length",
       [](buffer& b) {
         // Writing through data() is allowed only after reserve has made the block private. The
         // write at length() lands on the terminator, so set_length has to put a new one behind
         // it: six characters become seven.
         b.reserve(b.length() + 2);
         b.data()[0] = 'Z';
         b.data()[b.length()] = '+';
         b.set_length(b.length() + 1);
       },
       "Zbcdef+"},
      {"set_length", [](buffer& b) { b.set_length(3); }, "abc"},
      {"append_number", [](buffer& b) { b.append_number(7u); }, "abcdef7"},
      {"assign part", [](buffer& b) { b.assign(b.c_str() + 1, 2); }, "bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const buffer original("abcdef");
    buffer copy = original;
    c.change(copy);
    EXPECT_EQ(N(copy), c.want);
    EXPECT_EQ(N(original), "abcdef");
    EXPECT_EQ(original.use_count(), 1);
    // Clearing a shared handle leaves it with no block at all, and then there is no terminator to
    // look for.
    if (copy.data()) ExpectTerminated(copy);

    // A writable array rather than a literal, so a stray write would show as changed text in the
    // check after the call.
    char storage[] = "abcdef";
    buffer v = buffer::view(storage);
    ASSERT_TRUE(v.is_view());
    c.change(v);
    EXPECT_EQ(N(v), c.want);
    EXPECT_STREQ(storage, "abcdef");
    EXPECT_FALSE(v.is_view());
    if (v.data()) ExpectTerminated(v);
  }
}

TEST(Buffer, ViewsAndMakeOwn) {
  static const char16_t kText[] = u"abc";
  wbuffer v = wbuffer::view(kText);
  EXPECT_TRUE(v.is_view());
  EXPECT_EQ(v.data(), kText);
  EXPECT_EQ(v.length(), 3u);
  // A view does not report real room: the value is fixed per element kind and unrelated to the
  // three elements shown.
  EXPECT_EQ(v.capacity(), 0x7FFFFFFEu);
  EXPECT_EQ(buffer::view("x").capacity(), 0xFFFFFFFEu);
  // Copying a view copies the pointer, not the text, so the viewed memory must outlive the copies
  // too.
  const wbuffer copy = v;
  EXPECT_TRUE(copy.is_view());
  EXPECT_EQ(copy.data(), kText);

  v.make_own();
  EXPECT_FALSE(v.is_view());
  EXPECT_NE(v.data(), kText);
  // Three elements and the terminator, with no rounding up.
  EXPECT_EQ(v.capacity(), 4u);
  EXPECT_EQ(v.use_count(), 1);
  EXPECT_EQ(U(v), u"abc");
  ExpectTerminated(v);
  const char16_t* owned = v.data();
  v.make_own();  // not a view: nothing happens
  EXPECT_EQ(v.data(), owned);

  // Owning an empty view ends in the blockless state instead of allocating a block for a lone
  // terminator.
  wbuffer empty_view = wbuffer::view(kText, 0);
  empty_view.make_own();
  EXPECT_EQ(empty_view.data(), nullptr);
  EXPECT_EQ(empty_view.capacity(), 0u);

  const wbuffer text(u"hello world");
  // The count is clipped to what remains, 11 - 6 = 5. The result points into the block of text and
  // holds no count on it, so text must stay alive and unchanged.
  const wbuffer sub = text.substr(6, 100);
  EXPECT_TRUE(sub.is_view());
  EXPECT_EQ(sub.data(), text.data() + 6);
  EXPECT_EQ(U(sub), u"world");
}

// A view of a handle's own block assigned back to that handle must not outlive the block.
TEST(Buffer, AssigningAViewOfItselfKeepsTheText) {
  buffer x("hello world");
  // The right side points into the block that x is about to give up. Its five characters have to
  // be copied before that block is released or overwritten.
  x = x.substr(6);
  EXPECT_EQ(N(x), "world");
  EXPECT_FALSE(x.is_view());
  ExpectTerminated(x);
  x = x.substr(0, 3);
  EXPECT_EQ(N(x), "wor");
  ExpectTerminated(x);

  buffer y("moved view");
  buffer tail = y.substr(6);
  // Simply taking over the pointer of tail, as a move normally would, would leave y pointing into
  // the block it had just released.
  y = std::move(tail);
  EXPECT_EQ(N(y), "view");
  EXPECT_FALSE(y.is_view());
}

TEST(Buffer, AssignSharesWholeTextsAndCopiesParts) {
  const wbuffer a(u"abcdef");
  wbuffer b;
  b.assign(a);
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(a.use_count(), 2);
  b.assign(a, 1, 3);
  EXPECT_EQ(U(b), u"bcd");
  EXPECT_NE(b.data(), a.data());
  EXPECT_EQ(a.use_count(), 1);
  b.assign(a, 2);  // to the end, but not from 0: a copy
  EXPECT_EQ(U(b), u"cdef");
  EXPECT_NE(b.data(), a.data());

  // A byte buffer can share a mere prefix because each handle keeps its own length and no
  // terminator is needed at index 3. The range starting at 1 further down is copied.
  byte_buffer bytes(reinterpret_cast<const unsigned char*>("\x01\x02\x03\x04\x05"), 5);
  byte_buffer prefix;
  prefix.assign(bytes, 0, 3);  // a prefix shares the block
  EXPECT_EQ(prefix.data(), bytes.data());
  EXPECT_EQ(prefix.length(), 3u);
  EXPECT_EQ(bytes.length(), 5u);
  EXPECT_EQ(bytes.use_count(), 2);
  prefix.assign(bytes, 1, 2);
  EXPECT_EQ(B(prefix), (std::vector<unsigned char>{2, 3}));
  EXPECT_NE(prefix.data(), bytes.data());
}

TEST(Buffer, AssignFromItsOwnTextSelectsTheRange) {
  struct Case {
    uint32_t offset;
    uint32_t count;
    std::u16string want;
  };
  // The pairs cover the whole text, an inner range, a count clipped from 100 to 3, a prefix, and
  // empty ranges at the end and in the middle.
  const Case cases[] = {
      {0, npos, u"abcdefgh"}, {2, 3, u"cde"}, {5, 100, u"fgh"},
      {0, 4, u"abcd"},        {8, 0, u""},    {3, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "," << c.count);
    wbuffer by_pointer(u"abcdefgh");
    by_pointer.assign(by_pointer.data() + c.offset, c.count);
    EXPECT_EQ(U(by_pointer), c.want);
    // This also holds for the empty results: the handle keeps a block, because the helper demands
    // a capacity above the length.
    ExpectTerminated(by_pointer);

    wbuffer by_handle(u"abcdefgh");
    by_handle.assign(by_handle, c.offset, c.count);
    EXPECT_EQ(U(by_handle), c.want);
    ExpectTerminated(by_handle);

    // Here the source sits in a block that the handle has to leave, while the other holder keeps
    // that block and its text.
    wbuffer shared(u"abcdefgh");
    const wbuffer holder = shared;
    shared.assign(shared.c_str() + c.offset, c.count);
    EXPECT_EQ(U(shared), c.want);
    EXPECT_EQ(U(holder), u"abcdefgh");
  }
}

TEST(Buffer, AppendFromItselfWhileTheBlockMoves) {
  // Declared before the buffers so that it is destroyed after them; whatever the buffers do with
  // their blocks then goes through the same heap.
  HeapHook hook(MovingHeap);
  wbuffer w(u"abc");
  std::u16string model = u"abc";
  // The block holds exactly 4 units and 7 are needed, so it moves to a capacity of 4 / 2 + (7 |
  // 15) = 17. The source pointer taken before the move is stale afterwards.
  w.append(w);
  model += model;
  EXPECT_EQ(U(w), model);
  w.append(w.c_str() + 1, 4);
  model += model.substr(1, 4);
  EXPECT_EQ(U(w), model);
  w.append(w.substr(2, 3));  // a view of the block being grown
  model += model.substr(2, 3);
  EXPECT_EQ(U(w), model);
  // The text is 13 units long, so 8 are added. That needs 22 of the 17 available, and the block
  // moves again with the source inside it.
  w.append(w.c_str() + 5, npos);  // clipped to the end of the text
  model += model.substr(5);
  EXPECT_EQ(U(w), model);
  ExpectTerminated(w);

  byte_buffer bytes(reinterpret_cast<const unsigned char*>("xyz"), 3);
  // Each round doubles the length, 3 to 192 after six, and the number of y elements with it, 1 to
  // 64.
  for (int i = 0; i < 6; ++i) bytes.append(bytes);
  EXPECT_EQ(bytes.length(), 3u << 6);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'y'), 1 << 6);
}

// A source whose memory starts inside the target's text, or right at its end, and runs on past
// it: the whole range is the source, not the part the two have in common.
TEST(Buffer, SourceRunningPastTheTargetsTextIsTakenWhole) {
  // Unlike a bare pointer into the target, the source here is a handle with a length of its own.
  // Appending from position 3 must add "lo world"; clipping at the target's length of 5 would add
  // only "lo".
  struct Case {
    const char* what;
    bool append;
    uint32_t position, count;
    std::string want;
  };
  const Case cases[] = {
      {"append from the end", true, 5, npos, "hello world"},
      {"append from inside", true, 3, npos, "hellolo world"},
      {"append part from inside", true, 4, 3, "helloo w"},
      {"append from inside, within", true, 1, 3, "helloell"},
      {"assign from the end", false, 5, npos, " world"},
      {"assign from inside", false, 3, 5, "lo wo"},
      {"assign from inside, within", false, 1, 3, "ell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target shows the first five characters: as a view (text) or as a shorter holder of
    // the same block (bytes).
    const buffer text("hello world");
    buffer view = text.substr(0, 5);
    c.append ? view.append(text, c.position, c.count) : view.assign(text, c.position, c.count);
    EXPECT_EQ(N(view), c.want);
    EXPECT_EQ(N(text), "hello world");
    ExpectTerminated(view);

    const byte_buffer bytes(reinterpret_cast<const unsigned char*>(text.data()), text.length());
    byte_buffer prefix;
    prefix.assign(bytes, 0, 5);
    ASSERT_EQ(prefix.data(), bytes.data());
    c.append ? prefix.append(bytes, c.position, c.count)
             : prefix.assign(bytes, c.position, c.count);
    EXPECT_EQ(std::string(prefix.begin(), prefix.end()), c.want);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello world");
  }

  const buffer text("hello world");
  buffer a = text.substr(0, 5);
  // The source begins exactly where the target's five characters end, so an address comparison
  // that counts the end as inside would take it for the target's own text.
  a.append(text.substr(5));
  EXPECT_EQ(N(a), "hello world");
}

// Replacing a range of a buffer by a range of the same buffer, in every arrangement of the two
// ranges (disjoint, touching, nested, overlapping, clipped), growing and shrinking, against
// std::u16string. The heap moves every block it resizes.
TEST(Buffer, ReplaceFromItselfInEveryOverlap) {
  HeapHook hook(MovingHeap);
  const std::u16string text = u"abcdefgh";
  const uint32_t n = static_cast<uint32_t>(text.size());
  for (uint32_t pos = 0; pos <= n; ++pos) {
    // The count runs one past what is left so that clipping is covered. Each range has 10 + 9 +
    // ... + 2 = 54 forms, which makes 54 * 54 = 2916 combinations.
    for (uint32_t count = 0; count <= n - pos + 1; ++count) {
      for (uint32_t pos2 = 0; pos2 <= n; ++pos2) {
        for (uint32_t count2 = 0; count2 <= n - pos2 + 1; ++count2) {
          std::u16string model = text;
          // The model copies its source first, so overlap cannot affect it. With (1, 2, self, 0,
          // 4) it gives "a" + "abcd" + "defgh"; in place, that source is partly kept, partly
          // replaced and partly shifted by the moving tail.
          model.replace(pos, count, text.substr(pos2, count2));

          wbuffer by_handle(text);
          by_handle.replace(pos, count, by_handle, pos2, count2);
          wbuffer by_view(text);
          by_view.replace(pos, count, by_view.substr(pos2, count2));
          if (U(by_handle) != model || U(by_view) != model) {
            ADD_FAILURE() << "replace(" << pos << "," << count << ", self," << pos2 << "," << count2
                          << ")";
            // Stopping at the first mismatch keeps one mistake from being reported thousands of
            // times.
            return;
          }
          ExpectTerminated(by_handle);
        }
      }
    }
  }
}

TEST(Buffer, Erase) {
  struct Case {
    uint32_t pos;
    uint32_t count;
    const char* want;
  };
  // A count past the end is clipped, and erasing at the length itself removes nothing.
  const Case cases[] = {
      {0, 0, "abcdef"}, {0, 2, "cdef"}, {2, npos, "ab"},  {4, 100, "abcd"},
      {1, 4, "af"},     {0, 6, ""},     {6, 1, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "," << c.count);
    buffer b("abcdef");
    b.erase(c.pos, c.count);
    EXPECT_EQ(N(b), c.want);
    ExpectTerminated(b);
  }

  const byte_buffer bytes(reinterpret_cast<const unsigned char*>("\1\2\3\4\5"), 5);
  byte_buffer tail = bytes;
  tail.erase(2);  // only the length changes: still the same, shared block
  EXPECT_EQ(tail.length(), 2u);
  EXPECT_EQ(tail.data(), bytes.data());
  EXPECT_EQ(bytes.use_count(), 2);
  EXPECT_EQ(bytes.length(), 5u);
  byte_buffer middle = bytes;
  // Removing from the middle has to move the elements 4 and 5, so unlike the trim above it needs a
  // private block.
  middle.erase(1, 2);
  EXPECT_EQ(B(middle), (std::vector<unsigned char>{1, 4, 5}));
  EXPECT_EQ(B(bytes), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
}

TEST(Buffer, ClearKeepsAUniqueBlockAndReleasesASharedOne) {
  buffer unique("abc");
  const char* block = unique.data();
  unique.clear();
  // The block stays with its only holder for reuse, with the terminator moved to index 0.
  EXPECT_EQ(unique.data(), block);
  EXPECT_EQ(unique.capacity(), 4u);
  EXPECT_STREQ(unique.c_str(), "");

  buffer shared("abc");
  const buffer holder = shared;
  shared.clear();
  EXPECT_EQ(shared.data(), nullptr);
  EXPECT_EQ(N(holder), "abc");
  EXPECT_EQ(holder.use_count(), 1);

  byte_buffer bytes(reinterpret_cast<const unsigned char*>("ab"), 2);
  const unsigned char* byte_block = bytes.data();
  bytes.clear();
  EXPECT_EQ(bytes.data(), byte_block);
  EXPECT_EQ(bytes.length(), 0u);
}

TEST(Buffer, SearchEdges) {
  const buffer t("abcabc");
  const buffer none;
  // The results are held as numbers, so the true and false of contains appear as 1 and 0.
  struct Case {
    const char* expr;
    uint32_t got;
    uint32_t want;
  };
  // An empty needle matches at each position up to and including the length, 6, but not at 7. The
  // position given to rfind and find_last_of is the highest index where a match may start, clipped
  // to the text; on an empty buffer there is no last index to begin from, and npos comes back.
  const Case cases[] = {
      {"find bc", t.find("bc"), 1},
      {"find bc from 2", t.find("bc", 2), 4},
      {"find empty at length", t.find("", 6), 6},
      {"find empty past length", t.find("", 7), npos},
      {"find at length", t.find("c", 6), npos},
      {"find longer than rest", t.find("bcx", 4), npos},
      {"find element", t.find('c', 3), 5},
      {"rfind bc", t.rfind("bc"), 4},
      {"rfind bc up to 3", t.rfind("bc", 3), 1},
      {"rfind bc up to 0", t.rfind("bc", 0), npos},
      {"rfind empty", t.rfind("", 3), 3},
      {"rfind empty past length", t.rfind("", 100), 6},
      {"rfind longer than buffer", t.rfind("abcabcx"), npos},
      {"rfind whole", t.rfind("abcabc"), 0},
      {"rfind element", t.rfind('a'), 3},
      {"rfind element up to 2", t.rfind('a', 2), 0},
      {"rfind element in empty", none.rfind('a'), npos},
      {"first_of", t.find_first_of("xc"), 2},
      {"first_of from 1", t.find_first_of("a", 1), 3},
      {"first_of empty set", t.find_first_of(""), npos},
      {"first_of none", t.find_first_of("xyz"), npos},
      {"last_of", t.find_last_of("ab"), 4},
      {"last_of up to 2", t.find_last_of("ab", 2), 1},
      {"last_of empty set", t.find_last_of(""), npos},
      {"last_of in empty", none.find_last_of("a"), npos},
      {"contains", t.contains('c', 3), 1},
      {"contains past it", t.contains('a', 4), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.expr;

  // The highest unit value must be found like an ordinary element, not taken for an end mark.
  const wbuffer w(u"\xFFFF\x0041");
  EXPECT_EQ(w.find(u'\xFFFF'), 0u);
  EXPECT_EQ(w.find_first_of(wbuffer(u"A")), 1u);
}

TEST(Buffer, CompareIsUnsignedElementOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The result is exactly -1, 0 or 1, and a text that is a prefix of the other sorts first. The
  // bytes \xE4 and \x80 must rank above plain letters even where char is signed.
  const Case cases[] = {
      {"abc", "abd", -1}, {"abc", "ab", 1}, {"ab", "abc", -1}, {"abc", "abc", 0},
      {"", "", 0},        {"", "a", -1},    {"\xE4", "a", 1},  {"a\x80", "a\x7F", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buffer(c.a).compare(buffer(c.b)), c.want) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(wbuffer(u"\xFFFF").compare(u"a"), 1);
  // As signed 16-bit values the right side would be negative and the order would flip.
  EXPECT_EQ(wbuffer(u"\x00E4").compare(u"\xFFE4"), -1);

  const buffer t("abcd");
  EXPECT_EQ(t.compare(1, 2, "bc"), 0);
  // The first two arguments select "bcd", which is compared with "bcx" and decided by d before x.
  EXPECT_EQ(t.compare(1, npos, "bcx"), -1);
  EXPECT_EQ(t.compare(2, 100, "cd"), 0);
  // Same memory: only the lengths decide.
  EXPECT_EQ(t.compare(0, 2, t.sv()), -1);
  EXPECT_EQ(t.compare(0, npos, t.sv()), 0);
}

TEST(Buffer, AppendNumber) {
  struct Case {
    std::u16string got;
    std::u16string want;
  };
  // The generic parameter keeps the type of the value, so each integer type reaches its own
  // conversion. The leading "=" shows that the text is appended and not replaced.
  auto wide = [](auto value, uint32_t radix) {
    wbuffer b(u"=");
    b.append_number(value, radix);
    return U(b);
  };
  // A minus sign appears with radix 10, while radix 16 prints the bare magnitude, so -255 gives
  // FF. The radixes 0, 1 and 37 give a plain 0. The minimum int64_t is the hard case: its
  // magnitude, 2 to the 63rd, does not fit the signed type and must be formed unsigned.
  const Case cases[] = {
      {wide(0, 10), u"=0"},
      {wide(int32_t{-2147483647 - 1}, 10), u"=-2147483648"},
      {wide(-1, 16), u"=1"},
      {wide(255, 16), u"=FF"},
      {wide(-255, 16), u"=FF"},
      {wide(-255, 10), u"=-255"},
      {wide(5, 2), u"=101"},
      {wide(35, 36), u"=Z"},
      {wide(1234, 37), u"=0"},
      {wide(1234, 1), u"=0"},
      {wide(-7, 0), u"=0"},
      {wide(uint32_t{4294967295u}, 10), u"=4294967295"},
      {wide(std::numeric_limits<int64_t>::min(), 10), u"=-9223372036854775808"},
      {wide(std::numeric_limits<int64_t>::min(), 16), u"=8000000000000000"},
      {wide(std::numeric_limits<uint64_t>::max(), 16), u"=FFFFFFFFFFFFFFFF"},
      {wide(uint64_t{1} << 40, 10), u"=1099511627776"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  buffer narrow("n=");
  narrow.append_number(4294967295u);
  EXPECT_EQ(N(narrow), "n=4294967295");
  ExpectTerminated(narrow);

  wbuffer w(u"old");
  w.assign_number(uint64_t{0xBEEF}, 16);
  EXPECT_EQ(U(w), u"BEEF");
  EXPECT_EQ(U(wbuffer::number_text(18446744073709551615u)), u"18446744073709551615");
}

TEST(Buffer, FormatOverflowRules) {
  wbuffer w(u"old");
  // The maximum counts units without the terminator: five fit, six do not. On overflow format
  // leaves an empty text, whereas append_format keeps what was there.
  w.format(5, u"%s", u"abcdef");
  EXPECT_EQ(U(w), u"");
  EXPECT_EQ(w.c_str()[0], u'\0');
  w.format(5, u"%s", u"abcde");
  EXPECT_EQ(U(w), u"abcde");
  ExpectTerminated(w);
  w.format(0, u"");
  EXPECT_EQ(U(w), u"");

  w.assign(u"old");
  w.append_format(5, u"%s", u"abcdef");
  EXPECT_EQ(U(w), u"old");
  ExpectTerminated(w);
  w.append_format(5, u"%d", 12345);
  EXPECT_EQ(U(w), u"old12345");

  // Exactly 256 units still fit the default maximum, so the length becomes 1 + 256. The next call
  // prints one unit more and adds nothing.
  const std::u16string fits(256, u'x');
  wbuffer d(u"<");
  d.append_format(u"%s", fits.c_str());
  EXPECT_EQ(d.length(), 257u);
  d.append_format(u"%s!", fits.c_str());  // 257 units: more than the default maximum
  EXPECT_EQ(d.length(), 257u);

  // %g is judged by what it prints, not by its precision.
  w.format(20, u"%.30g", 1.5);
  EXPECT_EQ(U(w), u"1.5");

  const wbuffer original(u"keep");
  wbuffer copy = original;
  // Formatting writes into the block directly, so a shared handle has to part from the other
  // holder first.
  copy.format(20, u"%d-%d", 1, 2);
  EXPECT_EQ(U(copy), u"1-2");
  EXPECT_EQ(U(original), u"keep");
}

TEST(Buffer, WidenAndNarrow) {
  // Widening extends the sign: E4 becomes FFE4, not 00E4. The literal is split because A is a hex
  // digit and would otherwise join the escape.
  EXPECT_EQ(U(widen(buffer("\xE4"
                           "A"))),
            u"\xFFE4"
            u"A");
  EXPECT_EQ(widen(buffer()).data(), nullptr);
  EXPECT_EQ(N(narrow_truncate(wbuffer(u"\x4E2D"
                                      u"b"))),
            "\x2D"
            "b");
  EXPECT_EQ(narrow_truncate(wbuffer()).data(), nullptr);

  wbuffer w(u"x");
  // A null text adds nothing, and the handle stays as it was.
  append_widened(w, static_cast<const char*>(nullptr));
  append_widened(w, '\x80');
  append_widened(w, "yz");
  EXPECT_EQ(U(w), u"x\xFF80yz");
  ExpectTerminated(w);

  buffer n("a");
  append_narrowed(n, static_cast<const char16_t*>(nullptr));
  // Only the low byte is kept, so 0142 becomes 42 and FF41 becomes 41.
  append_narrowed(n, u'\x0142');
  append_narrowed(n, wbuffer(u"\xFF41"));
  EXPECT_EQ(N(n), "a\x42\x41");
  ExpectTerminated(n);

  std::string all;
  // Because narrowing drops the high byte that widening filled with the sign, each value from 1 to
  // 255 survives the round trip.
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(N(narrow_truncate(widen(buffer(all)))), all);

  EXPECT_EQ(N(concat(buffer("ab"), buffer("cd"))), "abcd");
  // Both lengths and one terminator, 2 + 2 + 1, allocated in a single exact step.
  EXPECT_EQ(concat(buffer("ab"), buffer("cd")).capacity(), 5u);
  EXPECT_EQ(N(concat(buffer(), buffer("cd"))), "cd");
}

TEST(Buffer, ToHex) {
  const unsigned char raw[] = {0x01, 0xAB, 0x00, 0xF0};
  struct Case {
    uint32_t bytes;
    std::u16string_view separator;
    bool upper;
    std::u16string want;
  };
  // Separators stand between bytes only, never at the ends: four bytes with a three-unit separator
  // take 4 * 2 + 3 * 3 = 17 units.
  const Case cases[] = {
      {2, u":", true, u"01:AB"}, {2, u"", false, u"01ab"}, {4, u" - ", false, u"01 - ab - 00 - f0"},
      {1, u", ", true, u"01"},   {0, u":", true, u""},
  };
  for (const Case& c : cases) {
    const wbuffer hex = to_hex(byte_buffer(raw, c.bytes), c.separator, c.upper);
    EXPECT_EQ(U(hex), c.want);
    if (hex.data()) ExpectTerminated(hex);
  }
}

TEST(Buffer, KindReinterpretationsShareTheBlock) {
  const wbuffer w(u"ab");
  byte_buffer bytes = as_bytes(w);
  EXPECT_EQ(bytes.data(), reinterpret_cast<const unsigned char*>(w.data()));
  EXPECT_EQ(bytes.length(), 4u);
  // The wide block holds 3 units with its terminator, which is 6 bytes. The length of 4 leaves the
  // terminator out.
  EXPECT_EQ(bytes.capacity(), 6u);
  EXPECT_EQ(w.use_count(), 2);

  const wbuffer back = bytes_as_wide(bytes);
  EXPECT_EQ(U(back), u"ab");
  EXPECT_EQ(back.capacity(), 3u);
  EXPECT_EQ(w.use_count(), 3);

  // The block has three holders, so bytes moves to a private copy and the count drops from 3 to 2.
  bytes.push_back(0x7F);  // a change through one kind leaves the others alone
  EXPECT_EQ(U(w), u"ab");
  EXPECT_EQ(w.use_count(), 2);
  EXPECT_EQ(U(bytes_as_wide(bytes)), u"ab");  // 5 bytes: 2 whole units

  const byte_buffer text_bytes(reinterpret_cast<const unsigned char*>("hi\0"), 3);
  const buffer narrow = bytes_as_narrow(byte_buffer(text_bytes, 0, 2));
  EXPECT_EQ(N(narrow), "hi");
  EXPECT_STREQ(narrow.c_str(), "hi");  // the byte after the data happens to be zero

  // The temporary view ends with this statement, but the bytes stay valid because they point at
  // the literal, which lives for the whole program.
  const byte_buffer viewed = as_bytes(wbuffer::view(u"xy"));
  EXPECT_TRUE(viewed.is_view());
  EXPECT_EQ(viewed.capacity(), 0xFFFFFFFEu);
  EXPECT_EQ(viewed.length(), 4u);
}

TEST(Buffer, AllocationFailureLeavesTheHandleUnchanged) {
  const char* const kAlloc = "basic_buffer::__alloc - failed allocating memory";
  const char* const kRealloc = "basic_buffer::__realloc - failed reallocating memory";
  struct Case {
    const char* name;
    std::function<wbuffer()> make;
    // The expected message tells the path taken: kAlloc where a separate new block is needed,
    // kRealloc where the handle's own block, or none yet, is to grow. Assigning over a unique
    // block reports kAlloc, so the new copy is requested before the old text is given up.
    std::function<void(wbuffer&)> change;
    const char* what;
  };
  const wbuffer holder(u"shared text");
  const byte_buffer one_byte(reinterpret_cast<const unsigned char*>("a"), 1);
  const Case cases[] = {
      {"assign into empty", [] { return wbuffer(); }, [](wbuffer& b) { b.assign(u"abc"); }, kAlloc},
      {"append into empty", [] { return wbuffer(); }, [](wbuffer& b) { b.append(u"abc"); },
       kRealloc},
      {"append beyond the block", [] { return wbuffer(u"abc"); },
       [](wbuffer& b) { b.append(u"defgh"); }, kRealloc},
      {"append to a shared block", [&] { return holder; }, [](wbuffer& b) { b.push_back(u'!'); },
       kAlloc},
      {"erase in a shared block", [&] { return holder; }, [](wbuffer& b) { b.erase(0, 1); },
       kAlloc},
      {"make_own", [] { return wbuffer::view(u"view"); }, [](wbuffer& b) { b.make_own(); }, kAlloc},
      {"format growing", [] { return wbuffer(u"abc"); }, [](wbuffer& b) { b.format(40, u"%d", 1); },
       kRealloc},
      {"assign a copy over a unique block", [] { return wbuffer(u"abc"); },
       [](wbuffer& b) { b.assign(u"a much longer text"); }, kAlloc},
      {"to_hex", [] { return wbuffer(); }, [&](wbuffer& b) { b = to_hex(one_byte); }, kRealloc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wbuffer b = c.make();
    // Pointer, capacity and count are recorded along with the text, since a failed change must not
    // even swap the block for an equal one.
    const std::u16string text = U(b);
    const char16_t* data = b.data();
    const uint32_t capacity = b.capacity();
    const int32_t uses = b.use_count();
    {
      // The hook covers only the change itself; the buffer was built with the normal heap and is
      // checked with it again.
      HeapHook hook(FailingHeap);
      try {
        c.change(b);
        ADD_FAILURE() << "no exception";
      } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), c.what);
      }
    }
    EXPECT_EQ(U(b), text);
    EXPECT_EQ(b.data(), data);
    EXPECT_EQ(b.capacity(), capacity);
    EXPECT_EQ(b.use_count(), uses);
    c.change(b);  // the heap is back: the same change now succeeds
  }
  // Each case's handle is gone by now, so a higher count would mean that a failed or repeated
  // change leaked a reference.
  EXPECT_EQ(holder.use_count(), 1);

  wbuffer huge(u"x");
  try {
    // No hook is needed: the size itself must be refused. In 32-bit arithmetic the growth rule
    // would wrap, 2 / 2 + 0xFFFFFFFF = 0, and appear to ask for nothing.
    huge.reserve(0xFFFFFFFFu);
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), kRealloc);
  }
  EXPECT_EQ(U(huge), u"x");
}

// Copies of one block made and released concurrently: every block must be freed exactly once
// (ASan reports a double free or a leak otherwise) and the source's count must come back to 1.
TEST(Buffer, ThreadsShareOneBlock) {
  const wbuffer source(u"shared between threads");
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // running; the rest is shared by reference and outlives the joins.
    threads.emplace_back([&, t] {
      std::vector<wbuffer> kept;
      for (int i = 0; i < kRounds; ++i) {
        wbuffer copy = source;
        wbuffer second = copy;
        // One round in sixteen per thread, on a different remainder for each, makes a private copy
        // while other threads still use the shared block.
        if (i % 16 == t) second.push_back(u'!');
        if (second.length() != source.length() + (i % 16 == t ? 1 : 0)) ++mismatches;
        kept.push_back(std::move(copy));
        // Keeping up to 32 copies and dropping the oldest 16 at once mixes long-lived references
        // with bursts of releases.
        if (kept.size() > 32) kept.erase(kept.begin(), kept.begin() + 16);
      }
    });
  }
  // Each thread destroys its kept copies before it ends, so after the joins the source must be the
  // only holder left.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(source.use_count(), 1);
  EXPECT_EQ(U(source), u"shared between threads");
}

}  // namespace
}  // namespace Ruvo
