// The central directory walk: finding the end record, whole and windowed directories, entry
// fields, and the result codes for broken archives.
#include "zip/zip_dir_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sample_data.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"

namespace morvik {
namespace {

using testing::BuildZip;
using testing::Bytes;
using testing::ScratchFolder;
using testing::ZipArchiveLayout;
using testing::ZipEntryLayout;

// Holds one complete walk. When the open call delivers no entry, openResult and endResult are the
// same code. count starts at 0xBEEF, so a test that expects a real number also proves that the
// open call stored one.
struct Walk {
  int openResult = 0;
  int endResult = 0;
  uint16_t count = 0xBEEF;
  std::vector<ZipDirEntry> entries;
};

// Opening already delivers the first entry in reader.entry, so the loop saves that entry before
// NextZipEntry moves on, and any code other than kZipDirEntry ends it. The buffer is checked
// before CloseZipDir, because closing first would hide a walk that had not released its buffer by
// itself.
Walk WalkArchive(const std::string& path) {
  Walk w;
  ZipDirReader reader;
  int r = w.openResult = OpenZipDir(path.c_str(), &reader, &w.count);
  while (r == kZipDirEntry) {
    w.entries.push_back(reader.entry);
    r = NextZipEntry(&reader);
  }
  w.endResult = r;
  EXPECT_EQ(reader.buffer, nullptr) << "a non-zero result must leave the walk closed";
  CloseZipDir(&reader);
  return w;
}

// The scratch folder is a local, so it outlives the whole walk: WalkArchive has closed the reader
// by the time the folder is destroyed.
Walk WalkBytes(const Bytes& bytes) {
  ScratchFolder dir;
  testing::WriteBytes(dir / "a.zip", bytes);
  return WalkArchive(dir / "a.zip");
}

// The content is built from the name, so it is never empty, even for an entry with an empty name,
// and entries with different names carry different data.
std::vector<ZipEntryLayout> Named(const std::vector<std::string>& names) {
  std::vector<ZipEntryLayout> entries;
  for (const std::string& n : names) {
    ZipEntryLayout e;
    e.name = n;
    e.content = testing::BytesOf("data of " + n);
    entries.push_back(e);
  }
  return entries;
}

// Builds a bare 22-byte end record: the signature, two zero disk numbers, the count twice (this
// disk and total), the directory size and offset, and a zero comment length. put16 writes
// little-endian, so each 32-bit field goes out as its low half and then its high half.
Bytes EndRecord(uint16_t count, uint32_t dirSize, uint32_t dirOffset) {
  Bytes b = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(count);
  put16(count);
  put16(dirSize & 0xFFFF);
  put16(dirSize >> 16);
  put16(dirOffset & 0xFFFF);
  put16(dirOffset >> 16);
  put16(0);
  return b;
}

TEST(ZipDirReader, DeliversEveryEntryWithItsCentralFields) {
  ZipEntryLayout a;
  a.name = "dir/sub/file.txt";
  a.content = testing::BytesOf("hello");
  a.dosDateTime = testing::DosDateTime(2001, 2, 3, 4, 5, 6);
  a.externalAttributes = 0x21;
  a.comment = "an entry comment that must be stepped over";
  ZipEntryLayout b;
  b.name = "second";
  b.method = 8;
  b.content = testing::PatternBytes(5000);
  b.flags = 0x0800;
  const testing::BuiltZip zip = BuildZip({a, b});
  const Walk w = WalkBytes(zip.bytes);
  ASSERT_EQ(w.openResult, kZipDirEntry);
  EXPECT_EQ(w.endResult, kZipDirEnd);
  EXPECT_EQ(w.count, 2);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_STREQ(w.entries[0].fileName, "dir\\sub\\file.txt");
  EXPECT_EQ(w.entries[0].dosDateTime, a.dosDateTime);
  EXPECT_EQ(w.entries[0].attributes, 0x21);
  EXPECT_EQ(w.entries[0].crc32, testing::Crc32Of(a.content));
  EXPECT_EQ(w.entries[0].compressedSize, 5u);
  EXPECT_EQ(w.entries[0].uncompressedSize, 5u);
  EXPECT_EQ(w.entries[0].localHeaderOffset, 0u);
  EXPECT_STREQ(w.entries[1].fileName, "second");
  EXPECT_EQ(w.entries[1].method, 8);
  EXPECT_EQ(w.entries[1].flags, 0x0800);
  EXPECT_EQ(w.entries[1].uncompressedSize, 5000u);
  EXPECT_EQ(w.entries[1].localHeaderOffset, zip.localOffsets[1]);
}

// Names come out with '/' turned into '\' and end at the first zero byte or after 259 characters.
// In the last case 258 'x' plus "/yz" is 261 characters, so the cut falls just behind the
// converted separator. The case with the zero byte passes its length of 7, since a plain literal
// would already end at "abc".
TEST(ZipDirReader, NamesAreCutAtZeroByteAnd259CharactersWithBackslashes) {
  struct Case {
    std::string stored;
    std::string delivered;
  } cases[] = {
      {std::string(300, 'n'), std::string(259, 'n')},
      {std::string("abc\0def", 7), "abc"},
      {"a/b/c/", "a\\b\\c\\"},
      {"", ""},
      {std::string(258, 'x') + "/yz", std::string(258, 'x') + "\\"},
  };
  // The second entry is the real probe for stepping: a walk that advanced by the delivered length
  // instead of the stored one would look for the next header in the middle of the long name.
  for (const Case& c : cases) {
    const Walk w = WalkBytes(BuildZip(Named({c.stored, "next"})).bytes);
    ASSERT_EQ(w.entries.size(), 2u) << c.delivered;
    EXPECT_EQ(std::string(w.entries[0].fileName), c.delivered);
    EXPECT_STREQ(w.entries[1].fileName, "next") << "the full stored name must be stepped over";
  }
}

// Only the low byte of the external attributes holds DOS attributes, so 0x81A40021 gives 0x21. The
// same value from host 3 (Unix) must give 0, and so must host 10 (NTFS), although its low byte has
// a bit set.
TEST(ZipDirReader, AttributesOnlyFromAnMsDosHost) {
  std::vector<ZipEntryLayout> entries = Named({"dos", "unix", "ntfs"});
  entries[0].externalAttributes = 0x81A40021;
  entries[1].host = 3;
  entries[1].externalAttributes = 0x81A40021;
  entries[2].host = 10;
  entries[2].externalAttributes = 0x00000001;
  const Walk w = WalkBytes(BuildZip(entries).bytes);
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].attributes, 0x21);
  EXPECT_EQ(w.entries[1].attributes, 0);
  EXPECT_EQ(w.entries[2].attributes, 0);
}

