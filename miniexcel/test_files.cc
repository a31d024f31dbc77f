/*
 * Reads whole files into strings and takes worksheet bytes apart again, so that tests can compare
 * output byte for byte with a reference or record by record. Reference goes through ReadFile,
 * while ParseRecords works on bytes already in memory. Failure shows as an empty result, so a test
 * has to check for emptiness before it trusts a comparison.
 */
#include "miniexcel/test_files.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace miniexcel::testing {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Reference(const std::string& name) {
  return ReadFile(std::string(MINIEXCEL_TESTDATA_DIR) + "/" + name);
}

std::string Letters(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + i % 26);
  return text;
}

std::vector<Record> ParseRecords(const std::string& bytes) {
  auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  std::vector<Record> records;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    Record record;
    record.type = u16(at);
    const std::size_t length = u16(at + 2);
    const std::size_t body = at + 4;
    // The loop condition has already placed body within the bytes, so this guards only the body's
    // own length.
    if (body + length > bytes.size()) return {};
    switch (record.type) {
      case 0x0009:
      case 0x000A:
        break;
      case 0x0003: {
        if (length != 15) return {};
        std::uint64_t bits = 0;
        // The eight value bytes follow row, column and three attribute bytes, hence offset 7 and
        // length 15. Going from the last byte down assembles them low byte first whatever the
        // host's byte order.
        for (int i = 7; i >= 0; --i) {
          bits = bits << 8 | static_cast<unsigned char>(bytes[body + 7 + i]);
        }
        std::memcpy(&record.value, &bits, sizeof bits);
        break;
      }
      case 0x0004:
        // The byte before the text repeats its length: "ab" has length 10 and count 2.
        if (length < 8 || static_cast<unsigned char>(bytes[body + 7]) != length - 8) return {};
        record.text = bytes.substr(body + 8, length - 8);
        break;
      default:
        return {};
    }
    if (record.type == 0x0003 || record.type == 0x0004) {
      record.row = u16(body);
      record.column = u16(body + 2);
    }
    records.push_back(record);
    at = body + length;
  }
  // One to three stray bytes end the loop without making a header.
  if (at != bytes.size()) return {};
  return records;
}

}  // namespace miniexcel::testing
