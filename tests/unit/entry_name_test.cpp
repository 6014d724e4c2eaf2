// Names flagged as UTF-8 reach the file system in the system's ANSI code page, converted with no
// best-fit; names that do not convert are skipped with a message, and unflagged names stay bytes.
// The host plays a Western (1252) and a Cyrillic (1251) Windows.
#include "zip/entry_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/host/code_page_hooks.h"
#include "tests/support/box_recorder.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"
#include "zip/extract_all.h"
#include "zip/zip_dir_reader.h"

namespace morvik {
namespace {

using testing::BuildZip;
using testing::ScratchFolder;
using testing::ZipEntryLayout;
using Texts = std::vector<std::string>;

constexpr uint16_t kUtf8 = 0x0800;

// Plays a Windows with this ANSI code page while it lives.
class CodePage {
 public:
  explicit CodePage(unsigned codePage) { EXPECT_TRUE(os::host::SetAnsiCodePage(codePage)) << codePage; }
  ~CodePage() { os::host::SetAnsiCodePage(65001); }
};

ZipEntryLayout Entry(const std::string& name, uint16_t flags) {
  ZipEntryLayout e;
  e.name = name;
  e.content = testing::BytesOf("data of " + name);
  e.flags = flags;
  return e;
}

const std::string kResume = "R\xC3\xA9sum\xC3\xA9.txt";  // Résumé.txt
const std::string kResume1252 = "R\xE9sum\xE9.txt";      // the same in 1252
const std::string kSettings =
    "\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8.ini";  // Настройки.ini
const std::string kSettings1251 = "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8.ini";
const std::string kCjk = "\xE8\xA8\xAD\xE5\xAE\x9A.txt";  // 設定.txt
const std::string kNotIn = "File name not supported by this system's code page, skipped: ";
const std::string kInvalid = "Invalid file name, skipped: ";
const std::string kUnsafe = "Unsafe file name, skipped: ";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* what;
  std::string name;
  uint16_t flags;
  std::string created1252;  // the file created on 1252 ("" none)
  std::string box1252;      // its message ("" none)
  std::string created1251;
  std::string box1251;
};

std::vector<Case> Cases() {
  const std::string longE = Repeat("\xC3\xA9", 200) + ".txt";  // 404 UTF-8 bytes, 204 in 1252
  const std::string tooLongE = Repeat("\xC3\xA9", 300);        // 300 characters once converted
  return {
      {"ascii, flagged", "plain.txt", kUtf8, "plain.txt", "", "plain.txt", ""},
      {"ascii, unflagged", "plain.txt", 0, "plain.txt", "", "plain.txt", ""},
      {"western, flagged", kResume, kUtf8, kResume1252, "", "", kNotIn + kResume},
      {"western bytes, unflagged: as today", kResume1252, 0, kResume1252, "", kResume1252, ""},
      {"utf-8 bytes, unflagged: as today", kResume, 0, kResume, "", kResume, ""},
      {"cyrillic, flagged", kSettings, kUtf8, "", kNotIn + kSettings, kSettings1251, ""},
      {"cjk, flagged", kCjk, kUtf8, "", kNotIn + kCjk, "", kNotIn + kCjk},
      {"folders convert too", "Caf\xC3\xA9/" + kResume, kUtf8, "Caf\xE9/" + kResume1252, "", "",
       kNotIn + "Caf\xC3\xA9\\" + kResume},
      // Look-alikes of separators and quotes have no exact form: never "\", "/" or '"'.
      {"full-width solidus", "..\xEF\xBC\x8F..\xEF\xBC\x8Fup.txt", kUtf8, "",
       kNotIn + "..\xEF\xBC\x8F..\xEF\xBC\x8Fup.txt", "", kNotIn + "..\xEF\xBC\x8F..\xEF\xBC\x8Fup.txt"},
      {"full-width reverse solidus",
       "a\xEF\xBC\xBC"
       "b.txt",
       kUtf8, "",
       kNotIn + "a\xEF\xBC\xBC"
                "b.txt",
       "",
       kNotIn + "a\xEF\xBC\xBC"
                "b.txt"},
      {"full-width quotation mark", "\xEF\xBC\x82q\xEF\xBC\x82.txt", kUtf8, "",
       kNotIn + "\xEF\xBC\x82q\xEF\xBC\x82.txt", "", kNotIn + "\xEF\xBC\x82q\xEF\xBC\x82.txt"},
      {"division slash",
       "a\xE2\x88\x95"
       "b",
       kUtf8, "",
       kNotIn + "a\xE2\x88\x95"
                "b",
       "",
       kNotIn + "a\xE2\x88\x95"
                "b"},
      // 1252 holds the yen sign as itself (0xA5), never as a backslash.
      {"yen sign",
       "a\xC2\xA5"
       "b.txt",
       kUtf8,
       "a\xA5"
       "b.txt",
       "", "",
       kNotIn + "a\xC2\xA5"
                "b.txt"},
      // Invalid UTF-8: an overlong "/", a cut sequence, an encoded surrogate, a lone continuation byte.
      {"overlong solidus",
       "..\xC0\xAF"
       "x",
       kUtf8, "",
       kInvalid + "..\xC0\xAF"
                  "x",
       "",
       kInvalid + "..\xC0\xAF"
                  "x"},
      {"cut sequence", "a\xC3", kUtf8, "", kInvalid + "a\xC3", "", kInvalid + "a\xC3"},
      {"surrogate",
       "a\xED\xA0\x80"
       "b",
       kUtf8, "",
       kInvalid + "a\xED\xA0\x80"
                  "b",
       "",
       kInvalid + "a\xED\xA0\x80"
                  "b"},
      {"stray continuation",
       "a\x80"
       "b",
       kUtf8, "",
       kInvalid + "a\x80"
                  "b",
       "",
       kInvalid + "a\x80"
                  "b"},
      // Characters no name should hold, though a single-byte code page would keep them.
      {"c1 control",
       "a\xC2\x81"
       "b",
       kUtf8, "",
       kInvalid + "a\xC2\x81"
                  "b",
       "",
       kInvalid + "a\xC2\x81"
                  "b"},
      {"private use",
       "a\xEE\x80\x80"
       "b",
       kUtf8, "",
       kInvalid + "a\xEE\x80\x80"
                  "b",
       "",
       kInvalid + "a\xEE\x80\x80"
                  "b"},
      // The checks run on the converted name.
      {"traversal after conversion", "../" + kResume, kUtf8, "", kUnsafe + "..\\" + kResume1252, "",
       kNotIn + "..\\" + kResume},
      {"device after conversion", "CON.\xC3\xA9", kUtf8, "", kUnsafe + "CON.\xE9", "", kNotIn + "CON.\xC3\xA9"},
      // 404 UTF-8 bytes, more than an unflagged name keeps, but 204 characters: it fits.
      {"long utf-8, short ansi", longE, kUtf8, Repeat("\xE9", 200) + ".txt", "", "", kNotIn + longE},
      {"too long once converted", tooLongE, kUtf8, "", "Write error! on " + Repeat("\xE9", 300), "", kNotIn + tooLongE},
  };
}

TEST(EntryNameTest, FlaggedNamesAreConvertedOrSkippedOnWesternAndCyrillicSystems) {
  for (const unsigned codePage : {1252u, 1251u}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(codePage));
      ScratchFolder dir;
      testing::BoxRecorder ui;
      CodePage system(codePage);
      testing::WriteBytes(dir / "a.zip", BuildZip({Entry(c.name, c.flags), Entry("after.txt", 0)}).bytes);
      ExtractAll((dir / "a.zip").c_str(), (dir / "d").c_str());
      const std::string& created = codePage == 1252 ? c.created1252 : c.created1251;
      const std::string& box = codePage == 1252 ? c.box1252 : c.box1251;
      Texts tree = testing::ListTree(dir / "d");
      Texts expected{"after.txt"};
      if (!created.empty()) {
        const size_t slash = created.find('/');
        if (slash != std::string::npos) expected.push_back(created.substr(0, slash + 1));
        expected.push_back(created);
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(tree, expected);
      if (!created.empty()) {
        EXPECT_EQ(testing::ReadBytes(dir / "d/" + created), testing::BytesOf("data of " + c.name));
      }
      EXPECT_EQ(ui.boxes, box.empty() ? Texts() : Texts{box}) << "the run goes on after a skipped name";
    }
  }
}