TEST(ZipDirReader, EndRecordSearchResultCodes) {
  const Bytes endOnly = EndRecord(0, 0, 0);
  // 46 bytes is the fixed size of a central header, so this junk leaves just enough room in front
  // of the end record. The record gives 46 as the directory offset, which is its own position, so
  // the directory is empty.
  Bytes emptyAfterJunk(46, 'j');
  const Bytes rec = EndRecord(0, 0, 46);
  emptyAfterJunk.insert(emptyAfterJunk.end(), rec.begin(), rec.end());
  Bytes noRecordLarge = testing::PatternBytes(20000);
  struct Case {
    const char* what;
    Bytes bytes;
    int open;
  } cases[] = {
      {"an end record at offset 0 leaves no room for a header", endOnly, kZipDirStructure},
      {"an empty directory behind 46 bytes ends at once", emptyAfterJunk, kZipDirEnd},
      {"a file shorter than an end record", Bytes(21, 0x50), kZipDirReadError},
      {"an empty file", Bytes(), kZipDirReadError},
      {"a large file without an end record", noRecordLarge, kZipDirReadError},
      {"a signature in the last 21 bytes is not a record",
       [] {
         Bytes b(100, 'x');
         // The signature starts at 90 of 100 bytes, which leaves 10 bytes where a record needs 22.
         // The last position where a record could start is 78.
         b[90] = 0x50, b[91] = 0x4B, b[92] = 5, b[93] = 6;
         return b;
       }(),
       kZipDirReadError},
  };
  for (const Case& c : cases) {
    const Walk w = WalkBytes(c.bytes);
    EXPECT_EQ(w.openResult, c.open) << c.what;
    EXPECT_TRUE(w.entries.empty()) << c.what;
  }
}

TEST(ZipDirReader, MissingArchiveIsAReadError) {
  ScratchFolder dir;
  EXPECT_EQ(WalkArchive(dir / "absent.zip").openResult, kZipDirReadError);
  EXPECT_EQ(WalkArchive(dir.path()).openResult, kZipDirReadError) << "a folder is no archive";
}

