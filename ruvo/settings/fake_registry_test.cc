/*
 * Checks the settings registry by building keys in memory, saving them and comparing the bytes,
 * the files left on disk and the failures thrown. SetValue and AddSubKey fill a RegKeyData
 * directly under its lock, because the handle class has no editing calls. Expected results are
 * either exact bytes in hex or a DecodedKey tree that DecodeImage reads back from an image. Saving
 * into memory resets the changed flag and forgets the key's file, so the place where a test calls
 * Image matters. File checks list the current directory, which must hold nothing but the test's
 * own files.
 */
#include "ruvo/settings/fake_registry.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/dir.h"
#include "ruvo/io/testing/fault_file_system.h"
#include "ruvo/io/testing/temp_dir.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {
namespace {

using io_testing::CFaultFileSystem;

// ---- The image reader: the program only writes images; tests read them back with this. ----

// One item of the binary encoding: its tag, its number (fixed-size items) or its bytes (texts and
// byte strings).
struct Item {
  unsigned char tag = 0;
  uint64_t number = 0;
  std::string bytes;
};

// Consumes the image from the front: a read cuts its bytes off rest_, so calls must follow the
// order in which the items were written. A short image, a wrong magic or an unknown tag throws
// std::runtime_error, which Failure does not catch, so it fails the running test.
class ImageReader {
 public:
  explicit ImageReader(std::string_view image) : rest_(image) {}

  bool AtEnd() const { return rest_.empty(); }
  void Magic() {
    if (Take(2) != "FR") throw std::runtime_error("no magic");
  }
  Item Next() {
    Item item;
    item.tag = static_cast<unsigned char>(Take(1)[0]);
    switch (item.tag) {
      // These two tags are the whole item: 0x00 stands for a zero number, an empty text or false,
      // and 0x09 for true. No bytes follow, so number and bytes keep their defaults of 0 and
      // empty.
      case 0x00: case 0x09: break;
      case 0x8A: item.number = Number(1); break;
      case 0x03: case 0x84: item.number = Number(4); break;
      case 0x05: case 0x07: item.number = Number(8); break;
      // A four-byte length comes before the bytes: 0A 01 00 00 00 6E gives the text "n". Take
      // throws when the length exceeds what is left.
      case 0x0A: case 0x0C: item.bytes = Take(static_cast<size_t>(Number(4))); break;
      default: throw std::runtime_error("unknown tag " + std::to_string(item.tag));
    }
    return item;
  }
  // The next item, which must have one of the tags given.
  Item Next(std::initializer_list<unsigned char> tags) {
    Item item = Next();
    for (unsigned char tag : tags) {
      if (item.tag == tag) return item;
    }
    throw std::runtime_error("unexpected tag " + std::to_string(item.tag));
  }

