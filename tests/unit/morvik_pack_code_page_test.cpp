// Names that are not plain ASCII, as a publisher on Linux packs them: stored as UTF-8 with the
// flag (the warning names the code pages that hold them) or, with --codepage, in one Windows code
// page without it; the stub's engine playing a Windows of that code page gets the right names
// back, and --list shows what the stub on a given code page creates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "os/host/code_page_hooks.h"
#include "tests/support/box_recorder.h"
#include "tests/support/pack_test_files.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"
#include "zip/extract_all.h"

namespace morvik::pack {
namespace {

using testing::BuildZip;
using testing::Bytes;
using testing::BytesOf;
using testing::MakeFakeStub;
using testing::ReadBytes;
using testing::RunPackTool;
using testing::ScratchFolder;
using testing::ToolRun;
using testing::WriteBytes;
using testing::WriteText;
using testing::ZipEntryLayout;
using Texts = std::vector<std::string>;

const std::string kResume = "R\xC3\xA9sum\xC3\xA9.txt";
const std::string kResume1252 = "R\xE9sum\xE9.txt";
const std::string kSettings = "\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8.ini";
const std::string kSettings1251 = "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8.ini";
const std::string kSettingsOn1252 =
    "\xC3\x8D\xC3\xA0\xC3\xB1\xC3\xB2\xC3\xB0\xC3\xAE\xC3\xA9\xC3\xAA\xC3\xA8.ini";  // Íàñòðîéêè.ini

class PackCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    stub = MakeFakeStub();
    WriteBytes(dir / "stub.exe", stub);
    mkdir((dir / "in").c_str(), 0755);
    WriteText(dir / "in/SETUP.EXE", "MZ setup");
  }
  ToolRun Pack(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--stub", dir / "stub.exe", "--folder", dir / "in", "-o", dir / "Setup.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPackTool(args);
  }
  // Installs the packed archive with the stub's engine on a Windows of this code page; returns
  // the files created and the boxes shown.
  std::pair<Texts, Texts> Install(unsigned codePage) {
    const Bytes installer = ReadBytes(dir / "Setup.exe");
    WriteBytes(dir / "a.zip", Bytes(installer.begin() + static_cast<ptrdiff_t>(stub.size()), installer.end()));
    const std::string dest = dir / ("out" + std::to_string(codePage));
    mkdir(dest.c_str(), 0755);
    testing::BoxRecorder ui;
    EXPECT_TRUE(os::host::SetAnsiCodePage(codePage));
    ExtractAll((dir / "a.zip").c_str(), dest.c_str());
    os::host::SetAnsiCodePage(65001);
    return {testing::ListTree(dest), ui.boxes};
  }
  ScratchFolder dir;
  Bytes stub;
};