// The record nearest the end wins wherever the search windows fall, also when it straddles two
// of them or when the whole file is below one window.
TEST(ZipDirReader, NearestEndRecordWinsAcrossSearchWindows) {
  const testing::BuiltZip inner = BuildZip(Named({"inner"}));
  // The record starts tail + 22 bytes before the end of the file, so 4073, 4074 and 4075 put it
  // 4095, 4096 and 4097 bytes back. The small values keep it close to the end, and 30000 forces a
  // long search backwards.
  for (size_t tail : {0u, 1u, 21u, 100u, 4073u, 4074u, 4075u, 4096u, 8170u, 30000u}) {
    ZipArchiveLayout spec;
    // A comment holding a stray signature behind the real record's start would win; the filler
    // has none, so the real record is the last one. Another record sits in front of the archive.
    spec.prefix = inner.bytes;
    spec.comment = std::string(tail, 'c');
    std::vector<ZipEntryLayout> entries = Named({"outer"});
    const testing::BuiltZip outer = BuildZip(entries, spec);
    // Offsets in the outer archive are relative to its start; point them at the file instead.
    Bytes bytes = outer.bytes;
    const uint32_t dirOffset = outer.directoryOffset;
    // The directory offset is at byte 16 of the end record and is written lowest byte first.
    for (int k = 0; k < 4; ++k) bytes[outer.endOffset + 16 + k] = static_cast<uint8_t>(dirOffset >> (8 * k));
    const uint32_t localOffset = static_cast<uint32_t>(inner.bytes.size());
    // Byte 42 of a central header holds the local header offset. The only outer entry begins right
    // behind the prefix, so its offset equals the prefix length.
    for (int k = 0; k < 4; ++k) bytes[outer.directoryOffset + 42 + k] = static_cast<uint8_t>(localOffset >> (8 * k));
    const Walk w = WalkBytes(bytes);
    ASSERT_EQ(w.entries.size(), 1u) << "comment length " << tail;
    EXPECT_STREQ(w.entries[0].fileName, "outer") << "comment length " << tail;
  }
}

// A size of 7 is less than a single header and a count of 9 is more than the directory holds, yet
// three entries arrive. Neither field limits the walk, and the count is handed on unchanged.
TEST(ZipDirReader, WrongSizeFieldAndCountAreTakenAsStated) {
  ZipArchiveLayout spec;
  spec.directorySize = 7;
  spec.entryCount = 9;
  const Walk w = WalkBytes(BuildZip(Named({"a", "b", "c"}), spec).bytes);
  EXPECT_EQ(w.count, 9);
  EXPECT_EQ(w.entries.size(), 3u);
}

// The count comes from the end record, so it must reach the caller even if no central header is
// found at the directory offset.
TEST(ZipDirReader, CountIsStoredEvenWhenTheWalkFails) {
  ZipArchiveLayout spec;
  spec.directoryOffset = 3;  // no central header there
  const Walk w = WalkBytes(BuildZip(Named({"a", "b"}), spec).bytes);
  EXPECT_EQ(w.openResult, kZipDirEnd);
  EXPECT_EQ(w.count, 2);
}

// A broken directory is never an error of the walk: it just ends.
TEST(ZipDirReader, MalformedDirectoriesEndTheWalk) {
  const testing::BuiltZip good = BuildZip(Named({"first", "second", "third"}));
  const uint32_t second = good.directoryOffset + 46 + 5;  // behind "first"'s header
  struct Case {
    const char* what;
    size_t patchAt;
    std::vector<uint8_t> patch;
    size_t entriesBefore;
  } cases[] = {
      {"second header without its signature", second, {'X'}, 1},
      {"name length running past the end record", second + 28, {0xFF, 0xFF}, 1},
      {"comment length running past the end record", second + 32, {0x60, 0}, 1},
      {"first header broken", good.directoryOffset + 1, {'Q'}, 0},
  };
  // For the comment length case, the second header takes 46 + 6 bytes and the third 46 + 5, so the
  // end record starts 103 bytes behind the second header's start. A comment length of 0x60
  // stretches that header to 52 + 96 = 148 bytes, beyond that point.
  for (const Case& c : cases) {
    Bytes bytes = good.bytes;
    for (size_t k = 0; k < c.patch.size(); ++k) bytes[c.patchAt + k] = c.patch[k];
    const Walk w = WalkBytes(bytes);
    EXPECT_EQ(w.entries.size(), c.entriesBefore) << c.what;
    // With no entry before the damage, the end has to be reported by the open call itself;
    // otherwise it comes from a later NextZipEntry.
    EXPECT_EQ(c.entriesBefore == 0 ? w.openResult : w.endResult, kZipDirEnd) << c.what;
  }
}