TEST(EntryNameTest, AcceptedUtf8StopsAtEveryBoundary) {
  struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"", true},
      {"\x7F", true},
      {"\xC2\x9F", false},  // last C1 control
      {"\xC2\xA0", true},
      {"\xDF\xBF", true},
      {"\xE0\x9F\xBF", false},  // overlong
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},  // surrogates
      {"\xED\xBF\xBF", false},
      {"\xEE\x80\x80", false},  // private use
      {"\xEF\xA3\xBF", false},
      {"\xEF\xA4\x80", true},
      {"\xEF\xBF\xBD", true},
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xC1\xBF", false},
      {"\xE2\x82", false},
      {"\xE2\x82\xAC\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptedUtf8Name(c.text.data(), c.text.size()), c.accepted) << ::testing::PrintToString(c.text);
  }
}

// iconv maps the yen sign and the overline one way into the ASCII bytes of code page 932 ("\" and
// "~"), and some punctuation to characters that read back differently; Windows' no-best-fit rule
// refuses them all, and so must the host, whose answers the packer gives for the stub.
TEST(EntryNameTest, OneWayMappingsAreRefusedOnADoubleByteCodePage) {
  CodePage system(932);
  Text ansi;
  EXPECT_EQ(AnsiEntryName("a\xC2\xA5"
                          "b",
                          kUtf8, &ansi),
            kNameNotInCodePage);
  EXPECT_EQ(AnsiEntryName("a\xE2\x80\xBE"
                          "b",
                          kUtf8, &ansi),
            kNameNotInCodePage);
  EXPECT_EQ(AnsiEntryName("\xE2\x80\x94", kUtf8, &ansi), kNameNotInCodePage);  // em dash
  EXPECT_EQ(AnsiEntryName("\xE8\xA1\xA8.txt", kUtf8, &ansi), kNameReady);      // 表: trail byte 0x5C
  EXPECT_EQ(std::string(ansi.c_str(), ansi.size()), "\x95\x5C.txt");
  EXPECT_EQ(AnsiEntryName("\x95\x5C.txt", 0, &ansi), kNameReady);
  EXPECT_EQ(std::string(ansi.c_str(), ansi.size()), "\x95\x5C.txt");
}

TEST(EntryNameTest, ReaderKeepsUtf8NamesLongEnoughToConvert) {
  ScratchFolder dir;
  const std::string longName = Repeat("\xD0\x96", 300);  // 600 bytes, 300 characters
  testing::WriteBytes(
      dir / "a.zip",
      BuildZip({Entry(longName, kUtf8), Entry(longName, 0), Entry(Repeat("\xD0\x96", 500), kUtf8)}).bytes);
  ZipDirReader reader;
  uint16_t count = 0;
  ASSERT_EQ(OpenZipDir((dir / "a.zip").c_str(), &reader, &count), kZipDirEntry);
  EXPECT_EQ(std::string(reader.entry.fileName), longName);
  ASSERT_EQ(NextZipEntry(&reader), kZipDirEntry);
  EXPECT_EQ(std::string(reader.entry.fileName), longName.substr(0, kMaxEntryName)) << "unflagged: as before";
  ASSERT_EQ(NextZipEntry(&reader), kZipDirEntry);
  EXPECT_EQ(std::string(reader.entry.fileName).size(), kMaxUtf8EntryName) << "cut, and 390 characters: refused";
  CloseZipDir(&reader);
}

}  // namespace
}  // namespace morvik
