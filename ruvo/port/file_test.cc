/*
 * Exercises the file layer on the real file system and checks its results mostly through the
 * standard library, so that the layer is not its own witness. The layer's calls return a system
 * error number, 0 for success, and hand handles, sizes and counts back through their arguments.
 * Most tests share a fixture with a temporary folder and two spellings of each name in it, one per
 * library; the tests of pipes and of streams over a function need no folder. Where a platform may
 * lack a feature, kErrorNotSupported leads to a skip and another error still fails the test.
 */
#include "ruvo/port/file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ToLayerPath;
using testing::WriteBytes;

// A fresh folder per test; names inside it as standard paths and as the layer's paths.
class FileTest : public ::testing::Test {
 protected:
  // At() and Path() name one file, so a test can act through the layer and look at the outcome
  // through the standard library, or the other way round.
  fs::path At(const std::string& name) const { return dir_ / name; }
  std::u16string Path(const std::string& name) const { return ToLayerPath(At(name)); }
  std::u16string Dir() const { return ToLayerPath(dir_.path()); }

  // GoogleTest constructs the fixture anew for each TEST_F, so plain names such as "old" or "a"
  // can be used again without meeting another test's files.
  testing::TempDir dir_{"ruvo-file-"};
};

TEST_F(FileTest, DispositionsCreateOpenAndTruncate) {
  // Starts at a value that is not the invalid handle, so the check after the failed open shows
  // that the call itself stored kInvalidFileHandle.
  FileHandle h = 123;
  EXPECT_EQ(FileOpen(Path("missing"), kFileAccessRead, kFileOpenExisting, kFileShareRead,
                     kFileAttributeNormal, 0, h),
            kErrorNotFound);
  EXPECT_EQ(h, kInvalidFileHandle);
  EXPECT_EQ(FileOpen(Path("missing"), kFileAccessWrite, kFileTruncateExisting, 0, 0, 0, h),
            kErrorNotFound);
  // Neither failed open may leave an empty file behind.
  EXPECT_FALSE(fs::exists(At("missing")));

  WriteBytes(At("old"), "previous content");
  EXPECT_EQ(FileOpen(Path("old"), kFileAccessWrite, kFileCreateNew, 0, 0, 0, h),
            kErrorAlreadyExists);
  EXPECT_EQ(h, kInvalidFileHandle);
  // The refusal must come before anything is cut: an open that truncated first and failed
  // afterwards would return the same number but lose the content.
  EXPECT_EQ(ReadBytes(At("old")), "previous content");

  // Each case opens an existing file "old" (reset first) and writes "new".
  struct Case {
    uint32_t disposition;
    const char* after;
  };
  // The three bytes of "new" tell the two groups apart. A disposition that empties the file leaves
  // just "new"; one that keeps it overwrites "pre" of "previous content" and leaves "newvious
  // content".
  for (const Case& c :
       {Case{kFileCreateAlways, "new"}, Case{kFileTruncateExisting, "new"},
        Case{kFileOpenExisting, "newvious content"}, Case{kFileOpenAlways, "newvious content"}}) {
    // The case before has changed the file, so each one starts again from the full text.
    WriteBytes(At("old"), "previous content");
    ASSERT_EQ(FileOpen(Path("old"), kFileAccessRead | kFileAccessWrite, c.disposition, 0, 0, 0, h),
              0u);
    uint32_t done = 0;
    EXPECT_EQ(FileWrite(h, "new", 3, done), 0u);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_EQ(ReadBytes(At("old")), c.after) << c.disposition;
  }

  // Missing files are created by the creating dispositions only.
  for (uint32_t disposition : {kFileCreateNew, kFileCreateAlways, kFileOpenAlways}) {
    // A name of its own for each disposition: kFileCreateNew needs a missing file, and the other
    // two would merely open one that an earlier round had made.
    const std::string name = "new" + std::to_string(disposition);
    ASSERT_EQ(FileOpen(Path(name), kFileAccessWrite, disposition, 0, 0, 0, h), 0u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_TRUE(fs::is_regular_file(At(name))) << name;
  }

  // Numbers that are no disposition are refused even though the file exists and could be read.
  EXPECT_EQ(FileOpen(Path("old"), kFileAccessRead, 0, 0, 0, 0, h), kErrorInvalidParameter);
  EXPECT_EQ(FileOpen(Path("old"), kFileAccessRead, 6, 0, 0, 0, h), kErrorInvalidParameter);
  // Truncating needs write access; the file is left alone.
  WriteBytes(At("old"), "keep");
  EXPECT_EQ(FileOpen(Path("old"), kFileAccessRead, kFileTruncateExisting, 0, 0, 0, h),
            kErrorInvalidParameter);
  EXPECT_EQ(ReadBytes(At("old")), "keep");
  // A NUL inside the name must not open the file named by the part before it.
  EXPECT_EQ(FileOpen(Path("old") + u'\0' + u"x", kFileAccessRead, kFileOpenExisting, 0, 0, 0, h),
            kErrorInvalidParameter);
}

// All six pairs of access and disposition must give the same number. POSIX lets open() succeed on
// a directory for reading, so there the read-only pairs are refused only if the layer looks at
// what it has opened.
TEST_F(FileTest, DirectoryIsRefused) {
  for (uint32_t access : {kFileAccessRead, kFileAccessWrite, kFileAccessRead | kFileAccessWrite}) {
    for (uint32_t disposition : {kFileOpenExisting, kFileOpenAlways}) {
      FileHandle h = 0;
      EXPECT_EQ(FileOpen(Dir(), access, disposition, kFileShareRead, kFileAttributeNormal,
                         kFileFlagSequentialScan, h),
                kErrorIsDirectory)
          << access << " " << disposition;
      EXPECT_EQ(h, kInvalidFileHandle);
    }
  }
}

TEST_F(FileTest, ReadsWithSequentialHintAndStopsAtEnd) {
  WriteBytes(At("in.csv"), "a,b\r\n");
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("in.csv"), kFileAccessRead, kFileOpenExisting, kFileShareRead,
                     kFileAttributeNormal, kFileFlagSequentialScan, h),
            0u);
  char buffer[16];
  // A start value that no read of this buffer can return, so a count left unset would show.
  uint32_t done = 99;
  // Asks for 16 bytes of a 5-byte file: a short read is a success, and the count tells how much of
  // the buffer is filled.
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "a,b\r\n");
  // The end of the file is no error either; it shows as success with a count of 0, which is what a
  // reading loop has to stop on.
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(done, 0u);
  // The handle was opened for reading only.
  EXPECT_NE(FileWrite(h, "x", 1, done), 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(ReadBytes(At("in.csv")), "a,b\r\n");
  EXPECT_EQ(FileClose(h), 0u);
  // Closing the invalid handle succeeds, so a caller can close after a failed open without asking
  // first. Later tests here rely on it.
  EXPECT_EQ(FileClose(kInvalidFileHandle), 0u);
}

