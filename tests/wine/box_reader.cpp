/*
 * Reads a message box through its window handle and presses its buttons by posting a message to
 * it. Standard dialog ids tie everything together: they find the controls, index the name table
 * and travel in the press message. Reading goes from caption and text to the icon, which is judged
 * by its pixels on screen, and then to the buttons. The names so gathered are what a caller picks
 * an answer from and turns back into an id before pressing.
 */
#include "box_reader.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "icon_match.h"

namespace {

// Indexed by dialog id, from IDOK (1) to IDCONTINUE (11), so the order must not change; slot 0 is
// no button.
const wchar_t* const kButtonNames[] = {nullptr, L"OK", L"Cancel", L"Abort", L"Retry",    L"Ignore",
                                       L"Yes",  L"No", L"Close",  L"Help",  L"TryAgain", L"Continue"};
constexpr int kLastButton = IDCONTINUE;

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {0};
  GetClassNameW(window, name, 64);
  return name;
}

// The class is checked too, since a control of another kind may carry the same id.
HWND VisibleButton(HWND box, int id) {
  HWND b = GetDlgItem(box, id);
  if (!b || !IsWindowVisible(b) || _wcsicmp(ClassOf(b).c_str(), L"Button") != 0) return nullptr;
  return b;
}

std::wstring TextOf(HWND window) {
  int length = GetWindowTextLengthW(window);
  // One extra character leaves room for the terminating null, which the resize below cuts off
  // again.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, &text[0], length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

struct IconSearch {
  HWND found;
};

BOOL CALLBACK FindIconStatic(HWND child, LPARAM param) {
  // SS_TYPEMASK strips the other style bits; returning FALSE ends the enumeration at the first
  // match.
  if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    reinterpret_cast<IconSearch*>(param)->found = child;
    return FALSE;
  }
  return TRUE;
}

const char* IconOf(HWND box, std::string* scores) {
  IconSearch search = {nullptr};
  EnumChildWindows(box, FindIconStatic, reinterpret_cast<LPARAM>(&search));
  if (!search.found || !IsWindowVisible(search.found)) return "none";
  // The handle belongs to the box's process and means nothing here; only its presence does.
  if (!SendMessageW(search.found, STM_GETICON, 0, 0)) return "none";
  // A box that has just appeared may not be painted yet: look again for up to half a second.
  const char* icon = "unknown";
  for (int attempt = 0; attempt < 20 && strcmp(icon, "unknown") == 0; ++attempt) {
    if (attempt) Sleep(25);
    icon = IdentifyIconOnScreen(search.found, scores);
  }
  return icon;
}

}  // namespace

bool IsMessageBox(HWND window) {
  if (!IsWindowVisible(window) || ClassOf(window) != L"#32770") return false;
  for (int id = IDOK; id <= kLastButton; ++id) {
    if (VisibleButton(window, id)) return true;
  }
  return false;
}

BoxContent ReadBox(HWND window) {
  BoxContent box;
  box.caption = TextOf(window);
  HWND text = GetDlgItem(window, 0xFFFF);
  if (text) box.text = TextOf(text);
  box.icon = IconOf(window, &box.icon_scores);
  std::vector<std::pair<LONG, int>> placed;
  for (int id = IDOK; id <= kLastButton; ++id) {
    HWND b = VisibleButton(window, id);
    if (!b) continue;
    RECT r;
    GetWindowRect(b, &r);
    placed.push_back({r.left, id});
  }
  // Pairs sort by left edge first: {110, 7} and {20, 6} become Yes, No.
  std::sort(placed.begin(), placed.end());
  for (const auto& p : placed) box.buttons.push_back(kButtonNames[p.second]);
  return box;
}

int ButtonId(const std::wstring& name) {
  for (int id = IDOK; id <= kLastButton; ++id) {
    if (_wcsicmp(name.c_str(), kButtonNames[id]) == 0) return id;
  }
  return 0;
}

std::wstring FallbackAnswer(const BoxContent& box) {
  for (const wchar_t* preferred : {L"Cancel", L"No", L"OK"}) {
    if (std::find(box.buttons.begin(), box.buttons.end(), preferred) != box.buttons.end()) return preferred;
  }
  return box.buttons.empty() ? L"OK" : box.buttons[0];
}

bool PressButton(HWND window, int id) {
  HWND button = id ? VisibleButton(window, id) : nullptr;
  if (!button) return false;
  // Posted rather than sent, so the caller does not wait while the box handles it.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return true;
}
