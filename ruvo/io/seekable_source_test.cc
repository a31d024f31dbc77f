/*
 * Checks two seekable sources over real files: the plain one, which ends where the file's size
 * says, and the shared one, which reads a file of size 0 until a read delivers nothing. The
 * fixture writes the input files and opens them; the tests wrap the opened CSysFile in a source
 * and compare bytes, position and end state after reads and seeks.
 */
#include "ruvo/io/seekable_source.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/io/sys_file.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo {
namespace {

class FileSourceTest : public ::testing::Test {
 protected:
  CSysFile Open(const std::string& name, const std::string& content) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and closed before the file is opened for reading.
    std::ofstream(path, std::ios::binary) << content;
    return CSysFile(W(path.string()), port::kFileAccessRead, port::kFileOpenExisting,
                    port::kFileShareRead, port::kFileAttributeNormal, 0);
  }

  static wbuffer W(const std::string& bytes) {
    const std::u16string wide = port::DecodeOsString(bytes);
    return wbuffer(wide.data(), static_cast<uint32_t>(wide.size()));
  }

  // dir_ is initialised from temp_, so temp_ must stay declared first.
  port::testing::TempDir temp_{"ruvo-source-"};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(FileSourceTest, EmptyFileIsAtTheEndBeforeAnyRead) {
  CGenericSeekableSource<CSysFile> source(Open("empty", ""));
  // Position 0 is not below size 0, so the plain source is at its end at once.
  EXPECT_TRUE(source.IsEOF());
  char c;
  EXPECT_EQ(source.Read(&c, 1), 0u);
}

TEST_F(FileSourceTest, ReadsAndSeeksTheSharedFile) {
  CSysFile file = Open("data", "0123456789");
  file.SeekFromBegin(4);
  CGenericSeekableSource<CSysFile> source(file);
  EXPECT_EQ(source.GetCurrentPos(), 4);  // the file's own position

  char out[8];
  // Eight bytes are asked for, but only 10 - 4 = 6 remain after the seek.
  EXPECT_EQ(source.Read(out, 8), 6u);
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_TRUE(source.IsEOF());
  EXPECT_EQ(file.GetCurrentPos(), 10);  // one position for every holder of the file

  // From the end 10 - 3 = 7, then one back gives 6.
  source.SeekFromEnd(-3);
  EXPECT_FALSE(source.IsEOF());
  source.SeekFromCurrent(-1);
  EXPECT_EQ(source.GetCurrentPos(), 6);
  source.SeekFromBegin(0);
  EXPECT_EQ(source.Read(out, 2), 2u);
  EXPECT_EQ(std::string(out, 2), "01");
  EXPECT_EQ(source.GetSize(), 10);
}

TEST_F(FileSourceTest, SharedSourceReadsFilesOfSizeZeroToTheirRealEnd) {
  // The kernel reports size 0 for this file and makes up its content as it is read.
  const CSysFile made_up(W("/proc/self/status"), port::kFileAccessRead, port::kFileOpenExisting,
                         port::kFileShareRead, port::kFileAttributeNormal, 0);
  // GetSize is not const, so it is asked of a copy, which shares the handle.
  ASSERT_EQ(CSysFile(made_up).GetSize(), 0);
  const auto source = ShareReadSource(made_up);
  std::string content;
  char block[64];
  while (!source->IsEOF()) content.append(block, source->Read(block, sizeof block));
  EXPECT_EQ(content.rfind("Name:", 0), 0u) << content;
  // More than one block shows that the loop went on past its first read.
  EXPECT_GT(content.size(), sizeof block);

  // A really empty file ends at its first read, and again after a seek.
  const auto empty = ShareReadSource(Open("empty", ""));
  EXPECT_FALSE(empty->IsEOF());
  EXPECT_EQ(empty->Read(block, sizeof block), 0u);
  EXPECT_TRUE(empty->IsEOF());
  // The seek clears the end noted by the empty read, so it takes another empty read to reach the
  // end again.
  empty->SeekFromBegin(0);
  EXPECT_FALSE(empty->IsEOF());
  EXPECT_EQ(empty->Read(block, sizeof block), 0u);
  EXPECT_TRUE(empty->IsEOF());

  // A file with a size ends where its size says, before any empty read.
  const auto sized = ShareReadSource(Open("sized", "abc"));
  EXPECT_EQ(sized->Read(block, sizeof block), 3u);
  EXPECT_TRUE(sized->IsEOF());
}

TEST_F(FileSourceTest, DescribesItself) {
  CGenericSeekableSource<CSysFile> source(Open("x", "x"));
  EXPECT_TRUE(source.IsValid());
  EXPECT_EQ(source.GetKind(), 1);
  EXPECT_EQ(std::u16string(source.GetDescription()), u"Generic Seekable Data Source");
  byte_buffer out;
  EXPECT_FALSE(source.GetBuffer(out));

  EXPECT_FALSE(CGenericSeekableSource<CSysFile>(CSysFile()).IsValid());
}

}  // namespace
}  // namespace Ruvo