// Offsets above 32 bits are easily cut to their low half. This test picks positions where such a
// cut gives a wrong number, without writing gigabytes of data.
TEST_F(FileTest, SparseFilePastFourGiBHasExactSizeAndPositions) {
  constexpr int64_t k5GiB = int64_t{5} << 30;
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("big"), kFileAccessRead | kFileAccessWrite, kFileCreateNew, 0, 0, 0, h),
            0u);
  int64_t pos = -1;
  // Seeking past the end moves the position alone; the file grows when the byte is written.
  ASSERT_EQ(FileSeek(h, k5GiB + 3, SeekMethod::kBegin, pos), 0u);
  EXPECT_EQ(pos, k5GiB + 3);
  uint32_t done;
  ASSERT_EQ(FileWrite(h, "z", 1, done), 0u);
  int64_t size = -1;
  EXPECT_EQ(FileSize(h, size), 0u);
  // The gap counts in the size: one byte written at 5 GiB + 3 ends the file at 5 GiB + 4, which is
  // also where the position then stands.
  EXPECT_EQ(size, k5GiB + 4);
  EXPECT_EQ(FilePosition(h, pos), 0u);
  EXPECT_EQ(pos, k5GiB + 4);

  // One back from the end at 5 GiB + 4 is 5 GiB + 3, the place of the 'z'.
  EXPECT_EQ(FileSeek(h, -1, SeekMethod::kEnd, pos), 0u);
  EXPECT_EQ(pos, k5GiB + 3);
  char c = 0;
  EXPECT_EQ(FileRead(h, &c, 1, done), 0u);
  EXPECT_EQ(c, 'z');
  // Crossing 4 GiB backwards from the current position: the high half must follow.
  EXPECT_EQ(FileSeek(h, -(int64_t{2} << 30), SeekMethod::kCurrent, pos), 0u);
  // Reading the 'z' moved the position to 5 GiB + 4, and 2 GiB less is 3 GiB + 4. The low 32 bits
  // alone stood at 1 GiB + 4, so the subtraction has to borrow from the high half.
  EXPECT_EQ(pos, (int64_t{3} << 30) + 4);
  // Taken as a signed 32-bit number this offset is -1, which could pass for a negative offset or a
  // failure; it must come back as an ordinary position.
  EXPECT_EQ(FileSeek(h, int64_t{0xFFFFFFFF}, SeekMethod::kBegin, pos), 0u);
  EXPECT_EQ(pos, int64_t{0xFFFFFFFF});

  // Before the start fails and the position stays.
  EXPECT_NE(FileSeek(h, -k5GiB - 5, SeekMethod::kEnd, pos), 0u);
  // The refused target was 5 GiB + 4 - 5 GiB - 5 = -1, one byte before the start. The position is
  // asked for anew, so the check does not rest on what the failed seek left in pos.
  EXPECT_EQ(FilePosition(h, pos), 0u);
  EXPECT_EQ(pos, int64_t{0xFFFFFFFF});

  EXPECT_EQ(FileFlush(h), 0u);
  EXPECT_EQ(FileClose(h), 0u);
}

