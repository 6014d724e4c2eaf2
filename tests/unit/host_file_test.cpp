// The host's files: small reads served from a larger one kept in memory must always give the
// file's bytes as this process left them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "os/file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"

namespace os {
namespace {

using morvik::testing::ScratchFolder;

std::string Digits(char offset) {
  std::string s;
  for (int i = 0; i < 200; ++i) s += static_cast<char>('0' + (i + offset) % 10);
  return s;
}

// Five bytes at position 10 through `reader`, as the engine reads a header.
std::string ReadAt10(FileHandle reader) {
  char buffer[5] = {};
  uint32_t got = 0;
  EXPECT_TRUE(SeekFile(reader, 10));
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got));
  return std::string(buffer, got);
}

bool WriteAt0(FileHandle f, const std::string& bytes) {
  uint32_t written = 0;
  return SeekFile(f, 0) && WriteFile(f, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
}

// Opens `path` as `mode`, writes other digits at its start unless `write` is false, closes it.
void OpenAndWrite(const std::string& path, OpenMode mode, bool write = true) {
  uint32_t error = 0;
  const FileHandle w = OpenFile(path.c_str(), mode, &error);
  ASSERT_NE(w, kNoFile) << path;
  if (write) {
    EXPECT_TRUE(WriteAt0(w, Digits(5))) << path;
  }
  CloseFile(w);
}

// A read served from memory after the file changed through this process gives the old bytes.
// Every way this process can change a file it reads drops them: a write through a handle opened
// before the reader (also one that created the file), through one opened later for writing, a
// creation over the file under its own name or another (a hard or symbolic link), which empties
// it even when nothing is written, and a copy onto it. A new file created after the reader is
// another file: writing it changes nothing read.
TEST(HostFile, KeptReadsNeverServeBytesThisProcessChanged) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& folder, FileHandle earlier)> change;
  };
  const Case cases[] = {
      {"a write through a handle that created the file before it was opened for reading",
       [](const std::string&, const std::string&, FileHandle earlier) { ASSERT_TRUE(WriteAt0(earlier, Digits(5))); }},
      {"a write through a handle opened for writing later",
       [](const std::string& path, const std::string&, FileHandle) {
         OpenAndWrite(path, OpenMode::ReadWriteExisting);
       }},
      {"a new file created over it",
       [](const std::string& path, const std::string&, FileHandle) { OpenAndWrite(path, OpenMode::CreateReadWrite); }},
      {"a new file created over it, nothing written",
       [](const std::string& path, const std::string&, FileHandle) {
         OpenAndWrite(path, OpenMode::CreateReadWrite, false);
       }},
      {"a new file created over a hard link to it",
       [](const std::string& path, const std::string& folder, FileHandle) {
         const std::string link = folder + "/hard";
         ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
         OpenAndWrite(link, OpenMode::CreateReadWrite);
       }},
      {"a new file created through a symbolic link to it",
       [](const std::string& path, const std::string& folder, FileHandle) {
         const std::string link = folder + "/soft";
         ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
         OpenAndWrite(link, OpenMode::CreateReadWrite);
       }},
      {"a copy onto it",
       [](const std::string& path, const std::string& folder, FileHandle) {
         const std::string other = folder + "/other";
         morvik::testing::PutFile(other, Digits(5));
         ASSERT_TRUE(CopyFile(other.c_str(), path.c_str()));
       }},
      {"a write to a new file created later",
       [](const std::string&, const std::string& folder, FileHandle) {
         OpenAndWrite(folder + "/new", OpenMode::CreateReadWrite);
       }},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    const std::string path = dir / "archive";
    uint32_t error = 0;
    const FileHandle earlier = OpenFile(path.c_str(), OpenMode::CreateReadWrite, &error);
    ASSERT_NE(earlier, kNoFile);
    ASSERT_TRUE(WriteAt0(earlier, Digits(0)));
    const FileHandle reader = OpenFile(path.c_str(), OpenMode::ReadShared, &error);
    ASSERT_NE(reader, kNoFile);
    EXPECT_EQ(ReadAt10(reader), Digits(0).substr(10, 5)) << c.what;
    c.change(path, dir.path(), earlier);
    const std::string now = morvik::testing::FileBytes(path);
    EXPECT_EQ(ReadAt10(reader), now.size() > 10 ? now.substr(10, 5) : "") << c.what;
    CloseFile(reader);
    CloseFile(earlier);
  }
}

// A file is created, and its attributes set, where its whole path names it, also where that path
// lies in the folder entered last: after the process moved on without the engine (as a test
// does) to a folder holding a file of the same name, after the folder was removed and made
// again, and beside it in a folder or a file whose name only starts with the entered folder's.
TEST(HostFile, FilesNamedInTheEnteredFolderGoWhereTheirPathSays) {
  struct Case {
    const char* what;
    std::function<void(const std::string& entered, const std::string& elsewhere)> between;
    const char* file;  // relative to the scratch folder
  };
  const Case cases[] = {
      {"directly inside", [](const std::string&, const std::string&) {}, "in/file"},
      {"the process moved elsewhere",
       [](const std::string&, const std::string& elsewhere) { ASSERT_EQ(chdir(elsewhere.c_str()), 0); }, "in/file"},
      {"the folder made again",
       [](const std::string& entered, const std::string&) {
         ASSERT_EQ(rmdir((entered + "/sub").c_str()), 0);
         ASSERT_EQ(rmdir(entered.c_str()), 0);
         ASSERT_EQ(mkdir(entered.c_str(), 0777), 0);
       },
       "in/file"},
      {"a folder whose name starts the same", [](const std::string&, const std::string&) {}, "inner/file"},
      {"a file whose name starts the same", [](const std::string&, const std::string&) {}, "in-file"},
      {"a folder inside it", [](const std::string&, const std::string&) {}, "in/sub/file"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    for (const char* folder : {"in", "in/sub", "inner", "elsewhere"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0777), 0);
    const std::string other = dir / "elsewhere/file";
    morvik::testing::WriteText(other, "other");
    ASSERT_EQ(chmod(other.c_str(), 0700), 0);
    ASSERT_TRUE(SetCurrentDirectory((dir / "in").c_str()));
    c.between(dir / "in", dir / "elsewhere");
    const std::string path = dir / c.file;
    OpenAndWrite(path, OpenMode::CreateReadWrite);
    EXPECT_EQ(morvik::testing::FileBytes(path), Digits(5)) << c.what;
    struct stat created = {}, now = {};
    ASSERT_EQ(stat(path.c_str(), &created), 0) << c.what;
    EXPECT_TRUE(SetFileAttributes(path.c_str(), kAttrReadOnly)) << c.what;
    ASSERT_EQ(stat(path.c_str(), &now), 0) << c.what;
    EXPECT_EQ(now.st_mode & 07777, created.st_mode & 07555) << c.what;
    EXPECT_EQ(morvik::testing::FileBytes(other), "other") << c.what;
  }
}

}  // namespace
}  // namespace os
