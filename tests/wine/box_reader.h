// Message boxes as the user sees them: which top-level windows are boxes, what they say, and
// how to press one of their buttons from another process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct BoxContent {
  std::wstring caption;
  std::wstring text;
  const char* icon;                   // "none", "information", "warning", "error", "question" or "unknown"
  std::string icon_scores;            // how close each candidate icon came, for the log
  std::vector<std::wstring> buttons;  // visible buttons, left to right: "OK", "Cancel", "Yes", ...
};

// A visible "#32770" window with at least one standard button (IDOK..IDCONTINUE). The button
// tells a message box from the stub's status windows, which share the class.
bool IsMessageBox(HWND window);
BoxContent ReadBox(HWND window);
// The id of a button named as in BoxContent::buttons, or 0 for an unknown name.
int ButtonId(const std::wstring& name);
// What an unscripted box gets: Cancel, else No, else OK, else its first button.
std::wstring FallbackAnswer(const BoxContent& box);
// Presses the button as a click would (WM_COMMAND/BN_CLICKED); false if the box has no such button.
bool PressButton(HWND window, int id);