TEST_F(PackCodePage, Utf8NamesRoundTripAndTheWarningNamesTheCodePagesThatHoldThem) {
  WriteText(dir / ("in/" + kResume), "western");
  WriteText(dir / ("in/" + kSettings), "cyrillic");
  WriteText(dir / "in/\xE8\xA8\xAD\xE5\xAE\x9A.txt", "cjk");
  const ToolRun run = Pack({});
  ASSERT_EQ(run.status, 0) << run.err;
  // Japanese and Chinese code pages hold Cyrillic letters, and the Chinese one accented ones too.
  EXPECT_NE(run.err.find("\"" + kResume +
                         "\" is not plain ASCII and stored as UTF-8: the stub creates it on Windows "
                         "with the ANSI code page 1250, 1252 or 936; on 1251 or 932 it skips it"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\"" + kSettings +
                         "\" is not plain ASCII and stored as UTF-8: the stub creates it on "
                         "Windows with the ANSI code page 1251, 932 or 936; on 1250 or 1252"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the ANSI code page 932 or 936; on 1250, 1251 or 1252"), std::string::npos) << run.err;

  const auto [western, westernBoxes] = Install(1252);
  EXPECT_EQ(western, (Texts{kResume1252, "SETUP.EXE"}));
  EXPECT_EQ(westernBoxes, (Texts{"File name not supported by this system's code page, skipped: " + kSettings,
                                 "File name not supported by this system's code page, skipped: "
                                 "\xE8\xA8\xAD\xE5\xAE\x9A.txt"}));
  const auto [cyrillic, cyrillicBoxes] = Install(1251);
  EXPECT_EQ(cyrillic, (Texts{"SETUP.EXE", kSettings1251}));
  EXPECT_EQ(cyrillicBoxes.size(), 2u);

  // --list: as stored, then as the stub on each code page creates the names or skips them.
  const ToolRun plain = RunPackTool({"--list", dir / "Setup.exe"});
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find(kSettings + "  (UTF-8)"), std::string::npos) << plain.out;
  const ToolRun on1252 = RunPackTool({"--list", dir / "Setup.exe", "--codepage", "1252"});
  EXPECT_EQ(on1252.status, 1) << on1252.out;
  EXPECT_NE(on1252.out.find("  " + kResume + "\n"), std::string::npos) << on1252.out;
  EXPECT_NE(on1252.out.find(kSettings + "  (skipped on code page 1252: no form for this name)"), std::string::npos)
      << on1252.out;
  const ToolRun on1251 = RunPackTool({"--list", dir / "Setup.exe", "--codepage=1251"});
  EXPECT_NE(on1251.out.find("  " + kSettings + "\n"), std::string::npos) << on1251.out;
  EXPECT_NE(on1251.out.find(kResume + "  (skipped on code page 1251: no form for this name)"), std::string::npos)
      << on1251.out;
}

TEST_F(PackCodePage, CodePageNamesRoundTripWithoutTheFlag) {
  mkdir((dir / "in/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0").c_str(), 0755);  // Папка
  WriteText(dir / ("in/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/" + kSettings), "cyrillic");
  const ToolRun run = Pack({"--codepage", "1251"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("not plain ASCII"), std::string::npos) << run.err;
  const Bytes installer = ReadBytes(dir / "Setup.exe");
  const std::string bytes(installer.begin(), installer.end());
  EXPECT_NE(bytes.find("\xCF\xE0\xEF\xEA\xE0/" + kSettings1251), std::string::npos) << "stored in 1251";

  const auto [cyrillic, boxes] = Install(1251);
  EXPECT_EQ(cyrillic, (Texts{"SETUP.EXE", "\xCF\xE0\xEF\xEA\xE0/", "\xCF\xE0\xEF\xEA\xE0/" + kSettings1251}));
  EXPECT_EQ(boxes, Texts());
  const ToolRun on1251 = RunPackTool({"--list", dir / "Setup.exe", "--codepage", "1251"});
  EXPECT_EQ(on1251.status, 0) << on1251.out;
  EXPECT_NE(on1251.out.find("\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\" + kSettings + "\n"), std::string::npos)
      << on1251.out;
  // Unflagged bytes are read in whatever code page the system has: on 1252 another name.
  const ToolRun on1252 = RunPackTool({"--list", dir / "Setup.exe", "--codepage", "1252"});
  EXPECT_EQ(on1252.status, 0) << on1252.out;
  EXPECT_NE(on1252.out.find("\\" + kSettingsOn1252 + "\n"), std::string::npos) << on1252.out;
}

TEST_F(PackCodePage, NamesTheCodePageCannotHoldAreRefused) {
  WriteText(dir / ("in/" + kResume), "western");
  WriteText(dir / ("in/" + kSettings), "cyrillic");
  const ToolRun run = Pack({"--codepage", "1252"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("the name " + kSettings + " has no form in code page 1252"), std::string::npos) << run.err;
  EXPECT_FALSE(testing::FileExists(dir / "Setup.exe"));

  // A ready archive is judged for the code page: its flagged names must convert.
  WriteBytes(dir / "app.zip", BuildZip({ZipEntryLayout("SETUP.EXE", BytesOf("MZ")),
                                        [] {
                                          ZipEntryLayout e(kSettings, BytesOf("x"));
                                          e.flags = 0x0800;
                                          return e;
                                        }()})
                                  .bytes);
  const ToolRun zip =
      RunPackTool({"--stub", dir / "stub.exe", "--zip", dir / "app.zip", "-o", dir / "Z.exe", "--codepage", "1252"});
  EXPECT_EQ(zip.status, 1) << zip.err;
  EXPECT_NE(zip.err.find("code page 1252 has no form for this name"), std::string::npos) << zip.err;
  // ... and without --codepage, a flagged name that is not UTF-8 is refused for every system.
  WriteBytes(dir / "app.zip", BuildZip({ZipEntryLayout("SETUP.EXE", BytesOf("MZ")),
                                        [] {
                                          ZipEntryLayout e("R\xE9sum\xE9.txt", BytesOf("x"));
                                          e.flags = 0x0800;
                                          return e;
                                        }()})
                                  .bytes);
  const ToolRun bad = RunPackTool({"--stub", dir / "stub.exe", "--zip", dir / "app.zip", "-o", dir / "Z.exe"});
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_NE(bad.err.find("marked as UTF-8 but not valid UTF-8"), std::string::npos) << bad.err;

  // Code pages whose conversion here differs from Windows' (1255, 1258, 950) are not offered.
  for (const char* wrong : {"1255", "1258", "950", "65001", "cp1252", "", "01252x"}) {
    const ToolRun usage = Pack({"--codepage", wrong});
    EXPECT_EQ(usage.status, 2) << wrong << ": " << usage.err;
    EXPECT_NE(usage.err.find("--codepage takes one of 874, 932, 936, 949, 1250, 1251, 1252, 1253, 1254, 1256, 1257"),
              std::string::npos)
        << usage.err;
  }
}

}  // namespace
}  // namespace morvik::pack