 private:
  std::string Take(size_t n) {
    if (n > rest_.size()) throw std::runtime_error("image cut short");
    std::string taken(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return taken;
  }
  uint64_t Number(size_t n) {
    const std::string bytes = Take(n);
    uint64_t value = 0;
    // The cast to unsigned char keeps a byte such as FE from being sign-extended, and widening to
    // 64 bits first keeps shifts of up to 56 defined. The bytes 01 02 give 1 + 2 * 256 = 513.
    for (size_t i = 0; i < n; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
  }

  // A view, not a copy: the image passed in must outlive the reader.
  std::string_view rest_;
};

// A key read back from its image: names in UTF-8, each value as "type shown-data".
struct DecodedKey {
  int64_t attribute = 0;
  // Vectors rather than maps, so that comparing two keys also compares the order in which the
  // names were written.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, DecodedKey>> subkeys;
  friend bool operator==(const DecodedKey&, const DecodedKey&) = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show both trees
// when a comparison fails.
void PrintTo(const DecodedKey& key, std::ostream* os) {
  *os << "{attribute " << key.attribute;
  for (const auto& [name, value] : key.values) *os << ", " << name << " = " << value;
  for (const auto& [name, subkey] : key.subkeys) {
    *os << ", " << name << " ";
    PrintTo(subkey, os);
  }
  *os << "}";
}

std::string ValueData(ImageReader& in, uint64_t type) {
  // A value of type 0 has no data item; reading one here would swallow the next value's name or
  // the subkey count.
  if (type == 0) return "none";
  const Item item = in.Next();
  const bool zero = item.tag == 0x00;
  auto expect = [&](unsigned char tag) {
    // The one-byte zero item is accepted for whichever type calls this, because the writer
    // shortens zero and empty data to it.
    if (!zero && item.tag != tag) throw std::runtime_error("wrong tag for type " + std::to_string(type));
  };
  switch (type) {
    case 1:
    case 2:
      expect(0x0A);
      return "text " + item.bytes;
    case 3: {
      expect(0x0C);
      std::string hex = "bytes";
      char pair[4];
      for (unsigned char c : item.bytes) {
        // The unsigned loop variable makes FF print as "FF" rather than as a sign-extended
        // "FFFFFFFF". The buffer holds a space, two digits and the terminator.
        std::snprintf(pair, sizeof pair, " %02X", c);
        hex += pair;
      }
      return hex;
    }
    case 4:
      expect(0x03);
      // The number was read without a sign, so the narrowing cast restores it: F9 FF FF FF is read
      // as 4294967289 and becomes -7.
      return "int32 " + std::to_string(static_cast<int32_t>(item.number));
    case 5:
      expect(0x05);
      return "int64 " + std::to_string(static_cast<int64_t>(item.number));
    case 6: {
      expect(0x0C);
      // Each text ends with a zero byte.
      std::string list = "list";
      size_t start = 0;
      // Two zero bytes in a row yield an empty text: in "a", 0, 0 the first round takes [a] and
      // moves start to 2, the second finds the zero at 2 and takes [], and start ends at 3, the
      // size of the item.
      for (size_t end; (end = item.bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        list += " [" + item.bytes.substr(start, end - start) + "]";
      }
      if (start != item.bytes.size()) throw std::runtime_error("unterminated list text");
      return list;
    }
    case 7: {
      expect(0x07);
      char text[32];
      // Seventeen significant digits are enough to tell any two doubles apart. The longest result,
      // "double " plus 24 characters such as -1.7976931348623157e+308, takes 31 characters and the
      // terminator, which just fills the buffer.
      std::snprintf(text, sizeof text, "double %.17g", std::bit_cast<double>(item.number));
      return text;
    }
    case 8:
      expect(0x09);
      return zero ? "bool false" : "bool true";
  }
  throw std::runtime_error("unknown type " + std::to_string(type));
}

// Reads one key in the fixed order of count, attribute, values, subkey count, subkeys, and calls
// itself for a subkey, whose item is a complete image with its own magic.
DecodedKey DecodeImage(std::string_view image) {
  ImageReader in(image);
  in.Magic();
  DecodedKey key;
  const uint64_t value_count = in.Next({0x84}).number;
  // An attribute of zero is written as the single byte 00 instead of a nine-byte int64 item, so
  // both tags are valid here.
  key.attribute = static_cast<int64_t>(in.Next({0x05, 0x00}).number);
  for (uint64_t i = 0; i < value_count; ++i) {
    std::string name = in.Next({0x0A, 0x00}).bytes;
    const uint64_t type = in.Next({0x8A}).number;
    key.values.emplace_back(std::move(name), ValueData(in, type));
  }
  const uint64_t subkey_count = in.Next({0x84}).number;
  for (uint64_t i = 0; i < subkey_count; ++i) {
    std::string name = in.Next({0x0A, 0x00}).bytes;
    // The temporary item lives until the end of this statement, so the view that the nested reader
    // keeps of its bytes stays valid throughout the recursion.
    key.subkeys.emplace_back(std::move(name), DecodeImage(in.Next({0x0C}).bytes));
  }
  // Catches a count that is too small, which would otherwise leave the remaining items unread
  // without notice.
  if (!in.AtEnd()) throw std::runtime_error("bytes after the image");
  return key;
}

// ---- Building keys and their stored data. ----

byte_buffer Stored(std::string_view bytes) {
  // The length comes from the view, so zero bytes inside the data are kept. A plain literal,
  // however, becomes a view that ends at its first zero, which is why callers needing zeros give
  // an explicit length.
  return byte_buffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()));
}

// Gives the lowest size bytes of value, lowest first: (5, 4) gives 05 00 00 00. The size may be at
// most 8, since a larger one would shift by 64 bits or more.
std::string LittleEndian(uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string Utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) bytes += LittleEndian(unit, 2);
  return bytes;
}

// Builds the stored form of a type 6 value. Lengths count UTF-16 units, not bytes: {"a", ""}
// becomes a count of 2, then 1 and 61 00, then 0, which makes 14 bytes.
std::string TextList(std::initializer_list<std::u16string_view> items) {
  std::string bytes = LittleEndian(items.size(), 4);
  for (std::u16string_view item : items) bytes += LittleEndian(item.size(), 4) + Utf16(item);
  return bytes;
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X", c);
    hex += pair;
  }
  return hex;
}

std::string AsString(const byte_buffer& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

std::u16string Text(const wbuffer& text) { return std::u16string(text.sv()); }

CFakeRegistry NewKey() { return CFakeRegistry(new RegKeyData); }

// Stores the data without checking that it suits the type, which lets tests store invalid types
// and data that is too short. The changed flag must be set here, because altering the map does not
// set it and Commit would then skip the key.
void SetValue(CFakeRegistry& key, std::u16string_view name, int32_t type, std::string_view data) {
  RegKeyData& k = *key.GetKey();
  CRecMutexGuard lock(k.lock);
  k.values[wbuffer(name)] = RegValueData{type, Stored(data)};
  k.changed = true;
}

// The new subkey's handle.
CFakeRegistry AddSubKey(const CFakeRegistry& parent, std::u16string_view name) {
  RegKeyData& k = *parent.GetKey();
  CRecMutexGuard lock(k.lock);
  // The map keeps one share and the caller receives another, so the subkey lives on when the
  // result is dropped. For a name already present, emplace keeps the existing subkey and returns
  // its handle. Neither key is marked changed.
  return k.subkeys.emplace(wbuffer(name), NewKey()).first->second;
}

// Marks a key changed, as an editing operation would.
void Touch(CFakeRegistry& key) {
  CRecMutexGuard lock(key.GetKey()->lock);
  key.GetKey()->changed = true;
}

// Has the side effects of a save into memory: the key then counts as unchanged and has no file, so
// a later Commit writes nothing. Check path and HasChanged before calling this if they matter.
std::string Image(CFakeRegistry& key) {
  byte_buffer out;
  key.Save(out);
  return AsString(out);
}

// The failure that call throws (fails the test when it throws none).
std::optional<regExp> Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const regExp& e) {
    return e;
  }
  // This records the failure but does not stop the test, so the empty result tells the caller that
  // there is nothing to compare.
  ADD_FAILURE() << "no regExp thrown";
  return std::nullopt;
}