TEST(ZipDirReader, DirectoryOffsetBehindTheEndRecordYieldsNothing) {
  ZipArchiveLayout spec;
  spec.comment = std::string(200, 'c');
  const testing::BuiltZip zip = BuildZip(Named({"a"}), spec);
  // Point the directory into the comment, where a forged header waits.
  const testing::BuiltZip forged = BuildZip(Named({"forged"}));
  Bytes bytes = zip.bytes;
  const size_t commentStart = zip.endOffset + 22;
  // Copies only the forged central header, without its 22-byte end record, which would otherwise
  // be the record nearest the end. The header is well formed, so its position behind the real end
  // record is the only reason for the walk to deliver nothing.
  std::copy(forged.bytes.begin() + forged.directoryOffset, forged.bytes.end() - 22, bytes.begin() + commentStart);
  const uint32_t off = static_cast<uint32_t>(commentStart);
  for (int k = 0; k < 4; ++k) bytes[zip.endOffset + 16 + k] = static_cast<uint8_t>(off >> (8 * k));
  const Walk w = WalkBytes(bytes);
  EXPECT_EQ(w.openResult, kZipDirEnd);
  EXPECT_TRUE(w.entries.empty());
}

// Directories from 64000 bytes on go through the sliding window; every header must arrive
// intact, also the ones straddling a window's end.
TEST(ZipDirReader, LargeDirectoriesSlideWithoutLosingEntries) {
  // The combinations cover both modes: 300 short names give a directory well below 64000 bytes,
  // while 2000 names of 250 letters give about 600000. The longest name is 4 digits, '_' and 250
  // letters, 255 in all, so no name is cut and each can be compared whole.
  for (size_t nameLength : {1u, 100u, 250u}) {
    for (size_t count : {300u, 700u, 2000u}) {
      std::vector<std::string> names;
      for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i) + "_";
        n += std::string(nameLength, static_cast<char>('a' + i % 26));
        names.push_back(n);
      }
      std::vector<ZipEntryLayout> entries = Named(names);
      // Comments of changing length on every seventh entry make the header sizes uneven, so window
      // ends fall at varying places within the headers.
      for (size_t i = 0; i < count; i += 7) entries[i].comment = std::string(i % 300, 'k');
      const testing::BuiltZip zip = BuildZip(entries);
      const Walk w = WalkBytes(zip.bytes);
      ASSERT_EQ(w.entries.size(), count) << "names " << nameLength << ", entries " << count;
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(std::string(w.entries[i].fileName), names[i]);
        ASSERT_EQ(w.entries[i].localHeaderOffset, zip.localOffsets[i]);
      }
      EXPECT_EQ(w.endResult, kZipDirEnd);
    }
  }
}

// The span (directory + 4 signature bytes) decides the mode at exactly 64000 bytes.
TEST(ZipDirReader, SpanAtTheWindowBoundaryIsReadCompletely) {
  for (uint32_t targetSpan : {63999u, 64000u, 64001u, 65535u, 65536u, 128000u}) {
    // Entries with names of 200 bytes, then one entry sized to land exactly on the span.
    std::vector<ZipEntryLayout> entries;
    uint32_t size = 0;
    int i = 0;
    // Stops once at most 346 bytes remain. A filler header takes 248 to 250 bytes, so at least 97
    // remain and the last name gets 51 to 300 characters; the unsigned subtraction below cannot
    // wrap. For a span of 63999, 105 bytes remain and the last name has 59.
    while (targetSpan - 4 - size > 46 + 300) {
      ZipEntryLayout e;
      e.name = "e" + std::to_string(i++) + std::string(200, 'p');
      size += 46 + static_cast<uint32_t>(e.name.size());
      entries.push_back(e);
    }
    ZipEntryLayout last;
    last.name = std::string(targetSpan - 4 - size - 46, 'z');
    entries.push_back(last);
    const testing::BuiltZip zip = BuildZip(entries);
    ASSERT_EQ(zip.endOffset - zip.directoryOffset + 4, targetSpan);
    const Walk w = WalkBytes(zip.bytes);
    ASSERT_EQ(w.entries.size(), entries.size()) << "span " << targetSpan;
    // The last name can be as long as 300 characters, so the expected value is cut to the 259 that
    // the walk delivers.
    EXPECT_EQ(std::string(w.entries.back().fileName), last.name.substr(0, 259)) << "span " << targetSpan;
  }
}

