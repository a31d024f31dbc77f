#include "ruvo/core/text_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvo {
namespace {

using namespace std::literals;

std::string N(const buffer& b) { return std::string(b.sv()); }
std::u16string U(const wbuffer& b) { return std::u16string(b.sv()); }

// Makes every block allocation of the buffers fail for the duration of a test: an operation that
// promises a view must get through without one.
class NoBlockHeap {
 public:
  NoBlockHeap() { IMPL::buffer_heap_hook.store(&Fail); }
  ~NoBlockHeap() { IMPL::buffer_heap_hook.store(nullptr); }
  NoBlockHeap(const NoBlockHeap&) = delete;
  NoBlockHeap& operator=(const NoBlockHeap&) = delete;

 private:
  static void* Fail(void*, size_t, size_t) { return nullptr; }
};

// Characters of a text that has no terminator after it: reading one element too far is a heap
// overflow under the address sanitizer.
class Unterminated {
 public:
  explicit Unterminated(std::string_view text) : chars_(new char[text.size()]) {
    text.copy(chars_.get(), text.size());
    view_ = buffer::view(chars_.get(), static_cast<uint32_t>(text.size()));
  }
  const buffer& view() const { return view_; }

 private:
  std::unique_ptr<char[]> chars_;
  buffer view_;
};

// A view of text whose memory is [first, first + length) of owner.
void ExpectViewInto(const buffer& result, const buffer& owner, uint32_t first, uint32_t length) {
  EXPECT_TRUE(result.is_view());
  EXPECT_EQ(result.data(), owner.data() + first);
  EXPECT_EQ(result.length(), length);
}

TEST(TextUtils, Trim) {
  struct Case {
    std::string_view text, left, right;
  } cases[] = {
      {" \t\r\nx", "x", " \t\r\nx"}, {"\0\v x \0\v"sv, "x \0\v"sv, "\0\v x"sv},
      {"\fx\f", "\fx\f", "\fx\f"},  // form feed is not a blank here
      {"  a b  ", "a b  ", "  a b"}, {"x", "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const buffer text(c.text);
    const buffer left = trim_left(text);
    const buffer right = trim_right(text);
    EXPECT_EQ(left.sv(), c.left);
    EXPECT_EQ(right.sv(), c.right);
    ExpectViewInto(left, text, static_cast<uint32_t>(c.text.size() - c.left.size()),
                   static_cast<uint32_t>(c.left.size()));
    ExpectViewInto(right, text, 0, static_cast<uint32_t>(c.right.size()));
  }
  for (std::string_view blank : {""sv, " "sv, " \t\r\n\v\0 "sv}) {
    const buffer text(blank);
    for (const buffer& trimmed : {trim_left(text), trim_right(text)}) {
      EXPECT_EQ(trimmed.data(), nullptr) << "not the constant empty buffer";
      EXPECT_EQ(trimmed.length(), 0u);
    }
  }
}

TEST(TextUtils, TrimAndBetweenNeverAllocate) {
  const Unterminated text("  [key] = value \t");
  NoBlockHeap no_heap;
  EXPECT_EQ(trim_right(trim_left(text.view())).sv(), "[key] = value");
  EXPECT_EQ(between(text.view(), "[", "]").sv(), "key");
  EXPECT_EQ(trim_left(between(text.view(), "=", "\t")).sv(), "value ");
  EXPECT_EQ(text.view().sv(), "  [key] = value \t");
}

TEST(TextUtils, Split) {
  using P = text_piece;
  struct Case {
    std::string_view text, separator;
    std::vector<P> pieces;
    bool split;
  } cases[] = {
      {"a,,b", ",", {{0, 1}, {2, 0}, {3, 1}}, true},
      {"abc", ",", {{0, 3}}, false},
      {"a,", ",", {{0, 1}, {2, 0}}, true},
      {"", ",", {{0, 0}}, false},
      {",", ",", {{0, 0}, {1, 0}}, true},
      {",a,bc,", ",", {{0, 0}, {1, 1}, {3, 2}, {6, 0}}, true},
      {"a::b::", "::", {{0, 1}, {3, 1}, {6, 0}}, true},
      {"a:::b", "::", {{0, 1}, {3, 2}}, true},
      {"a,b", "", {{0, 3}}, false},
      {"", "", {{0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' by '" << c.separator << "'");
    text_pieces pieces = {{7, 7}};  // stale content from an earlier call must go
    EXPECT_EQ(split(buffer::view(c.text), c.separator, pieces), c.split);
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST(TextUtils, ReplaceAll) {
  struct Case {
    std::u16string_view text, pattern, replacement;
    uint32_t from;
    bool all;
    std::u16string_view result;
    uint32_t count;
  } cases[] = {
      {u"aaa", u"a", u"aa", 0, true, u"aaaaaa", 3},  // the replacement is not searched again
      {u"abab", u"ab", u"b", 0, true, u"bb", 2},
      {u"abcabc", u"bc", u"", 0, true, u"aa", 2},
      {u"abcabc", u"bc", u"X", 0, false, u"aXabc", 1},
      {u"abcabc", u"bc", u"X", 2, true, u"abcaX", 1},
      {u"xab", u"ab", u"abab", 0, true, u"xabab", 1},
      {u"abc", u"zz", u"X", 0, true, u"abc", 0},
      {u"abc", u"", u"X", 0, true, u"abc", 0},
      {u"abc", u"c", u"X", 3, true, u"abc", 0},
      {u"", u"a", u"X", 0, true, u"", 0},
  };
  for (const Case& c : cases) {
    wbuffer text(c.text);
    EXPECT_EQ(replace_all(text, c.pattern, c.replacement, c.from, c.all), c.count);
    EXPECT_EQ(U(text), c.result) << "from '" << std::string(narrow_truncate(c.text).sv()) << "'";
  }
}

TEST(TextUtils, ReplaceAnyOf) {
  struct Case {
    std::string_view text, set, replacement;
    uint32_t from;
    bool all;
    std::string_view result;
    uint32_t count;
  } cases[] = {
      {" msw ;Icu|x/y", ";/|", ",", 0, true, " msw ,Icu,x,y", 3},
      {"a;b", ";<", "<;>", 0, true, "a<;>b", 1},  // the replacement is not searched again
      {";;", ";", "", 0, true, "", 2},
      {"a;b;c", ";", ",", 0, false, "a,b;c", 1},
      {"a;b;c", ";", ",", 2, true, "a;b,c", 1},
      {"a;b", "", ",", 0, true, "a;b", 0},
      {"a;b", ";", ",", 3, true, "a;b", 0},
  };
  for (const Case& c : cases) {
    buffer text(c.text);
    EXPECT_EQ(replace_any_of(text, c.set, c.replacement, c.from, c.all), c.count);
    EXPECT_EQ(N(text), c.result) << "from '" << c.text << "'";
  }
}

// The pattern, set or replacement may be a view of the very text being changed, and the text
// may be shared or a view itself; the other holders must not see the change.
TEST(TextUtils, ReplacingWithPiecesOfTheTextItself) {
  wbuffer w(u"ab");
  EXPECT_EQ(replace_all(w, w.substr(0, 1).sv(), w.sv()), 1u);
  EXPECT_EQ(U(w), u"abb");

  const char literal[] = "a,b";
  buffer viewed = buffer::view(literal);
  buffer owned(literal);
  const buffer copy = owned;
  EXPECT_EQ(replace_any_of(viewed, viewed.substr(1, 1).sv(), viewed.sv()), 1u);
  EXPECT_EQ(replace_any_of(owned, ",", ";"), 1u);
  EXPECT_EQ(N(viewed), "aa,bb");
  EXPECT_EQ(N(owned), "a;b");
  EXPECT_STREQ(literal, "a,b");
  EXPECT_EQ(N(copy), "a,b");
}

TEST(TextUtils, Between) {
  struct Case {
    std::string_view text, start, end;
    int n;
    std::string_view result;
    uint32_t offset;  // where the result starts in text; npos for the constant empty buffer
  } cases[] = {
      {"x[a][bc]", "[", "]", 0, "a", 2},
      {"x[a][bc]", "[", "]", 1, "bc", 5},
      {"x[a][bc]", "[", "]", 2, "", npos},
      {"[[a]]", "[", "]", 1, "a", 2},  // the next start is looked for inside the candidate
      {"<<k>>v>>", "<<", ">>", 0, "k", 2},
      {"[]", "[", "]", 0, "", 1},
      {"x[a", "[", "]", 0, "", npos},
      {"a]", "[", "]", 0, "", npos},
      {"[a]", "", "]", 0, "", npos},
      {"[a]", "[", "", 0, "", npos},
      {"[a]", "[", "]", -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' n = " << c.n);
    const buffer text(c.text);
    const buffer got = between(text, c.start, c.end, c.n);
    EXPECT_EQ(got.sv(), c.result);
    if (c.offset == npos) {
      EXPECT_EQ(got.data(), nullptr) << "not the constant empty buffer";
    } else {
      ExpectViewInto(got, text, c.offset, static_cast<uint32_t>(c.result.size()));
    }
  }

  const wbuffer wide(u"(1)(22)");
  const wbuffer second = between(wide, u"(", u")", 1);
  EXPECT_EQ(U(second), u"22");
  EXPECT_TRUE(second.is_view());
  EXPECT_EQ(second.data(), wide.data() + 4);
  EXPECT_EQ(between(wide, u"[", u")").data(), nullptr);
}

TEST(TextUtils, PrefixSuffixAndSetTests) {
  const buffer n = buffer::view("CP1252");
  const wbuffer w = wbuffer::view(u"C:\\dir\\");
  struct Case {
    bool got, expected;
    const char* what;
  } cases[] = {
      {starts_with(n, ""), true, "empty prefix"},
      {starts_with(n, "CP"), true, "prefix"},
      {starts_with(n, "cp"), false, "case matters"},
      {starts_with(n, "CP12520"), false, "prefix longer than the text"},
      {starts_with(buffer(), ""), true, "empty text, empty prefix"},
      {starts_with_nocase(n, "cP"), true, "nocase prefix"},
      {starts_with_nocase(n, "CQ"), false, "nocase mismatch"},
      {starts_with_nocase(buffer::view("C"), "CP"), false, "nocase text shorter"},
      {starts_with(w, u"C:"), true, "wide prefix"},
      {starts_with(w, u"c:"), false, "wide case matters"},
      {ends_with(w, u"\\"), true, "wide suffix"},
      {ends_with(w, u""), true, "empty suffix"},
      {ends_with(w, u"dir"), false, "not at the end"},
      {ends_with(wbuffer::view(u"r\\"), u"dir\\"), false, "suffix longer than the text"},
      {first_in_set(n, "ABC"), true, "first in set"},
      {first_in_set(n, "P"), false, "first not in set"},
      {first_in_set(buffer(), "ABC"), false, "empty text"},
      {first_in_set(n, ""), false, "empty set"},
      {first_in_set(w, u"\\/"), false, "wide first not in set"},
      {first_in_set(w, u"XC"), true, "wide first in set"},
      {last_in_set(w, u"\\/"), true, "wide last in set"},
      {last_in_set(w, u"r"), false, "wide last not in set"},
      {last_in_set(wbuffer(), u"\\"), false, "wide empty text"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(TextUtils, CompareNocase) {
  struct Case {
    std::string_view a, b;
    int expected;
  } cases[] = {
      {"ABC", "abc", 0},        {"abc", "abd", -1}, {"ABD", "abc", 1}, {"ab", "ABC", -1},
      {"abc", "AB", 1},         {"", "", 0},        {"", "a", -1},     {"UTF-8", "utf-8", 0},
      {"[", "A", -1},     // 'A' folds to 'a' (0x61) before comparing with '[' (0x5B)
      {"\x80", "a", -1},  // bytes from 0x80 up are negative
      {"a\0b"sv, "A\0C"sv, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.a << "' vs '" << c.b << "'");
    EXPECT_EQ(compare_nocase(buffer(c.a), buffer(c.b)), c.expected);
    EXPECT_EQ(compare_nocase(buffer(c.b), buffer(c.a)), -c.expected);
    EXPECT_EQ(equals_nocase(buffer(c.a), c.b), c.expected == 0);
  }
  // The same memory: only the lengths decide.
  const buffer text = buffer::view("Abc");
  EXPECT_EQ(compare_nocase(text, text.substr(0, 2)), 1);
  EXPECT_EQ(compare_nocase(text.substr(0, 2), text), -1);
  // A handle without data is the empty text.
  EXPECT_EQ(compare_nocase(buffer(), buffer::view("")), 0);
  EXPECT_TRUE(equals_nocase(buffer(), ""));
}

const escape_pair kEscapes[] = {
    {"\n", "n"}, {"1", "x"}, {"2", "xy"}, {"%n", "p"}, {"", "e"}, {"", ""},
};

TEST(TextUtils, Unescape) {
  struct Case {
    std::string_view text;
    bool drop_unknown, keep_doubled;
    std::string_view result;
  } cases[] = {
      {"a%qb", true, false, "aqb"},
      {"a%qb", false, false, "a%qb"},
      {"a%nb%n", false, false, "a\nb\n"},
      {"%xy", false, false, "1y"},     // the first pair that matches wins
      {"%p%n", false, false, "%n\n"},  // an inserted replacement is not scanned again
      {"a%eb", false, false, "ab"},
      {"a%%b", false, false, "a%b"},
      {"a%%b", false, true, "a%%b"},
      {"%%n", false, false, "%n"},  // scanning resumes after the remaining escape
      {"%%n", false, true, "%%n"},
      {"%%%n", false, false, "%\n"},
      {"%%%n", false, true, "%%\n"},
      {"%%q", true, false, "%q"},  // the escape left of a doubled pair is plain text
      {"a%%", false, false, "a%"},
      {"a%%", false, true, "a%%"},
      {"ab%", false, false, "ab%"},
      {"ab%", true, false, "ab"},
      {"%q%n", true, false, "q\n"},
      {"%q%n", false, false, "%q\n"},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' drop_unknown " << c.drop_unknown
                                    << " keep_doubled " << c.keep_doubled);
    buffer text(c.text);
    unescape(text, '%', kEscapes, c.drop_unknown, c.keep_doubled);
    EXPECT_EQ(N(text), c.result);
    if (!text.empty()) {
      EXPECT_EQ(text.c_str()[text.length()], '\0');
    }
  }

  buffer no_table("a%nb");
  unescape(no_table, '%', nullptr, true);
  EXPECT_EQ(N(no_table), "anb");

  const wescape_pair wide_escapes[] = {{u"\t", u"t"}, {u"\u00e9", u"e'"}, {u"", u""}};
  wbuffer wide(u"\\t|\\e'|\\\\|\\x");
  unescape(wide, u'\\', wide_escapes, false, false);
  EXPECT_EQ(U(wide), u"\t|\u00e9|\\|\\x");

  // A view or a shared text is expanded into a block of its own.
  const char literal[] = "1%n2";
  buffer viewed = buffer::view(literal);
  const buffer shared("1%n2");
  buffer copy = shared;
  unescape(viewed, '%', kEscapes);
  unescape(copy, '%', kEscapes);
  EXPECT_EQ(N(viewed), "1\n2");
  EXPECT_EQ(N(copy), "1\n2");
  EXPECT_STREQ(literal, "1%n2");
  EXPECT_EQ(N(shared), "1%n2");
}

struct Number {
  int32_t value;
  int error;
  uint32_t end;
  bool operator==(const Number&) const = default;
};

void PrintTo(const Number& n, std::ostream* os) {
  *os << "{value " << n.value << ", errno " << n.error << ", end " << n.end << "}";
}

Number Read(const buffer& text, uint32_t position, uint32_t count, uint32_t radix) {
  errno = 0;
  uint32_t end = 0xDEAD;
  const int32_t value = to_number(text, position, count, radix, &end);
  return {value, errno, end};
}

// The C library's answer for a terminated copy of text, clipped to 32 bits the way to_number
// clips (strtol's own range may be wider).
Number Strtol(std::string_view text, int base) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(copy.c_str(), &end, base);
  int error = errno;
  if (value > INT32_MAX || value < INT32_MIN) {
    value = value > 0 ? INT32_MAX : INT32_MIN;
    error = ERANGE;
  }
  return {static_cast<int32_t>(value), error, static_cast<uint32_t>(end - copy.c_str())};
}

// Inputs on which the prefix rules of to_number and strtol agree. Every input is read alone and
// as the middle piece of a longer text with digits on both sides, which must not be read.
TEST(TextUtils, ToNumberMatchesStrtol) {
  struct Case {
    std::string_view text;
    uint32_t radix;
  } cases[] = {
      {"0", 10},
      {"123", 10},
      {"-123", 10},
      {"+77", 10},
      {" \t\n\v\r 42", 10},
      {"12abc", 10},
      {"abc", 10},
      {"-", 10},
      {"+", 10},
      {"   ", 10},
      {"- 5", 10},
      {"+-5", 10},
      {"2147483647", 10},
      {"2147483648", 10},
      {"-2147483648", 10},
      {"-2147483649", 10},
      {"99999999999999999999", 10},
      {"-99999999999999999999", 10},
      {"ff", 16},
      {"Ff ", 16},
      {"0x1f", 16},
      {"0X1F", 16},
      {"x1f", 16},
      {"7fffffff", 16},
      {"0x80000000", 16},
      {"-0x80000000", 16},
      {"-0x80000001", 16},
      {"101", 2},
      {"102", 2},
      {"-11111111111111111111111111111111", 2},
      {"z", 36},
      {"Zz!", 36},
      {"777", 8},
      {"789", 8},
      {"0x1F", auto_radix},
      {"0X1f", auto_radix},
      {"017", auto_radix},
      {"08", auto_radix},
      {"0", auto_radix},
      {"42", auto_radix},
      {" -0x10", auto_radix},
      {"+017", auto_radix},
      {"0x7fffffff", auto_radix},
      {"0x80000000", auto_radix},
      {"-020000000001", auto_radix},
      {"", auto_radix},
      {"", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' radix " << int(c.radix));
    const Number expected = Strtol(c.text, c.radix == auto_radix ? 0 : static_cast<int>(c.radix));
    const auto n = static_cast<uint32_t>(c.text.size());
    EXPECT_EQ(Read(buffer(c.text), 0, npos, c.radix), expected);
    const buffer padded("12" + std::string(c.text) + "34");
    Number middle = expected;
    middle.end += 2;
    EXPECT_EQ(Read(padded, 2, n, c.radix), middle);
  }
}

TEST(TextUtils, ToNumberPrefixesAndBlanksOfItsOwn) {
  struct Case {
    std::string text;
    uint32_t radix;
    Number expected;
  } cases[] = {
      {"x1F", auto_radix, {31, 0, 3}},
      {"X1f", auto_radix, {31, 0, 3}},
      {"-x10", auto_radix, {-16, 0, 4}},
      {"0b101", auto_radix, {5, 0, 5}},
      {"0B11z", auto_radix, {3, 0, 4}},
      {"b101", auto_radix, {5, 0, 4}},
      {"+B11", auto_radix, {3, 0, 4}},
      // The '0' is the number. The C library does not always agree: the Windows build's runtime
      // reads nothing of "0x" without a digit after it.
      {"0xg", 16, {0, 0, 1}},
      {"0x", 16, {0, 0, 1}},
      {"0xg", auto_radix, {0, 0, 1}},
      {"0b2", auto_radix, {0, 0, 1}},
      {"0b", auto_radix, {0, 0, 1}},
      {"xg", auto_radix, {0, 0, 0}},
      {"b", auto_radix, {0, 0, 0}},
      {"b" + std::string(32, '1'), auto_radix, {INT32_MAX, ERANGE, 33}},
      {"-b" + std::string(32, '1'), auto_radix, {INT32_MIN, ERANGE, 34}},
      {"0b101", 2, {0, 0, 1}},  // an explicit radix 2 takes no prefix
      {"\0\0 7"s, 10, {7, 0, 4}},
      {"\f7", 10, {0, 0, 0}},  // form feed is not a blank
      {"7", 0, {0, EINVAL, 0}},
      {"7", 1, {0, EINVAL, 0}},
      {"7", 37, {0, EINVAL, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text) << " radix " << int(c.radix));
    EXPECT_EQ(Read(Unterminated(c.text).view(), 0, npos, c.radix), c.expected);
  }
}

TEST(TextUtils, ToNumberRange) {
  const buffer text = buffer::view("x21474836479y");
  struct Case {
    uint32_t position, count;
    Number expected;
  } cases[] = {
      {1, 3, {214, 0, 4}},
      {1, 10, {INT32_MAX, 0, 11}},
      {1, 11, {INT32_MAX, ERANGE, 12}},
      {1, npos, {INT32_MAX, ERANGE, 12}},
      {0, npos, {0, 0, 0}},
      {2, 0, {0, 0, 2}},
      {13, npos, {0, 0, 13}},
      {50, 4, {0, 0, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << ", " << c.count);
    EXPECT_EQ(Read(text, c.position, c.count, 10), c.expected);
  }

  // The name after "CP" in an encoding name; a bare "CP" has nothing to read.
  const Unterminated cp("CP");
  EXPECT_EQ(Read(cp.view(), 2, npos, 10), (Number{0, 0, 2}));
  const Unterminated prefix("0x1F");
  EXPECT_EQ(Read(prefix.view(), 0, 2, auto_radix), (Number{0, 0, 1}));

  // Success leaves errno alone; end is optional.
  errno = EDOM;
  EXPECT_EQ(to_number(buffer::view("-12"), 0, npos, auto_radix), -12);
  EXPECT_EQ(errno, EDOM);
}

}  // namespace
}  // namespace Ruvo