void ExpectFailure(const std::function<void()>& call, int32_t code, const std::u16string& text) {
  const std::optional<regExp> e = Failure(call);
  // Leaves only this helper when it fails; the calling test carries on with its next step.
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code(), code);
  EXPECT_EQ(Text(e->Description()), text);
}

// The detail lines of a system error number, as the library writes them after a file failure.
std::u16string FileErrorLines(uint32_t error) {
  // The description of an error number comes from the running system, so the expected text is
  // built at run time instead of being spelled out.
  wbuffer lines;
  AppendSysErrorLines(lines, u"  sys error  = ", u"  error desc = ", error);
  return Text(lines);
}

class FakeRegistryTest : public io_testing::TempDirTest {
 protected:
  // A file that is missing or cannot be opened reads as an empty string, so comparing it with a
  // non-empty image fails.
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the caller goes on.
    std::ofstream(name, std::ios::binary) << content;
  }
  // Every file and directory below the current directory.
  static std::set<std::string> Names() {
    std::set<std::string> names;
    // A symbolic link is listed under its own name and a linked directory is not entered, which is
    // the iterator's default.
    for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
      names.insert(e.path().lexically_relative(".").string());
    }
    return names;
  }
};

constexpr char16_t kCompileFailed[] = u"RegCompile - io failed when trying compile fake registry@ ";

