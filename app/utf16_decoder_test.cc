/*
 * Checks the UTF-16 decoder by building files in memory and decoding them in pieces. One helper
 * lays out a text's units in either byte order behind a byte-order mark; the other runs the
 * decoder's whole sequence, from reading the order to Finish, and returns either the UTF-8 or the
 * failure's text. Valid texts are compared with the library's own encoder, broken ones with the
 * exact message and offset, and both must come out the same however the bytes are cut.
 */
#include "app/utf16_decoder.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/text.h"

namespace Tabvert {
namespace {

using namespace std::string_literals;

// text's units as a file of order holds them, after the byte-order mark.
std::string Bytes(const std::u16string& text, Utf16Order order) {
  std::string bytes;
  for (const char16_t unit : u"\uFEFF" + text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += order == Utf16Order::kBigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// bytes decoded in pieces of at most piece bytes; the failure's text when they are not UTF-16.
std::string Decoded(const std::string& bytes, size_t piece) {
  // The order is read from the whole string, so a piece of one byte, which splits the mark itself,
  // still decodes.
  const std::optional<Utf16Order> order = Utf16OrderOf(bytes);
  if (!order) return "not UTF-16";
  Utf16Decoder decoder(*order);
  std::string text;
  try {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t size = std::min(piece, bytes.size() - at);
      std::vector<char> out(Utf16Decoder::MaxOutput(size));
      text.append(out.data(), decoder.Decode(bytes.data() + at, size, out.data()));
    }
    // Without this a file ending inside a unit or a pair would pass as good text.
    decoder.Finish();
  } catch (const Ruvo::byExp& e) {
    return Ruvo::port::EncodeOsString(e.Description().sv());
  }
  return text;
}

TEST(Utf16Decoder, GivesTheUtf8OfTheTextInPiecesOfAnySize) {
  // The reference is the library's own UTF-8 encoder: the byte-order mark becomes UTF-8's.
  std::mt19937 random(7);
  // The last text sits on the edges of UTF-8 lengths: U+07FF takes two bytes, U+0800 three,
  // U+10000 four. Its s suffix keeps what follows the zero unit.
  std::vector<std::u16string> texts = {
      u"",
      u"Name\t数量\r\n苹果\t3\r\n",
      u"ASCII runs longer than sixteen bytes, then é, 中 and 😀, then ASCII again\r\n",
      u"a\0b\uFEFF\uFFFF\u07FF\u0800\U00010000\U0010FFFF"s,
  };
  for (int i = 0; i < 200; ++i) {
    std::u16string text;
    for (int n = std::uniform_int_distribution(0, 60)(random); n > 0; --n) {
      // Surrogates are added only as a high and low pair, so each random text is valid UTF-16.
      switch (std::uniform_int_distribution(0, 3)(random)) {
        case 0:
          text += static_cast<char16_t>(std::uniform_int_distribution(0, 0x7F)(random));
          break;
        case 1:
          text += static_cast<char16_t>(std::uniform_int_distribution(0x80, 0xD7FF)(random));
          break;
        case 2:
          text += static_cast<char16_t>(std::uniform_int_distribution(0xE000, 0xFFFF)(random));
          break;
        default:
          text += static_cast<char16_t>(std::uniform_int_distribution(0xD800, 0xDBFF)(random));
          text += static_cast<char16_t>(std::uniform_int_distribution(0xDC00, 0xDFFF)(random));
      }
    }
    texts.push_back(text);
  }
  for (const std::u16string& text : texts) {
    const std::string expected = Ruvo::port::EncodeOsString(u"\uFEFF" + text);
    for (const Utf16Order order : {Utf16Order::kLittleEndian, Utf16Order::kBigEndian}) {
      const std::string bytes = Bytes(text, order);
      // One byte splits each unit, two split each pair, 17 leaves an odd byte after a full 16-byte
      // block, and 4096 takes a whole text at once.
      for (const size_t piece : {1, 2, 3, 17, 4096}) {
        ASSERT_EQ(Decoded(bytes, piece), expected)
            << "piece " << piece << ", big-endian " << (order == Utf16Order::kBigEndian);
      }
    }
  }
}

TEST(Utf16Decoder, InvalidUtf16SaysWhatAndWhere) {
  const std::string lone = "UTF-16 文本无效：孤立的代理项 ";
  const std::string odd = "UTF-16 文本无效：字节数为奇数\n  size = ";
  // Offsets count the mark: 2 + 40 letters puts the lone unit at 42. Where an odd byte and a
  // waiting high surrogate both remain, the odd size is reported.
  const struct {
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"\xFF\xFE\x3D\xD8" "A\0"s, lone + "0xd83d\n  offset = 2"},
      {"\xFE\xFF\0A\xD8\x3D"s, lone + "0xd83d\n  offset = 4"},  // at the end
      {"\xFF\xFE" "a\0b\0\x00\xDC"s, lone + "0xdc00\n  offset = 6"},
      {"\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s, lone + "0xd83d\n  offset = 2"},
      {"\xFF\xFE" + std::string(40, 'a') + "\xFF\xDF", lone + "0xdfff\n  offset = 42"},
      {"\xFF\xFE" "a\0b"s, odd + "5"},
      {"\xFE\xFF\0a\xD8\x3D\xDE"s, odd + "7"},  // a pair cut by the end
      {"\xFF\xFE\x3D\xD8" "A"s, odd + "5"},
      // What is not UTF-16.
      {"\xFF", "not UTF-16"},
      {"\xEF\xBB\xBF" "a", "not UTF-16"},
      {"a\0b\0"s, "not UTF-16"},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {1, 3, 64}) EXPECT_EQ(Decoded(c.bytes, piece), c.failure) << piece;
  }
}

}  // namespace
}  // namespace Tabvert
