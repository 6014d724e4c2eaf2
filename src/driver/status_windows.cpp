#include "driver/status_windows.h"

#include "os/process.h"
#include "os/window.h"
#include "zip/extract_all.h"

namespace morvik {
namespace {

constexpr int kWidth = 250, kHeight = 75;
constexpr int kLabelX = 15, kLabelY = 10, kLabelWidth = 250, kLabelHeight = 20;

// A border-only window (neither pop-up nor child, so it gets a title bar) of the system's dialog
// class, with one static label. Its top sits 25 units above the screen's middle (half the
// screen, truncated toward zero as integer division does: no floating point needed).
os::Window ShowStatusWindow(const char* labelText, os::Window* label) {
  const os::Window desktop = os::DesktopWindow();
  os::Rect screen = {0, 0, 0, 0};
  os::WindowRect(desktop, &screen);
  const int x = screen.right / 2 - kWidth / 2;
  const int y = screen.bottom / 2 - 25;
  const os::Window window = os::MakeWindow(0, "#32770", "Installer", os::kWsBorder, x, y, kWidth, kHeight, desktop);
  *label = os::MakeWindow(0, "STATIC", labelText, os::kWsChild | os::kWsVisible, kLabelX, kLabelY, kLabelWidth,
                          kLabelHeight, window);
  return window;
}

void Present(os::Window window, os::Window label) {
  os::ShowWindow(window, os::kSwShowNormal);
  os::ShowWindow(label, os::kSwShowNormal);
  os::UpdateWindow(window);
}

}  // namespace

os::Window ShowCopyingWindow() {
  os::Window label = nullptr;
  const os::Window window = ShowStatusWindow("Copying Files...", &label);
  Present(window, label);
  return window;
}

os::Window ShowExtractingWindow() {
  os::Window label = nullptr;
  const os::Window window = ShowStatusWindow("Extracting, 0% complete", &label);
  g_progressLabel = label;  // published before the window shows
  Present(window, label);
  return window;
}

}  // namespace morvik