// For "n = 5" the bytes after the magic are: 84 with count 1, 00 for the zero attribute, 0A with
// length 1 and 6E for the name, 8A 04 for the type, 03 with 05 00 00 00 for the data, and 84 with
// count 0 for the subkeys.
TEST_F(FakeRegistryTest, ImagesByteForByteInMemoryAndInTheFile) {
  const struct {
    const char* what;
    std::function<void(CFakeRegistry&)> fill;
    std::string hex;
  } cases[] = {
      {"empty key", [](CFakeRegistry&) {}, "46 52 84 00 00 00 00 00 84 00 00 00 00"},
      {"integer n = 5", [](CFakeRegistry& k) { SetValue(k, u"n", 4, LittleEndian(5, 4)); },
       "46 52 84 01 00 00 00 00 0A 01 00 00 00 6E 8A 04 03 05 00 00 00 84 00 00 00 00"},
      {"empty text", [](CFakeRegistry& k) { SetValue(k, u"t", 1, ""); },
       "46 52 84 01 00 00 00 00 0A 01 00 00 00 74 8A 01 00 84 00 00 00 00"},
      {"no data: only name and type", [](CFakeRegistry& k) { SetValue(k, u"z", 0, "xyz"); },
       "46 52 84 01 00 00 00 00 0A 01 00 00 00 7A 8A 00 84 00 00 00 00"},
      {"values in the order of their UTF-16 units, unnamed first",
       [](CFakeRegistry& k) {
         // Stored out of order on purpose: the image must list "", Z (5A), a (61) and b (62). A
         // stored zero byte and missing data both give the item 00, which means false.
         SetValue(k, u"b", 8, "\x01");
         SetValue(k, u"a", 8, std::string(1, '\0'));
         SetValue(k, u"Z", 8, "");
         SetValue(k, u"", 3, "\xFF");
       },
       "46 52 84 04 00 00 00 00 00 8A 03 0C 01 00 00 00 FF 0A 01 00 00 00 5A 8A 08 00 "
       "0A 01 00 00 00 61 8A 08 00 0A 01 00 00 00 62 8A 08 09 84 00 00 00 00"},
      {"attribute and an empty subkey",
       [](CFakeRegistry& k) {
         k.GetKey()->attribute = -2;
         // The subkey's item has length 0D, the 13 bytes of an empty key's image including its
         // magic.
         AddSubKey(k, u"k");
       },
       "46 52 84 00 00 00 00 05 FE FF FF FF FF FF FF FF 84 01 00 00 00 0A 01 00 00 00 6B "
       "0C 0D 00 00 00 46 52 84 00 00 00 00 00 84 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeRegistry key = NewKey();
    c.fill(key);
    EXPECT_EQ(Hex(Image(key)), c.hex);
    // Image has just marked the key unchanged, so this also shows that Save, unlike Commit, writes
    // in any case.
    key.Save(W("reg.dat"), 0);
    EXPECT_EQ(Hex(ReadFile("reg.dat")), c.hex);
    EXPECT_NO_THROW(DecodeImage(ReadFile("reg.dat")));
  }
}

// The type item carries only the low byte, but the check uses the whole number: 0x108 is written
// as 08 and is still refused, as 264. The failure keeps its own code 3 and is not wrapped in code
// 6, and the bytes written before it stay in the output.
TEST_F(FakeRegistryTest, TypeOutsideZeroToEightStopsAfterNameAndType) {
  const struct {
    int32_t type;
    std::string type_item;
    std::u16string text;
  } cases[] = {
      {9, "8A 09", u"RegCompileValues - invalid type : 9"},
      {-1, "8A FF", u"RegCompileValues - invalid type : -1"},
      {0x108, "8A 08", u"RegCompileValues - invalid type : 264"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CFakeRegistry key = NewKey();
    SetValue(key, u"x", c.type, "\x01");
    byte_buffer out;
    ExpectFailure([&] { key.Save(out); }, 3, c.text);
    EXPECT_EQ(Hex(AsString(out)), "46 52 84 01 00 00 00 00 0A 01 00 00 00 78 " + c.type_item);
    EXPECT_TRUE(key.HasChanged(false));
  }
}

TEST_F(FakeRegistryTest, BudgetRefusalIsWrappedWithTheWritersText) {
  // Builds the text for an item of size bytes that exceeds the remaining budget by bound bytes;
  // the shortfall is shown with a minus sign.
  const auto refusal = [](int size, int bound) {
    return kCompileFailed + std::u16string(u"CISXFBasic::_CheckBound - buffer overflow\n") +
           u"  expected size = " + Text(wbuffer::number_text(size)) + u"\n  check bound   = -" +
           Text(wbuffer::number_text(bound));
  };
  const struct {
    const char* what;
    // An empty key is charged 5 for the count, 1 for the attribute and 5 for the subkey count, 11
    // in all. With a budget of 10, 4 are left after the attribute, so a six-byte name falls short
    // by 2 and the subkey count by 1. An empty subkey "k" adds 6 for its name and 5 + 13 for its
    // image, which makes 35.
    int64_t budget;
    std::function<void(CFakeRegistry&)> fill;
    std::optional<std::u16string> text;  // none: the image fits
  } cases[] = {
      {"budget 10 and a first value", 10,
       [](CFakeRegistry& k) { SetValue(k, u"n", 4, LittleEndian(5, 4)); }, refusal(6, 2)},
      {"the empty key needs 11 after the magic", 11, [](CFakeRegistry&) {}, std::nullopt},
      {"budget 10 and the empty key", 10, [](CFakeRegistry&) {}, refusal(5, 1)},
      {"a subkey's image is charged to its parent", 34,
       [](CFakeRegistry& k) { AddSubKey(k, u"k"); }, refusal(18, 1)},
      {"a subkey's image fits", 35, [](CFakeRegistry& k) { AddSubKey(k, u"k"); }, std::nullopt},
      {"a subkey is compiled with its own budget", 1000,
       [](CFakeRegistry& k) { AddSubKey(k, u"k").GetKey()->budget = 10; }, refusal(5, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeRegistry key = NewKey();
    c.fill(key);
    // Set after fill, and on the outer key alone, so the last case keeps the 10 it gave the subkey
    // while the parent has 1000.
    key.GetKey()->budget = c.budget;
    if (!c.text) {
      EXPECT_NO_THROW(Image(key));
      continue;
    }
    ExpectFailure([&] { Image(key); }, 6, *c.text);
    // The file form reports the same and writes nothing.
    ExpectFailure([&] { key.Save(W("reg.dat"), 0); }, 6, *c.text);
    EXPECT_EQ(Names(), std::set<std::string>{});
  }
}

TEST_F(FakeRegistryTest, EveryValueTypeAndNestedKeysReadBack) {
  CFakeRegistry root = NewKey();
  root.GetKey()->attribute = 0x123456789;
  SetValue(root, u"0 none", 0, "ignored");
  SetValue(root, u"1 text", 1, Utf16(u"héllo 世界"));
  SetValue(root, u"2 text", 2, Utf16(u"%PATH%"));
  SetValue(root, u"3 bytes", 3, std::string("\x00\x01\xFE", 3));
  SetValue(root, u"4 int32", 4, LittleEndian(static_cast<uint32_t>(-7), 4));
  SetValue(root, u"5 int64", 5, LittleEndian(0x8000000000000000, 8));
  SetValue(root, u"6 list", 6, TextList({u"a", u"", u"中文"}));
  SetValue(root, u"6 empty list", 6, TextList({}));
  SetValue(root, u"7 double", 7, LittleEndian(std::bit_cast<uint64_t>(-2.5), 8));
  // Any non-zero byte counts as true, not just 1.
  SetValue(root, u"8 bool", 8, "\x02");
  // Stored data shorter than its type needs is read as far as it goes.
  SetValue(root, u"short 1", 1, std::string_view("A\0B", 3));
  SetValue(root, u"short 4", 4, "\x05");
  // The missing six bytes count as zero, so FF FF reads as 65535 and not as -1.
  SetValue(root, u"short 5", 5, "\xFF\xFF");
  // The list announces three texts. The first is "ab"; the second claims five units but has one
  // and a half, which gives "c"; the data then ends, so there is no third.
  SetValue(root, u"short 6", 6, LittleEndian(3, 4) + LittleEndian(2, 4) + Utf16(u"ab") +
                                   LittleEndian(5, 4) + Utf16(u"c") + "\x01");
  SetValue(root, u"short 6 count", 6, std::string_view("\x01\x00", 2));
  SetValue(root, u"short 7", 7, "");
  SetValue(root, u"short 8", 8, "");
  CFakeRegistry level1 = AddSubKey(root, u"设置");
  SetValue(level1, u"名字", 1, Utf16(u"值"));
  CFakeRegistry level2 = AddSubKey(level1, u"第二层");
  AddSubKey(level1, u"empty");
  CFakeRegistry level3 = AddSubKey(level2, u"第三层");
  SetValue(level3, u"深", 4, LittleEndian(3, 4));
  AddSubKey(root, u"b");

  DecodedKey expected;
  expected.attribute = 0x123456789;
  // Listed in name order, not in the order stored above: "6 empty list" comes before "6 list"
  // because e sorts before l.
  expected.values = {
      {"0 none", "none"},
      {"1 text", "text h\xC3\xA9llo 世界"},
      {"2 text", "text %PATH%"},
      {"3 bytes", "bytes 00 01 FE"},
      {"4 int32", "int32 -7"},
      {"5 int64", "int64 -9223372036854775808"},
      {"6 empty list", "list"},
      {"6 list", "list [a] [] [中文]"},
      {"7 double", "double -2.5"},
      {"8 bool", "bool true"},
      {"short 1", "text A"},
      {"short 4", "int32 5"},
      {"short 5", "int64 65535"},
      {"short 6", "list [ab] [c]"},
      {"short 6 count", "list"},
      {"short 7", "double 0"},
      {"short 8", "bool false"},
  };
  // Built from the innermost key outwards, because a key is copied into its parent's list and
  // later changes to it would not reach the copy.
  DecodedKey decoded_level3;
  decoded_level3.values = {{"深", "int32 3"}};
  DecodedKey decoded_level2;
  decoded_level2.subkeys = {{"第三层", decoded_level3}};
  DecodedKey decoded_level1;
  decoded_level1.values = {{"名字", "text 值"}};
  decoded_level1.subkeys = {{"empty", {}}, {"第二层", decoded_level2}};
  expected.subkeys = {{"b", {}}, {"设置", decoded_level1}};

  EXPECT_EQ(DecodeImage(Image(root)), expected);
}

TEST_F(FakeRegistryTest, SaveToAFileCreatesItsDirectoryAndRemembersItAtOffsetZeroOnly) {
  CFakeRegistry key = NewKey();
  SetValue(key, u"n", 4, LittleEndian(5, 4));
  key.Save(W("new/dir/reg.dat"), 0);
  EXPECT_TRUE(std::filesystem::is_directory("new/dir"));
  EXPECT_EQ(Bytes(key.GetKey()->path), Abs("new/dir/reg.dat"));
  EXPECT_FALSE(key.HasChanged(false));
  const std::string image = ReadFile("new/dir/reg.dat");

  Touch(key);
  // An offset other than 0 makes the key forget its file. The file is new, so the 16 bytes before
  // the image read as zeros.
  key.Save(W("other.bin"), 16);
  EXPECT_TRUE(key.GetKey()->path.empty());
  EXPECT_FALSE(key.HasChanged(false));
  EXPECT_EQ(ReadFile("other.bin"), std::string(16, '\0') + image);
  EXPECT_EQ(Image(key), image);
}

#ifndef _WIN32
// Windows lets only privileged users make symbolic links, and its C++ library here makes none:
// links to settings files are a POSIX matter.
TEST_F(FakeRegistryTest, SaveThroughALinkReplacesTheFileItLeadsToAndKeepsTheLink) {
  std::filesystem::create_directory("settings");
  WriteFile("settings/reg.dat", "old");
  std::filesystem::create_symlink("settings/reg.dat", "link.dat");
  CFakeRegistry key = NewKey();
  SetValue(key, u"n", 4, LittleEndian(5, 4));
  key.Save(W("link.dat"), 0);
  // The key remembers the link, so that Commit goes through it again.
  EXPECT_EQ(Bytes(key.GetKey()->path), Abs("link.dat"));
  EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
  // Image forgets the key's path, so this has to come after the path check above.
  EXPECT_EQ(ReadFile("settings/reg.dat"), Image(key));
  EXPECT_EQ(Names(), (std::set<std::string>{"link.dat", "settings", "settings/reg.dat"}));
}
#endif

// The system's error for a file position before the start of the file.
#ifdef _WIN32
constexpr uint32_t kNegativeSeekError = 131;  // ERROR_NEGATIVE_SEEK
#else
constexpr uint32_t kNegativeSeekError = EINVAL;
#endif

TEST_F(FakeRegistryTest, SaveAtAnOffsetWritesIntoTheFileAndKeepsTheRest) {
  CFakeRegistry key = NewKey();
  const std::string image = Image(key);  // 13 bytes
  const std::string x40(40, 'x');
  const struct {
    // The image has 13 bytes and the existing file 40. Offset -20 means position 20, so the image
    // covers 20 to 32 and 7 old bytes remain; offset 36 lets the file grow to 49. Without a file,
    // the gap before position 16 is filled with zeros.
    int32_t offset;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {16, x40, std::string(16, 'x') + image + std::string(11, 'x')},
      {-13, x40, std::string(27, 'x') + image},
      {-20, x40, std::string(20, 'x') + image + std::string(7, 'x')},
      {36, x40, std::string(36, 'x') + image},
      {16, std::nullopt, std::string(16, '\0') + image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::filesystem::remove("f.bin");
    if (c.before) WriteFile("f.bin", *c.before);
    key.Save(W("f.bin"), c.offset);
    EXPECT_EQ(ReadFile("f.bin"), c.after);
  }

  // A position before the start of the file cannot be taken; the file stays as it was.
  WriteFile("f.bin", x40);
  // From the end of a 40-byte file, -41 would be position -1.
  ExpectFailure([&] { key.Save(W("f.bin"), -41); }, 6,
                u"CFakeRegistry::Save - failed open file\n  file name = f.bin\n"
                u"@ SeekFile - error seek file pointer\n" +
                    FileErrorLines(kNegativeSeekError));
  EXPECT_EQ(ReadFile("f.bin"), x40);
}

TEST_F(FakeRegistryTest, InvalidHandle) {
  CFakeRegistry never_valid;
  CFakeRegistry closed = NewKey();
  closed.Close(false);
  for (CFakeRegistry* handle : {&never_valid, &closed}) {
    CFakeRegistry& invalid = *handle;
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_NO_THROW(invalid.Commit());
    EXPECT_NO_THROW(invalid.Close(true));
    ExpectFailure([&] { invalid.HasChanged(false); }, 1,
                  u"CFakeRegistry::HasChanged - invalid object");
    // Filled beforehand, so that finding it empty shows that Save clears the output even when it
    // then refuses the handle.
    byte_buffer out = Stored("old");
    ExpectFailure([&] { invalid.Save(out); }, 1, u"CFakeRegistry::Save - invalid object");
    EXPECT_TRUE(out.empty());
    ExpectFailure([&] { invalid.Save(W("reg.dat"), 0); }, 1,
                  u"CFakeRegistry::Save - invalid object");
  }
  EXPECT_EQ(Names(), std::set<std::string>{});
}

TEST_F(FakeRegistryTest, CommitWritesAKeyWithAFileWhenItOrAKeyBelowHasChanged) {
  CFakeRegistry root = NewKey();
  CFakeRegistry grandchild = AddSubKey(AddSubKey(root, u"c"), u"g");
  Touch(root);
  root.Commit();  // no file yet
  EXPECT_EQ(Names(), std::set<std::string>{});
  EXPECT_TRUE(root.HasChanged(false));

  root.Save(W("reg.dat"), 0);
  // Removing the file makes a write visible: if Commit saved without need, the file would be back.
  std::filesystem::remove("reg.dat");
  root.Commit();  // nothing has changed
  EXPECT_EQ(Names(), std::set<std::string>{});

  // Only the grandchild is marked, so Commit has to find the change by looking through the subkeys
  // and then write the root's file.
  Touch(grandchild);
  EXPECT_FALSE(root.HasChanged(false));
  EXPECT_TRUE(root.HasChanged(true));
  root.Commit();
  EXPECT_EQ(ReadFile("reg.dat"), Image(root));
  EXPECT_FALSE(grandchild.HasChanged(false));
}

TEST_F(FakeRegistryTest, OnlyTheLastSharerCommitsWhenLettingGo) {
  {
    CFakeRegistry first = NewKey();
    first.Save(W("reg.dat"), 0);
    std::filesystem::remove("reg.dat");
    // With the file removed and the key marked, whichever handle commits first brings the file
    // back, which shows when the write happens.
    Touch(first);
    {
      CFakeRegistry copied = first;
      CFakeRegistry assigned;
      assigned = first;
      assigned = copied;  // the same key: nothing happens
      EXPECT_EQ(assigned.GetKey(), first.GetKey());
      assigned.Close(false);
      EXPECT_FALSE(assigned.IsValid());
    }
    EXPECT_EQ(Names(), std::set<std::string>{});
  }
  EXPECT_EQ(Names(), std::set<std::string>{"reg.dat"});

  // A subkey whose own file was saved is written back when its parent goes.
  {
    CFakeRegistry parent = NewKey();
    CFakeRegistry child = AddSubKey(parent, u"c");
    // The child gets a file of its own, while the parent has none and so writes nothing for itself
    // when it goes.
    child.Save(W("child.dat"), 0);
    Touch(child);
    std::filesystem::remove("child.dat");
    // Not the last share, so nothing is written yet. Destroying the parent's key later destroys
    // the handle in its map, and that handle commits the child.
    child.Close(false);  // the parent's handle is the last
    EXPECT_FALSE(std::filesystem::exists("child.dat"));
  }
  EXPECT_TRUE(std::filesystem::exists("child.dat"));

  // Close without commit lets the last share go without writing.
  {
    CFakeRegistry key = NewKey();
    key.Save(W("closed.dat"), 0);
    std::filesystem::remove("closed.dat");
    Touch(key);
    key.Close(false);
  }
  EXPECT_FALSE(std::filesystem::exists("closed.dat"));
}

TEST_F(FakeRegistryTest, FailedCommitOfTheLastSharerIsThrownByTheDestructor) {
  // The key's only handle is destroyed as the lambda ends, so the exception comes out of the
  // destructor and reaches the catch in Failure.
  const std::optional<regExp> e = Failure([&] {
    CFakeRegistry key = NewKey();
    key.Save(W("d/e/reg.dat"), 0);
    std::filesystem::remove_all("d");
    // A plain file now stands where the directory was, so d/e cannot be made again. The key must
    // also be marked changed, or the destructor would have nothing to commit.
    WriteFile("d", "");
    Touch(key);
  });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code(), 6);
  const std::u16string head = u"CFakeRegistry::Save - failed manipulate file path\n  file name = " +
                              Text(W(Abs("d/e/reg.dat"))) + u"\n@ CDir::MakeDir";
  // Only the beginning is compared, because the text that follows comes from the directory call
  // and the system.
  EXPECT_EQ(Text(e->Description()).substr(0, head.size()), head);
}

TEST_F(FakeRegistryTest, PathThatCannotBePreparedFailsBeforeAnythingIsWritten) {
  WriteFile("blocker", "x");
  const struct {
    std::string path;
    std::function<void()> dir_call;  // fails as the preparation does
  } cases[] = {
      {"blocker/sub/reg.dat", [] { CDir::MakeDir(W("blocker/sub/"), true); }},
      {"", [] {
         wbuffer empty;
         CDir::ConvToFullPath(empty);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::u16string cause;
    try {
      // Runs the failing directory call by itself to obtain its exact text, which Save must then
      // repeat after its own lines. The assertion below makes sure that it did fail.
      c.dir_call();
    } catch (const dirExp& e) {
      cause = Text(e.Description());
    }
    ASSERT_FALSE(cause.empty());
    CFakeRegistry key = NewKey();
    Touch(key);
    ExpectFailure([&] { key.Save(W(c.path), 0); }, 6,
                  u"CFakeRegistry::Save - failed manipulate file path\n  file name = " +
                      Text(W(c.path)) + u"\n@ " + cause);
    EXPECT_TRUE(key.HasChanged(false));
  }
  EXPECT_EQ(Names(), std::set<std::string>{"blocker"});
}

// A save that fails anywhere leaves the old file byte for byte, no other file, and every key of
// the tree with the changed flag and path it had.
TEST_F(FakeRegistryTest, FailedSaveLeavesTheOldFileAndTheKeysAsTheyWere) {
  const std::u16string full_path = Text(W(Abs("reg.dat")));
  const std::u16string open_failed = u"CFakeRegistry::Save - failed open file\n  file name = reg.dat\n@ ";
  // The step that fails decides the first line of the text: a failure while compiling gives
  // kCompileFailed, a later one open_failed. For the budget case, 20 less 5 for the count, 1 for
  // the attribute, 6 for the name and 2 for the type leaves 6, and the text "new" needs 5 + 3 = 8,
  // hence -2.
  const struct {
    const char* what;
    bool large;  // larger than the file buffer: written out while compiling
    std::function<void(CFakeRegistry&, CFaultFileSystem&)> arrange;
    std::u16string text;
  } cases[] = {
      {"budget", false, [](CFakeRegistry& k, CFaultFileSystem&) { k.GetKey()->budget = 20; },
       kCompileFailed + std::u16string(u"CISXFBasic::_CheckBound - buffer overflow\n"
                                       u"  expected size = 8\n  check bound   = -2")},
      {"write while compiling", true,
       [](CFakeRegistry&, CFaultFileSystem& fs) { fs.Fail("write", ENOSPC); },
       kCompileFailed + (u"CSafeSaveFile::Write - error writing file\n" + FileErrorLines(ENOSPC))},
      {"write of the last bytes", false,
       [](CFakeRegistry&, CFaultFileSystem& fs) { fs.Fail("write", ENOSPC); },
       open_failed + u"CSafeSaveFile::Write - error writing file\n" + FileErrorLines(ENOSPC)},
      {"making the new file", false,
       [](CFakeRegistry&, CFaultFileSystem& fs) { fs.Fail("open-unnamed", EACCES); },
       open_failed + u"CSafeSaveFile::Open - error open file\n  file name  = " + full_path +
           u"\n" + FileErrorLines(EACCES)},
      {"flushing the new file", true,
       [](CFakeRegistry&, CFaultFileSystem& fs) { fs.Fail("sync", EIO); },
       open_failed + u"CSafeSaveFile::Commit - error replacing file\n  file name  = " +
           full_path + u"\n" + FileErrorLines(EIO)},
      {"renaming a named temporary file", false,
       [](CFakeRegistry&, CFaultFileSystem& fs) {
         // Without unnamed files the new content stands under a temporary name until the rename,
         // so the directory listing below also shows that the failed save removed it.
         fs.WithoutUnnamedFiles();
         fs.Fail("rename", EXDEV);
       },
       open_failed + u"CSafeSaveFile::Commit - error replacing file\n  file name  = " +
           full_path + u"\n" + FileErrorLines(EXDEV)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeRegistry root = NewKey();
    SetValue(root, u"v", 1, Utf16(u"old"));
    CFakeRegistry sub = AddSubKey(root, u"sub");
    // The root has to be saved before the subkey: saving the root compiles the subkey into memory,
    // which would make the subkey forget sub.dat.
    root.Save(W("reg.dat"), 0);
    sub.Save(W("sub.dat"), 0);
    const std::string old = ReadFile("reg.dat");
    SetValue(root, u"v", 1, Utf16(u"new"));
    if (c.large) SetValue(root, u"large", 3, std::string(10000, 'L'));
    Touch(sub);

    CFaultFileSystem fs;
    c.arrange(root, fs);
    ExpectFailure([&] { root.Save(W("reg.dat"), 0, fs); }, 6, c.text);
    EXPECT_EQ(ReadFile("reg.dat"), old);
    EXPECT_EQ(Names(), (std::set<std::string>{"reg.dat", "sub.dat"}));
    EXPECT_TRUE(root.HasChanged(false));
    EXPECT_EQ(Bytes(root.GetKey()->path), Abs("reg.dat"));
    // Compiling the root goes through the subkey and would normally clear its flag and path; after
    // a failure both must be back.
    EXPECT_TRUE(sub.HasChanged(false));
    EXPECT_EQ(Bytes(sub.GetKey()->path), Abs("sub.dat"));

    // Lifts the budget of 20 that the first case set; the large case needs more than 10000 bytes.
    root.GetKey()->budget = 1 << 20;
    root.Save(W("reg.dat"), 0);
    EXPECT_EQ(DecodeImage(ReadFile("reg.dat")), DecodeImage(Image(root)));
    EXPECT_NE(ReadFile("reg.dat"), old);
  }
}

TEST_F(FakeRegistryTest, ProcessWideHandleHoldsAnEmptyKeyWithoutAFile) {
  ASSERT_TRUE(DefaultRegistry.IsValid());
  EXPECT_FALSE(DefaultRegistry.HasChanged(true));
  EXPECT_TRUE(DefaultRegistry.GetKey()->path.empty());
  EXPECT_NO_THROW(DefaultRegistry.Commit());
  {
    // Its key has no share counter: letting a copy go never destroys it.
    CFakeRegistry copy = DefaultRegistry;
  }
  EXPECT_EQ(Hex(Image(DefaultRegistry)), "46 52 84 00 00 00 00 00 84 00 00 00 00");
  EXPECT_EQ(Names(), std::set<std::string>{});
}

// Threads each hold a share of one key: they change it, commit it and share it again while the
// others do the same, and let go one after the other; the last to let go writes the final state.
TEST_F(FakeRegistryTest, ThreadsShareCommitAndReleaseOneKey) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  // Declared outside the block, so that the threads can outlive the test's own handles and be
  // joined after these have gone.
  std::vector<std::thread> threads;
  {
    CFakeRegistry root = NewKey();
    CFakeRegistry sub = AddSubKey(root, u"sub");
    root.Save(W("reg.dat"), 0);
    // Counts the four writers and the thread on the subkey. The test waits for all five to hold
    // their shares, because they copy from root and sub by reference and those handles end with
    // the block.
    std::latch shared(kThreads + 1);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&root, &shared, t] {
        {
          CFakeRegistry mine = root;
          shared.count_down();
          // A single digit is appended, so the names stay distinct for up to ten threads.
          const char16_t name[] = {u't', static_cast<char16_t>(u'0' + t), 0};
          CFakeRegistry other;
          for (int i = 0; i < kRounds; ++i) {
            SetValue(mine, name, 4, LittleEndian(i, 4));
            mine.Commit();
            other = mine;
            EXPECT_TRUE(other.IsValid());
            // Not the last share, since mine still holds the key; closing without commit therefore
            // just drops the extra one.
            other.Close(false);
            (void)mine.HasChanged(true);
          }
          // Set after the last Commit of the loop, so writing it is left to later commits by other
          // threads or to the handle that lets go last.
          SetValue(mine, name, 4, LittleEndian(kRounds, 4));
        }  // the last share to go commits
        // A thread of the library's own would do this as it ends.
        TTextConv::ReleaseThreadConvs();
      });
    }
    // Changes the subkey while the writers compile it through the root, which exercises the rule
    // that a parent's lock is taken before its subkeys'.
    threads.emplace_back([&sub, &shared] {
      CFakeRegistry mine = sub;
      shared.count_down();
      for (int i = 0; i < kRounds; ++i) {
        Touch(mine);
        (void)mine.HasChanged(false);
      }
    });
    shared.wait();
  }  // the test's own shares go while the threads run
  for (std::thread& thread : threads) thread.join();

  DecodedKey expected;
  for (int t = 0; t < kThreads; ++t) {
    expected.values.emplace_back("t" + std::to_string(t), "int32 " + std::to_string(kRounds));
  }
  expected.subkeys = {{"sub", {}}};
  EXPECT_EQ(DecodeImage(ReadFile("reg.dat")), expected);
}

}  // namespace
}  // namespace Ruvo