TEST_F(FileTest, UnnamedFileIsInvisibleUntilNamed) {
  FileHandle h;
  const uint32_t created = FileCreateUnnamed(Dir(), NewFileAccess::kUsual, h);
  if (created == kErrorNotSupported) GTEST_SKIP() << "no files without a name here";
  ASSERT_EQ(created, 0u);
  uint32_t done = 0;
  ASSERT_EQ(FileWrite(h, "sheet", 5, done), 0u);
  // The bytes are written and the handle is open, yet the folder lists nothing: no other program
  // can come upon a half-written file by its name.
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  WriteBytes(At("taken"), "keep");
  // Giving a name does not replace a file that has it. The refusal also leaves the handle usable,
  // since the next call names the same file.
  EXPECT_EQ(FileAssignName(h, Path("taken")), kErrorAlreadyExists);
  EXPECT_EQ(ReadBytes(At("taken")), "keep");
  ASSERT_EQ(FileAssignName(h, Path("out.xls")), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(ReadBytes(At("out.xls")), "sheet");

  EXPECT_EQ(FileCreateUnnamed(Path("missing"), NewFileAccess::kUsual, h), kErrorNotFound);
  // h still held the number of the closed file; the failed call has to overwrite it, or a caller
  // might close that number a second time.
  EXPECT_EQ(h, kInvalidFileHandle);
}

TEST_F(FileTest, TempPathBesideTargetIsFreshEachTime) {
  // The second target has no folder part, so a name must be built without a separator to split at.
  for (const std::u16string& target : {Path("out.xls"), std::u16string(u"out.xls")}) {
    std::u16string temp;
    ASSERT_EQ(TempPathBeside(target, temp), 0u);
    const std::u16string start = target + u".~";
    // Stops the test if the length is wrong, because substr() below throws when its start lies
    // past the end of the string.
    ASSERT_EQ(temp.size(), start.size() + 8) << EncodeOsString(temp);
    EXPECT_EQ(temp.substr(0, start.size()), start);
    for (char16_t letter : temp.substr(start.size())) {
      EXPECT_TRUE((letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z'));
    }
  }
  std::u16string first, second;
  ASSERT_EQ(TempPathBeside(Path("out.xls"), first), 0u);
  ASSERT_EQ(TempPathBeside(Path("out.xls"), second), 0u);
  // No file was created in between, so the second name differs because it was chosen anew and not
  // because the first was in use.
  EXPECT_NE(first, second);
}

// The longest name a file system takes is 255 bytes or units, whichever the platform counts: a
// temporary name beside a longer one is cut to fit, and its file is found as its writer's.
TEST_F(FileTest, ALongNameIsCutForItsTemporaryFiles) {
  // 250 units and the 10 of ".~" with its eight letters would make 260. The target's part is cut
  // to 245, and 245 + 10 is 255.
  const std::u16string long_target = Path(std::string(250, 'x'));
  std::u16string temp;
  ASSERT_EQ(TempPathBeside(long_target, temp), 0u);
  const std::u16string start = Path(std::string(245, 'x') + ".~");
  EXPECT_EQ(temp.substr(0, start.size()), start);
  EXPECT_EQ(temp.size(), start.size() + 8);
  FileHandle closed;
  ASSERT_EQ(FileCreateTemporary(temp, NewFileAccess::kUsual, closed), 0u);
  EXPECT_EQ(FileClose(closed), 0u);
  // Gets the full name of 250, so the removal must cut it just as TempPathBeside did; a search for
  // all 250 units would miss the file.
  EXPECT_EQ(RemoveAbandonedTemporaries(long_target), 0u);
  EXPECT_FALSE(fs::exists(testing::FromLayerPath(temp)));
}

TEST_F(FileTest, TemporaryFilesAreRemovedOnlyOnceTheirWriterIsGone) {
  const std::u16string target = Path("out.xls");
  FileHandle held, closed;
  // The names are written out by hand in the form TempPathBeside gives, the target, ".~" and eight
  // letters, so each file can be looked up later. An open handle stands for a living writer, even
  // one in this same process.
  ASSERT_EQ(FileCreateTemporary(Path("out.xls.~heldheld"), NewFileAccess::kOwnerOnly, held), 0u);
  ASSERT_EQ(FileCreateTemporary(Path("out.xls.~closedxx"), NewFileAccess::kUsual, closed), 0u);
  EXPECT_EQ(FileClose(closed), 0u);
  FileHandle taken;
  EXPECT_EQ(FileCreateTemporary(Path("out.xls.~heldheld"), NewFileAccess::kUsual, taken),
            kErrorAlreadyExists);
  EXPECT_EQ(taken, kInvalidFileHandle);
  // A file without a name that got a temporary one is held by its writer too.
  FileHandle named_unnamed = kInvalidFileHandle;
  // Where such files are not supported the handle stays invalid. The checks below allow for that:
  // the name is then expected to be missing, and closing the invalid handle succeeds.
  if (FileCreateUnnamed(Dir(), NewFileAccess::kUsual, named_unnamed) == 0) {
    ASSERT_EQ(FileAssignName(named_unnamed, Path("out.xls.~unnamedx")), 0u);
  }
  // Names like a temporary file's that are not one.
  const char* others[] = {"out.xls", "out.xls.~abcdefg", "out.xls.~abcdefgh.x", "out.xls.~abcdefg1",
                          "out.csv.~abcdefgh"};
  // Each breaks the pattern in one way: the target itself, seven letters in place of eight,
  // something after the eight, a digit among them, and another target's temporary file. A looser
  // match would delete files that belong to the user.
  for (const char* name : others) WriteBytes(At(name), "other");

  // Skipping a file that is still held is no failure: the call returns 0 although "heldheld"
  // stays.
  EXPECT_EQ(RemoveAbandonedTemporaries(target), 0u);
  EXPECT_FALSE(fs::exists(At("out.xls.~closedxx")));
  EXPECT_TRUE(fs::exists(At("out.xls.~heldheld")));
  EXPECT_EQ(fs::exists(At("out.xls.~unnamedx")), named_unnamed != kInvalidFileHandle);
  for (const char* name : others) EXPECT_TRUE(fs::exists(At(name))) << name;
  // The writers are gone once their files are closed (or their process has ended).
  EXPECT_EQ(FileClose(held), 0u);
  EXPECT_EQ(FileClose(named_unnamed), 0u);
  EXPECT_EQ(RemoveAbandonedTemporaries(target), 0u);
  EXPECT_FALSE(fs::exists(At("out.xls.~heldheld")));
  EXPECT_FALSE(fs::exists(At("out.xls.~unnamedx")));
  for (const char* name : others) EXPECT_TRUE(fs::exists(At(name))) << name;

  // A missing folder is reported rather than taken as a folder with nothing to remove.
  EXPECT_EQ(RemoveAbandonedTemporaries(Path("missing/out.xls")), kErrorNotFound);
}

TEST_F(FileTest, WriteAccessOfExistingFiles) {
  WriteBytes(At("writable"), "x");
  EXPECT_EQ(FileCheckWriteAccess(Path("writable")), 0u);
  EXPECT_EQ(FileCheckWriteAccess(Path("missing")), kErrorNotFound);
  // A folder is no file to write, whether its entries may change or not.
  fs::create_directory(At("folder"));
  fs::create_directory(At("read-only folder"));
  // Read and search without write, which on POSIX means that entries can be neither added nor
  // removed.
  fs::permissions(At("read-only folder"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(FileCheckWriteAccess(Path("folder")), kErrorIsDirectory);
  EXPECT_EQ(FileCheckWriteAccess(Path("read-only folder")), kErrorIsDirectory);
  // A writable file in it stays writable.
  WriteBytes(At("folder/inside"), "x");
  // On POSIX a folder's write permission governs its entries, not the content of files already in
  // it, so a check that asked the folder would wrongly refuse this file.
  fs::permissions(At("folder"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(FileCheckWriteAccess(Path("folder/inside")), 0u);
  // Write access is given back because POSIX needs it on a folder to delete what the folder holds.
  fs::permissions(At("folder"), fs::perms::owner_all);
  fs::permissions(At("read-only folder"), fs::perms::owner_all);

  // A read-only file: whoever the system lets write it (POSIX's administrator) may pass, and
  // the check never passes what an open for writing refuses.
  WriteBytes(At("read-only"), "x");
  fs::permissions(At("read-only"), fs::perms::owner_read | fs::perms::group_read);
  const uint32_t check = FileCheckWriteAccess(Path("read-only"));
  FileHandle h;
  const uint32_t open = FileOpen(Path("read-only"), kFileAccessWrite, kFileOpenExisting,
                                 kFileShareRead, 0, 0, h);
  // Right whether the open succeeded or not, since a failed open leaves the invalid handle.
  EXPECT_EQ(FileClose(h), 0u);
  if (open != 0) {
    EXPECT_EQ(open, kErrorAccessDenied);
    EXPECT_EQ(check, kErrorAccessDenied);
  } else {
    // The check may be stricter than the open but not looser: when the open is refused, the check
    // above must refuse too.
    EXPECT_TRUE(check == 0 || check == kErrorAccessDenied) << check;
  }
  // Opening an existing file for writing, with nothing written, must not empty it.
  EXPECT_EQ(ReadBytes(At("read-only")), "x");
  // Windows does not delete a file marked read-only, so the mark is taken off before the folder is
  // cleared.
  fs::permissions(At("read-only"), fs::perms::owner_all);
}

// An empty path names no file; the calls that build a name on a target's need one.
TEST_F(FileTest, AnEmptyPathNamesNoFile) {
  WriteBytes(At("file"), "x");
  FileHandle h = 123;
  FileInfo info;
  const struct {
    const char* call;
    uint32_t error;
  } cases[] = {
      {"open", FileOpen(u"", kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0, h)},
      {"create", FileOpen(u"", kFileAccessWrite, kFileCreateAlways, 0, 0, 0, h)},
      {"info", FileInfoAt(u"", info)},
      {"check", FileCheckWriteAccess(u"")},
      {"temporary", FileCreateTemporary(u"", NewFileAccess::kUsual, h)},
      {"rename from", RenameFile(u"", Path("file"))},
      {"rename to", RenameFile(Path("file"), u"")},
      {"remove", RemoveFile(u"")},
      {"flush", FlushDirectory(u"")},
  };
  // The calls ran in the order listed while the table was built; here their numbers are compared,
  // with the call's name in the message.
  for (const auto& c : cases) EXPECT_EQ(c.error, kErrorNotFound) << c.call;
  EXPECT_EQ(h, kInvalidFileHandle);
  // Neither rename with one empty side nor the empty remove may have touched the real file.
  EXPECT_EQ(ReadBytes(At("file")), "x");
  std::u16string temp = u"unset";
  // A folder's path with its separator at the end has no name either.
  for (const std::u16string& target : {std::u16string(), ToLayerPath(dir_.path() / "")}) {
    EXPECT_EQ(TempPathBeside(target, temp), kErrorInvalidParameter) << EncodeOsString(target);
    EXPECT_EQ(RemoveAbandonedTemporaries(target), kErrorInvalidParameter) << EncodeOsString(target);
  }
  // A refused target leaves the caller's string as it was.
  EXPECT_EQ(temp, u"unset");
}

TEST_F(FileTest, InfoTellsKindSizeAndIdentity) {
  WriteBytes(At("data"), "12345");
  // "hard" is a second name of one file, while "other" has equal content and size but is a
  // separate file. Identity therefore cannot be judged by size or bytes.
  fs::create_hard_link(At("data"), At("hard"));
  WriteBytes(At("other"), "12345");
  FileInfo data, hard, other;
  ASSERT_EQ(FileInfoAt(Path("data"), data), 0u);
  EXPECT_EQ(data.kind, FileKind::kRegular);
  EXPECT_EQ(data.size, 5);
  EXPECT_GT(data.modified, 0);
  ASSERT_EQ(FileInfoAt(Path("hard"), hard), 0u);
  EXPECT_TRUE(SameFile(hard, data));
  ASSERT_EQ(FileInfoAt(Path("other"), other), 0u);
  EXPECT_FALSE(SameFile(other, data));
  ASSERT_EQ(FileInfoAt(Dir(), other), 0u);
  EXPECT_EQ(other.kind, FileKind::kDirectory);
  EXPECT_EQ(FileInfoAt(Path("missing"), other), kErrorNotFound);

  FileHandle h;
  ASSERT_EQ(FileOpen(Path("hard"), kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0, h),
            0u);
  // Facts taken from an open handle must agree with those taken by path, here even through the
  // file's other name.
  ASSERT_EQ(FileInfoOf(h, other), 0u);
  EXPECT_TRUE(SameFile(other, data));
  EXPECT_EQ(other.modified, data.modified);
  EXPECT_EQ(FileClose(h), 0u);
}

// Each pipe is a file of its own, and its size is not what it holds; the rest of what the system
// tells of a pipe differs by platform.
TEST(FileInfoOfPipes, KindAndNoSizeAndNoOtherPipesIdentity) {
  testing::PipeEnds first, second;
  ASSERT_EQ(testing::MakePipe(first), 0u);
  ASSERT_EQ(testing::MakePipe(second), 0u);
  uint32_t done;
  // Three bytes now wait in the first pipe, so the size of 0 checked below shows that waiting
  // bytes are not reported as a size.
  EXPECT_EQ(FileWrite(first.write, "abc", 3, done), 0u);
  FileInfo a, b;
  ASSERT_EQ(FileInfoOf(first.read, a), 0u);
  ASSERT_EQ(FileInfoOf(second.read, b), 0u);
  EXPECT_EQ(a.kind, FileKind::kPipe);
  EXPECT_EQ(b.kind, FileKind::kPipe);
  EXPECT_EQ(a.size, 0);
  EXPECT_FALSE(SameFile(a, b));
  // Facts without an identity are the same as nothing, themselves included.
  EXPECT_FALSE(SameFile(FileInfo{}, FileInfo{}));
  for (FileHandle end : {first.read, first.write, second.read, second.write}) {
    EXPECT_EQ(FileClose(end), 0u);
  }
}

TEST_F(FileTest, PermissionsCopiedFromAnotherFile) {
  WriteBytes(At("old"), "x");
  FileHandle h;
  ASSERT_EQ(FileCreateTemporary(Path("new"), NewFileAccess::kOwnerOnly, h), 0u);
  // A read-only file and a writable one, as the standard library sees them.
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read;
  // Read-only comes first, so the second round has to make a file writable again that the first
  // had closed to writing.
  for (const bool writable : {false, true}) {
    fs::permissions(At("old"), writable ? read_only | fs::perms::owner_write : read_only);
    FileInfo like;
    ASSERT_EQ(FileInfoAt(Path("old"), like), 0u);
    EXPECT_EQ(FileCopyPermissions(h, Path("old"), like), 0u);
    // The two files are compared with each other and not with the bits set above, because a
    // platform may keep only part of them: Windows has little more than a read-only mark here.
    EXPECT_EQ(fs::status(At("new")).permissions(), fs::status(At("old")).permissions()) << writable;
  }
  // The open handle stays writable whatever the file now allows.
  fs::permissions(At("old"), read_only);
  FileInfo like;
  ASSERT_EQ(FileInfoAt(Path("old"), like), 0u);
  EXPECT_EQ(FileCopyPermissions(h, Path("old"), like), 0u);
  uint32_t done;
  EXPECT_EQ(FileWrite(h, "still writable", 14, done), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(ReadBytes(At("new")), "still writable");
  fs::permissions(At("new"), fs::perms::owner_all);
}

TEST_F(FileTest, RenameRemoveAndFlushDirectory) {
  WriteBytes(At("from"), "new");
  WriteBytes(At("to"), "old");
  // The target exists, and the rename replaces it in one call instead of failing.
  EXPECT_EQ(RenameFile(Path("from"), Path("to")), 0u);
  EXPECT_EQ(ReadBytes(At("to")), "new");
  EXPECT_FALSE(fs::exists(At("from")));
  EXPECT_EQ(RenameFile(Path("from"), Path("to")), kErrorNotFound);
  EXPECT_EQ(FlushDirectory(Dir()), 0u);
  EXPECT_EQ(FlushDirectory(Path("to")), kErrorNotDirectory);
  EXPECT_EQ(FlushDirectory(Path("missing")), kErrorNotFound);
  // Windows has a separate number for a missing parent folder; callers of the layer are to see one
  // number for both cases.
  EXPECT_EQ(FlushDirectory(Path("missing/deeper")), kErrorNotFound);
  EXPECT_EQ(RemoveFile(Path("to")), 0u);
  EXPECT_FALSE(fs::exists(At("to")));
  EXPECT_EQ(RemoveFile(Path("to")), kErrorNotFound);
}

TEST(FunctionStream, WritesGoToTheFunctionAndItsFailureToTheWriter) {
  struct Target {
    std::string bytes;
    uint32_t fail_with = 0;
  } target;
  const StreamWriteFunction write = [](void* context, const void* bytes, size_t size) {
    auto* t = static_cast<Target*>(context);
    if (t->fail_with != 0) return t->fail_with;
    t->bytes.append(static_cast<const char*>(bytes), size);
    // The type is spelled out because a lambda's returns must all deduce to one type: a plain 0
    // would be an int beside the uint32_t of fail_with, and would not compile.
    return uint32_t{0};
  };
  std::FILE* stream = OpenFunctionStream(&target, write);
  if (stream == nullptr && LastErrorNumber() == kErrorNotSupported) {
    GTEST_SKIP() << "this C library has no streams over the caller's functions";
  }
  ASSERT_NE(stream, nullptr);
  // Without a buffer each fwrite reaches the function before it returns. With one, the bytes could
  // still be waiting when they are compared, and the failure might show only at fclose. setvbuf
  // has to come before the stream's first use.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  // Large enough that the library may pass it on in several pieces; the function appends, so
  // pieces in the right order give the same text.
  const std::string block(70000, 'b');
  EXPECT_EQ(std::fwrite(block.data(), 1, block.size(), stream), block.size());
  EXPECT_EQ(target.bytes, block);
  target.fail_with = kErrorNotSupported;
  EXPECT_LT(std::fwrite("more", 1, 4, stream), 4u);
  EXPECT_NE(std::ferror(stream), 0);
  // The failed write has already been reported and nothing waits in a buffer, so closing has
  // nothing left to fail on.
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(target.bytes, block);
}

TEST_F(FileTest, HandleStreamWritesAtThePositionAndLeavesTheHandleOpen) {
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("out"), kFileAccessWrite, kFileCreateNew, 0, 0, 0, h), 0u);
  uint32_t written = 0;
  // Moves the handle to 5, so a stream that began at the start of the file would overwrite
  // "head.".
  ASSERT_EQ(FileWrite(h, "head.", 5, written), 0u);
  std::FILE* stream = OpenHandleStream(h);
  ASSERT_NE(stream, nullptr);
  const std::string block(70000, 'b');
  EXPECT_EQ(std::fwrite(block.data(), 1, block.size(), stream), block.size());
  // This stream keeps its buffer, so the last bytes may be written only here and the result counts
  // as much as that of fwrite. Closing ends the stream but not h, which is written to again below.
  EXPECT_EQ(std::fclose(stream), 0);
  // The stream's bytes were written where the handle stood, and moved it past them.
  EXPECT_EQ(FileWrite(h, ".tail", 5, written), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(ReadBytes(At("out")), "head." + block + ".tail");
}

TEST_F(FileTest, HandleStreamOnAReadOnlyHandleFailsWithTheSystemsNumber) {
  // The stream is refused at once (the C library checks the handle's access), or its write fails;
  // turned into the system's number, that failure is the one the layer's own write gives.
  WriteBytes(At("in"), "kept");
  FileHandle h;
  ASSERT_EQ(FileOpen(Path("in"), kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0, h), 0u);
  uint32_t written = 0;
  const uint32_t direct = FileWrite(h, "x", 1, written);
  EXPECT_NE(direct, 0u);
  // Cleared so that a number found in the else branch comes from OpenHandleStream and not from the
  // write before it.
  SetLastErrorNumber(0);
  if (std::FILE* stream = OpenHandleStream(h)) {
    // Makes the write fail inside fwrite, where errno can be read at once, rather than later in
    // fclose.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    errno = 0;
    EXPECT_LT(std::fwrite("more", 1, 4, stream), 4u);
    EXPECT_EQ(ErrorNumberOfCLibrary(errno), direct);
    std::fclose(stream);
  } else {
    EXPECT_NE(LastErrorNumber(), 0u);
    EXPECT_FALSE(ErrorText(LastErrorNumber()).empty());
  }
  // Needed in both branches, since closing a stream over a handle leaves the handle open.
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(ReadBytes(At("in")), "kept");
  EXPECT_EQ(ErrorNumberOfCLibrary(0), 0u);
}

TEST_F(FileTest, SameFileMeansOneFileWhateverTheName) {
  WriteBytes(At("a"), "same");
  WriteBytes(At("b"), "same");
  fs::create_hard_link(At("a"), At("hard"));
  // Both names reach a file, and it is the same one.
  const auto IsSameFile = [](const std::u16string& a, const std::u16string& b) {
    // Both lookups must succeed before identities are compared, so a missing file is not the same
    // as anything, even under one and the same name.
    FileInfo a_info, b_info;
    return FileInfoAt(a, a_info) == 0 && FileInfoAt(b, b_info) == 0 && SameFile(a_info, b_info);
  };
  // Joining paths keeps the "." component, so this text differs from Path("a") though it leads to
  // the same file; comparing names alone would say no.
  const std::u16string dot_a = ToLayerPath(dir_.path() / "." / "a");
  EXPECT_TRUE(IsSameFile(Path("a"), Path("a")));
  EXPECT_TRUE(IsSameFile(Path("a"), Path("hard")));
  EXPECT_TRUE(IsSameFile(Path("a"), dot_a));
  EXPECT_FALSE(IsSameFile(Path("a"), Path("b")));
  EXPECT_FALSE(IsSameFile(Path("a"), Path("missing")));
  EXPECT_FALSE(IsSameFile(Path("missing"), Path("missing")));
}

}  // namespace
}  // namespace Ruvo::port
