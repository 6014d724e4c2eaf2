// The archive written from a folder: independent readers must get back every file byte for byte
// with its name, time and attributes, and the stub's own check must accept it; anything the
// format or the stub cannot carry is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "archive_check.h"
#include "pack_error.h"
#include "tests/support/pack_test_files.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "zip_folder_writer.h"

namespace morvik::pack {
namespace {

using testing::Bytes;
using testing::BytesOf;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;
using testing::WriteText;

// Every test here reads local times: pin the zone so expectations do not depend on the machine.
class PackZipWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    mkdir((dir / "in").c_str(), 0755);
  }
  std::string In(const std::string& name) const { return dir / ("in/" + name); }
  FolderArchiveReport Write(const std::string& zip = "out.zip") {
    const int fd = open((dir / zip).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    FolderArchiveReport report;
    try {
      report = WriteFolderArchive(dir / "in", fd, dir / zip);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
    return report;
  }
  // Expects WriteFolderArchive to refuse with a message containing `part`.
  void ExpectRefusal(const std::string& part) {
    try {
      Write();
      ADD_FAILURE() << "not refused; expected \"" << part << "\"";
    } catch (const PackError& e) {
      EXPECT_EQ(e.status(), kExitRefused);
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
  ScratchFolder dir;
};

void SetModified(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST_F(PackZipWriter, IndependentReaderGetsEveryFileBackWithNameTimeAndAttributes) {
  std::mt19937 rng(5);
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a publisher's readme\n";
  mkdir(In("bin").c_str(), 0755);
  mkdir(In("bin/plugins").c_str(), 0755);
  mkdir(In("empty").c_str(), 0755);
  mkdir(In("empty/nested-empty").c_str(), 0755);
  WriteText(In("SETUP.EXE"), text);
  WriteBytes(In("bin/noise.dat"), noise);
  WriteText(In("bin/plugins/zero.txt"), "");
  WriteText(In("read-only.txt"), "do not touch");
  chmod(In("read-only.txt").c_str(), 0444);
  // Known times (local = UTC here); odd seconds round down to the format's two-second steps.
  const time_t t = 1700000001;  // 2023-11-14 22:13:21
  for (const char* p : {"SETUP.EXE", "bin/noise.dat", "bin/plugins/zero.txt", "read-only.txt", "empty/nested-empty"})
    SetModified(In(p), t);
  const FolderArchiveReport report = Write();
  EXPECT_EQ(report.files, 4u);
  EXPECT_EQ(report.folders, 1u) << "only the innermost empty folder needs an entry";
  EXPECT_EQ(report.stored, 2u) << "the random and the tiny file do not shrink";
  EXPECT_TRUE(report.warnings.empty());

  // Python's zipfile as the independent reader: CRCs, names, methods, host, attributes, times,
  // and every file's bytes against the folder.
  const std::string script = R"(
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print('bad' if z.testzip() else 'crc-ok')
for i in z.infolist():
    same = i.is_dir() or z.read(i) == open(os.path.join(sys.argv[2], i.filename), 'rb').read()
    print(i.filename, i.compress_type, i.create_system, hex(i.external_attr),
          '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, 'same' if same else 'differs')
)";
  const auto run = RunProgram({"python3", "-c", script, dir / "out.zip", dir / "in"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "crc-ok\n"
            "SETUP.EXE 8 0 0x20 2023-11-14 22:13:20 same\n"
            "bin/noise.dat 0 0 0x20 2023-11-14 22:13:20 same\n"  // random data: Deflate does not pay
            "bin/plugins/zero.txt 0 0 0x20 2023-11-14 22:13:20 same\n"
            "empty/nested-empty/ 0 0 0x10 2023-11-14 22:13:20 same\n"
            "read-only.txt 0 0 0x21 2023-11-14 22:13:20 same\n");

  // And the stub's own reader and extractor accept it.
  ArchiveCheckInput in;
  in.zipPath = dir / "out.zip";
  in.installerName = "setup.exe";
  in.setupProgram = "SETUP.EXE";
  const ArchiveCheckResult check = CheckArchive(in);
  EXPECT_TRUE(check.problems.empty()) << check.problems[0];
  ASSERT_EQ(check.entries.size(), 5u);
  EXPECT_EQ(check.entries[4].attributes, 0x21) << "read-only must reach the stub (MS-DOS host byte)";
}

TEST_F(PackZipWriter, SameFolderGivesTheSameBytes) {
  mkdir(In("a").c_str(), 0755);
  WriteText(In("a/one.txt"), std::string(10000, 'x'));
  WriteText(In("b.txt"), "bee");
  WriteText(In("SETUP.EXE"), "MZ");
  Write("first.zip");
  Write("second.zip");
  EXPECT_EQ(ReadBytes(dir / "first.zip"), ReadBytes(dir / "second.zip"));
}

TEST_F(PackZipWriter, DosTimesAreClampedToTheFormatsRange) {
  struct Case {
    int64_t unixTime;
    uint32_t dos;
  } cases[] = {
      {0, 0x00210000},             // 1970: before MS-DOS time begins -> 1980-01-01 00:00:00
      {315532800, 0x00210000},     // 1980-01-01 00:00:00 exactly
      {315532801, 0x00210000},     // odd second rounds down
      {1700000001, 0x576EB1AA},    // 2023-11-14 22:13:20
      {4354819200LL, 0xFF9FBF7D},  // 2108-01-01: beyond 2107 -> 2107-12-31 23:59:58
  };
  for (const Case& c : cases) EXPECT_EQ(DosDateTimeOf(c.unixTime), c.dos) << c.unixTime;
}

TEST_F(PackZipWriter, WhatTheArchiveCannotCarryIsRefused) {
  WriteText(In("SETUP.EXE"), "MZ");
  symlink("/etc/passwd", In("link").c_str());
  ExpectRefusal("symbolic link");
  unlink(In("link").c_str());

  mkfifo(In("pipe").c_str(), 0644);
  ExpectRefusal("not a regular file or folder");
  unlink(In("pipe").c_str());

  WriteText(In("back\\slash.txt"), "x");
  ExpectRefusal("folder separator");
  unlink(In("back\\slash.txt").c_str());

  // A sparse file as large as the stub's size marker: refused before a byte is read.
  const int fd = open(In("huge.bin").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, 0x7FFFFF9B), 0);
  close(fd);
  ExpectRefusal("less than 2 GiB");
  unlink(In("huge.bin").c_str());

  unlink(In("SETUP.EXE").c_str());
  ExpectRefusal("nothing to pack");
}

TEST_F(PackZipWriter, MoreEntriesThanTheEndRecordCanCountAreRefused) {
  mkdir(In("many").c_str(), 0755);
  for (int i = 0; i < 65536; ++i) {
    const int fd = open(In("many/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ExpectRefusal("at most 65535");
}

}  // namespace
}  // namespace morvik::pack
