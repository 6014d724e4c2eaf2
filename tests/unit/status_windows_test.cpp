// The status windows: where they stand, what they are made of, the order they are shown in, and
// the label the extraction writes its progress into.
#include "driver/status_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/host/trace_hooks.h"
#include "os/host/window_hooks.h"
#include "os/window.h"
#include "tests/support/box_recorder.h"
#include "tests/support/host_hooks_fixture.h"
#include "tests/support/modes_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_files.h"
#include "zip/extract_all.h"

namespace morvik {
namespace {

using os::host::CreatedWindows;
using os::host::HostWindow;

// Checks the copying and extracting windows through the host's list of created windows and its
// trace of window calls. Each Show function creates a frame and then its label, so the list holds
// pairs with the frame first. ShowExtractingWindow also stores its label in g_progressLabel, and a
// later ExtractAll writes its percentages there. Tests that compare the whole trace or index the
// list need a clean start, so some clear them between steps.
class StatusWindowsTest : public testing::HostHooksFixture {
 protected:
};

// The expected position is right / 2 - 125 and bottom / 2 - 25. For 1024 by 768 that is 512 - 125
// = 387 and 384 - 25 = 359. 125 is half the width of 250, but 25 is less than half the height of
// 75, which puts the window below the middle. For -3 the half is -1, giving -126 and -26.
TEST_F(StatusWindowsTest, WindowStandsCentredAcrossAndLowOfTheMiddle) {
  const struct {
    int32_t right, bottom;
    int x, y;
  } cases[] = {{1024, 768, 387, 359},
               {1920, 1080, 835, 515},
               {1023, 767, 386, 358},
               {800, 600, 275, 275},
               {-3, -3, -126, -26}};  // halves truncated toward zero, not rounded down
  for (const auto& c : cases) {
    for (const bool extracting : {false, true}) {
      os::host::ClearWindows();
      os::host::SetDesktopRect({0, 0, c.right, c.bottom});
      const os::Window w = extracting ? ShowExtractingWindow() : ShowCopyingWindow();
      const HostWindow* window = os::host::FindHostWindow(w);
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->x, c.x) << c.right << "x" << c.bottom;
      EXPECT_EQ(window->y, c.y) << c.right << "x" << c.bottom;
    }
  }
}

TEST_F(StatusWindowsTest, WindowAndLabelHaveTheirClassesStylesAndTexts) {
  for (const bool extracting : {false, true}) {
    os::host::ClearWindows();
    const os::Window w = extracting ? ShowExtractingWindow() : ShowCopyingWindow();
    ASSERT_EQ(CreatedWindows().size(), 2u);
    const HostWindow& window = CreatedWindows()[0];
    const HostWindow& label = CreatedWindows()[1];
    EXPECT_EQ(window.handle, w);
    EXPECT_EQ(window.className, "#32770");
    EXPECT_EQ(window.text, "Installer");
    // The frame has no visible bit, unlike its label, so it appears only through the ShowWindow
    // call.
    EXPECT_EQ(window.style, os::kWsBorder);
    EXPECT_EQ(window.exStyle, 0u);
    EXPECT_EQ(window.parent, os::DesktopWindow());
    EXPECT_EQ(window.width, 250);
    EXPECT_EQ(window.height, 75);
    EXPECT_EQ(label.className, "STATIC");
    EXPECT_EQ(label.text, extracting ? "Extracting, 0% complete" : "Copying Files...");
    EXPECT_EQ(label.style, os::kWsChild | os::kWsVisible);
    EXPECT_EQ(label.exStyle, 0u);
    // As a child of the frame, the label has its position measured from the frame and not from the
    // desktop.
    EXPECT_EQ(label.parent, w);
    EXPECT_EQ(label.x, 15);
    EXPECT_EQ(label.y, 10);
    EXPECT_EQ(label.width, 250);
    EXPECT_EQ(label.height, 20);
  }
}

TEST_F(StatusWindowsTest, WindowIsShownThenItsLabelThenRepainted) {
  ShowCopyingWindow();
  // The position 387,359 is the one worked out for a 1024 by 768 desktop, so this list relies on
  // the host starting with that size. The styles are the hexadecimal forms of border and of child
  // plus visible.
  const std::vector<std::string> expected = {
      "CreateWindow #1 \"Installer\" #32770 style=00800000 at 387,359 size 250x75 parent=desktop",
      "CreateWindow #2 \"Copying Files...\" STATIC style=50000000 at 15,10 size 250x20 parent=#1 \"Installer\"",
      "ShowWindow #1 \"Installer\" 1",
      "ShowWindow #2 \"Copying Files...\" 1",
      "UpdateWindow #1 \"Installer\"",
  };
  EXPECT_EQ(testing::TraceLines(), expected);
}

TEST_F(StatusWindowsTest, OnlyTheExtractingWindowPublishesItsLabelAndTheLatestWins) {
  ShowCopyingWindow();
  EXPECT_EQ(g_progressLabel, nullptr);
  ShowExtractingWindow();
  ShowExtractingWindow();
  ASSERT_EQ(CreatedWindows().size(), 6u);
  // Three windows make six entries, and index 5 is the label of the last one shown.
  EXPECT_EQ(g_progressLabel, CreatedWindows()[5].handle);
  ShowCopyingWindow();
  // Showing a copying window afterwards must neither clear nor replace the published label.
  EXPECT_EQ(g_progressLabel, CreatedWindows()[5].handle);
}

TEST_F(StatusWindowsTest, WindowsThatCannotBeCreatedLeaveEverythingEmpty) {
  os::host::SetWindowCreationFails(true);
  EXPECT_EQ(ShowCopyingWindow(), nullptr);
  EXPECT_EQ(ShowExtractingWindow(), nullptr);
  EXPECT_EQ(g_progressLabel, nullptr);
  // An empty trace proves that no show or repaint is attempted on a window that does not exist.
  EXPECT_TRUE(testing::TraceLines().empty());
}

TEST_F(StatusWindowsTest, ExtractionWritesItsProgressIntoTheExtractingWindowsLabel) {
  testing::ScratchFolder scratch;
  const std::vector<uint8_t> zip = testing::SmallArchive(1);  // three entries
  testing::PutFile(scratch / "a.zip", std::string(zip.begin(), zip.end()));
  testing::TraceBoxesAndTexts(os::kIdOk);
  ShowExtractingWindow();
  // Drops the lines from creating and showing the window, leaving only what the extraction writes.
  os::host::ClearTrace();
  ExtractAll((scratch.path() + "\\a.zip").c_str(), (scratch.path() + "\\out").c_str());
  // The quoted part is the text the label was created with and stays the same; the new text
  // follows the colon. Percentages are cut, not rounded: two of three entries give 66.
  const std::vector<std::string> expected = {
      "SetText #2 \"Extracting, 0% complete\": Extracting, 33% complete",
      "SetText #2 \"Extracting, 0% complete\": Extracting, 66% complete",
      "SetText #2 \"Extracting, 0% complete\": Extracting, 100% complete",
  };
  EXPECT_EQ(testing::TraceLines(), expected);
}

}  // namespace
}  // namespace morvik