// The second header takes 46 + 1 + 65535 + 65535 = 131117 bytes. The walk ends there, so the
// intact entry "c" behind it is not delivered either.
TEST(ZipDirReader, HeaderLargerThanTheWindowEndsTheWalk) {
  std::vector<ZipEntryLayout> entries = Named({"a", "b", "c"});
  entries[1].comment = std::string(65535, 'x');
  entries[1].extra = Bytes(65535, 'y');
  const Walk w = WalkBytes(BuildZip(entries).bytes);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.endResult, kZipDirEnd);
}

// A default-constructed reader counts as closed. Closing it twice has no result to check; the
// calls only have to return.
TEST(ZipDirReader, NextOnAClosedWalkIsAStructureError) {
  ZipDirReader reader;
  EXPECT_EQ(NextZipEntry(&reader), kZipDirStructure);
  CloseZipDir(&reader);
  CloseZipDir(&reader);
}

TEST(ZipDirReader, ClosingMidWalkReleasesTheWindow) {
  std::vector<std::string> names;
  // Each header takes 46 bytes plus a name of 61 to 64, about 219000 bytes in all, which is far
  // above 64000 and so selects the sliding window. Most of the directory is still unread when the
  // walk is closed.
  for (int i = 0; i < 2000; ++i) names.push_back(std::string(60, 'q') + std::to_string(i));
  ScratchFolder dir;
  testing::WriteBytes(dir / "big.zip", BuildZip(Named(names)).bytes);
  ZipDirReader reader;
  uint16_t count = 0;
  ASSERT_EQ(OpenZipDir((dir / "big.zip").c_str(), &reader, &count), kZipDirEntry);
  EXPECT_EQ(reader.bufferSize, kDirWindowSize);
  EXPECT_NE(reader.windowFile, os::kNoFile);
  ASSERT_EQ(NextZipEntry(&reader), kZipDirEntry);
  CloseZipDir(&reader);  // leak checking catches a buffer or file left behind
  EXPECT_EQ(reader.buffer, nullptr);
  EXPECT_EQ(reader.windowFile, os::kNoFile);
}

// The classic fields of a ZIP64 archive are placeholders: the walk refuses the archive instead of
// reading some entries wrongly. A count of 65535 alone is a real count.
TEST(ZipDirReader, Zip64EndRecordsAreRefused) {
  const testing::BuiltZip zip = BuildZip(Named({"a", "b", "c"}));
  Bytes withLocator = zip.bytes;
  const Bytes locator = {0x50, 0x4B, 0x06, 0x07, 0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0, 1, 0, 0, 0};
  // The 20-byte locator goes between the directory and the end record, so the stated directory
  // offset stays correct and the locator alone must cause the refusal. The offset inside it points
  // far beyond the file, so no ZIP64 end record can be found there.
  withLocator.insert(withLocator.begin() + zip.endOffset, locator.begin(), locator.end());
  ZipArchiveLayout allOnesOffset, allOnesSize, count65535;
  allOnesOffset.directoryOffset = 0xFFFFFFFFu;
  allOnesSize.directorySize = 0xFFFFFFFFu;
  count65535.entryCount = 0xFFFF;
  struct Case {
    const char* what;
    Bytes bytes;
    int open;
  } cases[] = {
      {"a ZIP64 locator in front of the end record", withLocator, kZipDirZip64},
      {"an all-ones directory offset", BuildZip(Named({"a"}), allOnesOffset).bytes, kZipDirZip64},
      {"an all-ones directory size", BuildZip(Named({"a"}), allOnesSize).bytes, kZipDirZip64},
      {"a count of 65535 and nothing else", BuildZip(Named({"a"}), count65535).bytes, kZipDirEntry},
  };
  for (const Case& c : cases) {
    const Walk w = WalkBytes(c.bytes);
    EXPECT_EQ(w.openResult, c.open) << c.what;
  }
}

}  // namespace
}  // namespace morvik
