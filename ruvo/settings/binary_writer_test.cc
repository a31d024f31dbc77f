/*
 * Checks the encoding by running short scripts of write calls and comparing the bytes, as
 * hexadecimal text, together with the remaining budget and the refusal, if there was one. The
 * parameterized cases go through Run, which builds the output, plays the script and gathers an
 * Outcome. The plain tests at the end use a writer directly, for what Run does not show: the
 * position in a memory device, how an item is split into writes, and what happens when the output
 * itself fails.
 */
#include "ruvo/settings/binary_writer.h"

#include <bit>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/buffered_sink.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/io/testing/temp_dir.h"

namespace Ruvo {
namespace {

using Script = std::function<void(CISXFBasic&)>;

// Bytes as upper-case hexadecimal pairs separated by blanks, the form the cases are written in.
std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  // Room for a blank, two digits and the terminator.
  char pair[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", p[i]);
    out += pair;
  }
  return out;
}
std::string Hex(const std::string& bytes) {
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::u16string Text(const wbuffer& b) { return std::u16string(b.c_str(), b.length()); }

byte_buffer ByteString(const std::string& s) {
  // The size is passed along with the pointer, so zero bytes inside the string are kept.
  return byte_buffer(reinterpret_cast<const unsigned char*>(s.data()),
                     static_cast<uint32_t>(s.size()));
}

struct Outcome {
  std::string bytes;  // as Hex
  int64_t budget = 0;
  // Empty when the script ran to its end.
  std::optional<isxfExp> refusal;
};

enum class Output { kMemory, kFileSink };
const char* Name(Output o) { return o == Output::kMemory ? "Memory" : "FileSink"; }
// GoogleTest finds this by argument-dependent lookup and prints the parameter by name instead of
// as raw bytes.
void PrintTo(Output o, std::ostream* os) { *os << Name(o); }

// Every case runs once into a byte buffer through the memory device and once into a file through
// the buffered file sink; both must give the same bytes.
class BinaryWriterTest : public io_testing::TempDirTest,
                         public ::testing::WithParamInterface<Output> {
 protected:
  // Plays the script on one new writer with the given budget. A refusal is caught and kept in the
  // outcome; other exceptions leave Run and fail the test.
  Outcome Run(int64_t budget, const Script& script) {
    Outcome outcome;
    // Generic because the two outputs have unrelated types here, and the argument's type picks the
    // writer's constructor.
    auto write = [&](auto& output) {
      CISXFBasic writer(budget, output);
      try {
        script(writer);
      } catch (const isxfExp& e) {
        outcome.refusal = e;
      }
      // Read after the catch, so the budget is recorded for a refused script as well.
      outcome.budget = writer.GetBudget();
    };
    if (GetParam() == Output::kMemory) {
      byte_buffer bytes;
      CByteIO io(&bytes);
      write(io);
      outcome.bytes = Hex(bytes.data(), bytes.length());
    } else {
      {
        // Opened without sharing: Windows lets no one else read the file until it is closed.
        CBufferedSeekableSink<CSysFile> sink(
            CSysFile(W("out.bin"), port::kFileAccessWrite, port::kFileCreateAlways, 0,
                     port::kFileAttributeNormal, 0),
            8192);
        write(sink);
        // Pushes out what the sink still buffers before the file is read back. This runs after a
        // refusal too, so the items written before it are seen in the file.
        sink.Flush();
      }
      std::ifstream in("out.bin", std::ios::binary);
      outcome.bytes = Hex(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return outcome;
  }
};

TEST_P(BinaryWriterTest, EachItemHasItsTagAndPayloadAndIsChargedItsSize) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const uint64_t nan_bits = std::bit_cast<uint64_t>(nan);
  // The expected NaN bytes are taken from the value's own memory, so the case does not depend on
  // which quiet NaN the platform uses; that order equals the writer's on a little-endian machine.
  const std::string nan_hex = Hex(reinterpret_cast<const unsigned char*>(&nan_bits), 8);
  const struct {
    const char* what;
    Script script;
    std::string bytes;
  } cases[] = {
      {"null", [](CISXFBasic& w) { w.WriteNull(); }, "00"},
      {"int32 7", [](CISXFBasic& w) { w.WriteInt32(7); }, "03 07 00 00 00"},
      {"int32 -2", [](CISXFBasic& w) { w.WriteInt32(-2); }, "03 FE FF FF FF"},
      {"int32 0", [](CISXFBasic& w) { w.WriteInt32(0); }, "00"},
      {"int64 -1", [](CISXFBasic& w) { w.WriteInt64(-1); }, "05 FF FF FF FF FF FF FF FF"},
      {"int64 2^32+1", [](CISXFBasic& w) { w.WriteInt64(0x100000001); },
       "05 01 00 00 00 01 00 00 00"},
      {"int64 0", [](CISXFBasic& w) { w.WriteInt64(0); }, "00"},
      {"double 1.0", [](CISXFBasic& w) { w.WriteDouble(1.0); }, "07 00 00 00 00 00 00 F0 3F"},
      {"double 0.0", [](CISXFBasic& w) { w.WriteDouble(0.0); }, "00"},
      {"double -0.0", [](CISXFBasic& w) { w.WriteDouble(-0.0); }, "00"},
      {"double NaN", [nan](CISXFBasic& w) { w.WriteDouble(nan); }, "07 " + nan_hex},
      {"true", [](CISXFBasic& w) { w.WriteBool(true); }, "09"},
      {"false", [](CISXFBasic& w) { w.WriteBool(false); }, "00"},
      {"text abc", [](CISXFBasic& w) { w.WriteText(buffer("abc")); },
       "0A 03 00 00 00 61 62 63"},
      {"text with a zero byte and UTF-8",
       [](CISXFBasic& w) { w.WriteText(buffer(std::string_view("a\0\xE4\xB8\xAD", 5))); },
       "0A 05 00 00 00 61 00 E4 B8 AD"},
      {"empty text", [](CISXFBasic& w) { w.WriteText(buffer()); }, "00"},
      {"bytes", [](CISXFBasic& w) { w.WriteBinary(ByteString(std::string("\x01\x00\xFF", 3))); },
       "0C 03 00 00 00 01 00 FF"},
      {"empty bytes", [](CISXFBasic& w) { w.WriteBinary(byte_buffer()); }, "00"},
      {"uint32 0", [](CISXFBasic& w) { w.WriteUInt32(0); }, "84 00 00 00 00"},
      {"uint32 0x01020304", [](CISXFBasic& w) { w.WriteUInt32(0x01020304); }, "84 04 03 02 01"},
      {"uint32 max", [](CISXFBasic& w) { w.WriteUInt32(0xFFFFFFFF); }, "84 FF FF FF FF"},
      {"uint8 4", [](CISXFBasic& w) { w.WriteUInt8(4); }, "8A 04"},
      {"uint8 0", [](CISXFBasic& w) { w.WriteUInt8(0); }, "8A 00"},
      {"a sequence",
       [](CISXFBasic& w) {
         // The four items take 5, 6, 2 and 5 bytes, 18 in all, so a budget of 1000 ends at 982.
         w.WriteUInt32(1);
         w.WriteText(buffer("n"));
         w.WriteUInt8(4);
         w.WriteInt32(5);
       },
       "84 01 00 00 00 0A 01 00 00 00 6E 8A 04 03 05 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Run(1000, c.script);
    EXPECT_FALSE(outcome.refusal.has_value());
    EXPECT_EQ(outcome.bytes, c.bytes);
    // The budget must fall by the number of bytes written. In Hex form n bytes take 3n - 1
    // characters, so "03 07 00 00 00" has 14, (14 + 1) / 3 gives 5, and 995 must be left.
    EXPECT_EQ(outcome.budget, 1000 - static_cast<int64_t>((c.bytes.size() + 1) / 3));
  }
}

// A refused item leaves the earlier items and none of itself, and empties the budget.
TEST_P(BinaryWriterTest, RefusesAnItemThatWouldOverdrawTheBudget) {
  const int64_t lowest = CISXFBasic::kUnlimited;
  const struct {
    const char* what;
    int64_t budget;
    Script script;
    std::string bytes;  // what was written before the refusal
    std::u16string text;
  } cases[] = {
      {"2 bytes with 1 left", 6,
       [](CISXFBasic& w) {
         // Takes 5 of the 6 bytes, so the 2-byte item after it would end at -1.
         w.WriteUInt32(0);
         w.WriteUInt8(4);
       },
       "84 00 00 00 00",
       u"CISXFBasic::_CheckBound - buffer overflow\n"
       u"  expected size = 2\n"
       u"  check bound   = -1"},
      {"the zero shortcut is charged 1 byte", 0, [](CISXFBasic& w) { w.WriteInt64(0); }, "",
       u"CISXFBasic::_CheckBound - buffer overflow\n"
       u"  expected size = 1\n"
       u"  check bound   = -1"},
      {"a text after an exact fit", 5,
       [](CISXFBasic& w) {
         // Uses up the budget exactly and is accepted at 0. The text then needs 1 + 4 + 3 = 8
         // bytes and would end at -8.
         w.WriteInt32(7);
         w.WriteText(buffer("abc"));
       },
       "03 07 00 00 00",
       u"CISXFBasic::_CheckBound - buffer overflow\n"
       u"  expected size = 8\n"
       u"  check bound   = -8"},
      {"a negative budget", -3, [](CISXFBasic& w) { w.WriteBool(true); }, "",
       u"CISXFBasic::_CheckBound - buffer overflow\n"
       u"  expected size = 1\n"
       u"  check bound   = -4"},
      {"a budget at the bottom of the range does not wrap", lowest + 1,
       [](CISXFBasic& w) { w.WriteUInt32(9); }, "",
       u"CISXFBasic::_CheckBound - buffer overflow\n"
       u"  expected size = 5\n"
       u"  check bound   = -9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Run(c.budget, c.script);
    // Fatal on failure, because the lines below dereference the optional.
    ASSERT_TRUE(outcome.refusal.has_value());
    EXPECT_EQ(outcome.refusal->Code(), 2);
    EXPECT_EQ(Text(outcome.refusal->Description()), c.text);
    EXPECT_EQ(outcome.bytes, c.bytes);
    // Holds whatever was left before: the first case had 1 byte to spare, and the negative budgets
    // rise to 0.
    EXPECT_EQ(outcome.budget, 0);
  }
}

TEST_P(BinaryWriterTest, UnlimitedBudgetIsNeverCharged) {
  const Outcome outcome = Run(CISXFBasic::kUnlimited, [](CISXFBasic& w) {
    // Larger than the file sink's 8192-byte buffer, so the case also covers an item that does not
    // fit into it.
    w.WriteBinary(ByteString(std::string(70000, 'x')));
    w.WriteInt64(-1);
  });
  EXPECT_FALSE(outcome.refusal.has_value());
  // The byte string takes 70000 + 5 bytes and the int64 1 + 8; each byte is three characters, less
  // the blank missing before the first.
  EXPECT_EQ(outcome.bytes.size(), (70005 + 9) * 3 - 1);
  EXPECT_EQ(outcome.budget, CISXFBasic::kUnlimited);
}

INSTANTIATE_TEST_SUITE_P(Outputs, BinaryWriterTest,
                         ::testing::Values(Output::kMemory, Output::kFileSink),
                         [](const ::testing::TestParamInfo<Output>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must differ within the suite.
                           return std::string(Name(info.param));
                         });

// The registry writes a header and then several writers one after the other on one device.
TEST(BinaryWriter, MemoryDeviceWritesAtItsPositionAndAdvances) {
  // Nine bytes: two of header to keep and seven to overwrite, just the 2 + 5 bytes of the two
  // items below.
  byte_buffer bytes = ByteString("FRxxxxxxx");
  CByteIO io(&bytes);
  io.SeekFromBegin(2);
  CISXFBasic first(100, io);
  first.WriteUInt8(1);
  // The second writer starts from the 98 left by the first and takes over at position 4, where the
  // shared device stands.
  CISXFBasic second(first.GetBudget(), io);
  second.WriteInt32(2);
  EXPECT_EQ(Hex(bytes.data(), bytes.length()), "46 52 8A 01 03 02 00 00 00");
  // Position 2 plus 7 bytes written. The length is still 9 as well, so the items replaced the old
  // bytes and were not inserted.
  EXPECT_EQ(io.GetCurrentPos(), 9);
  EXPECT_EQ(second.GetBudget(), 93);
}

// Records each Write call; throws the given failure at the call numbered fail_at (from 0).
class RecordingSink : public TDataSink {
 public:
  bool IsValid() const override { return true; }
  uint32_t Write(const void* source, uint32_t count) override {
    // Tested before recording, so the call that fails leaves no piece and pieces.size() is the
    // number of the current call.
    if (pieces.size() == fail_at) throw sysfileExp(9, wbuffer(u"device failed"));
    pieces.push_back(Hex(static_cast<const unsigned char*>(source), count));
    return count;
  }
  bool Flush() override { return true; }
  void FlushBuffer() override {}

  std::vector<std::string> pieces;
  // The largest size_t, a count that pieces does not reach, so by default no call fails.
  size_t fail_at = static_cast<size_t>(-1);
};

TEST(BinaryWriter, SinkReceivesTagLengthAndPayloadSeparately) {
  RecordingSink sink;
  CISXFBasic writer(CISXFBasic::kUnlimited, sink);
  writer.WriteText(buffer("ab"));
  writer.WriteDouble(1.0);
  writer.WriteBool(false);
  // The text arrives in three writes and the double in two; false has no payload and is a single
  // write.
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"0A", "02 00 00 00", "61 62", "07",
                                                   "00 00 00 00 00 00 F0 3F", "00"}));
}

TEST(BinaryWriter, SinkFailurePassesThroughUnchanged) {
  RecordingSink sink;
  // Calls 0 and 1 carry the tag and the length, so the failure hits the payload.
  sink.fail_at = 2;
  CISXFBasic writer(100, sink);
  try {
    writer.WriteBinary(ByteString("xyz"));
    // Reached only if nothing was thrown; it records a fatal failure and returns from the test.
    FAIL() << "the sink's failure was swallowed";
  } catch (const sysfileExp& e) {
    EXPECT_EQ(e.Code(), 9);
    EXPECT_EQ(Text(e.Description()), u"device failed");
  }
  // Unlike a refused item, one cut short by the output leaves its first pieces there: the charge
  // had passed and writing had begun.
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"0C", "03 00 00 00"}));
}

}  // namespace
}  // namespace Ruvo
