/*
 * Sets the host's message box and window text hooks to lambdas, which either append to the lists
 * of a BoxRecorder until it is destroyed or write to the host trace and stay set after
 * TraceBoxesAndTexts returns.
 */
#include "tests/support/box_recorder.h"

#include "os/host/host_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/host/window_hooks.h"

namespace morvik::testing {

BoxRecorder::BoxRecorder(int answer) {
  // The lambda holds a raw this, so the destructor must clear the hook before the lists are gone.
  os::host::SetMessageBoxHandler([this, answer](const std::string& text, const std::string& caption, unsigned type) {
    boxes.push_back(text);
    captions.push_back(caption);
    types.push_back(type);
    return answer;
  });
  os::host::SetWindowTextHandler([this](void*, const std::string& text) { labels.push_back(text); });
}

BoxRecorder::~BoxRecorder() {
  os::host::SetMessageBoxHandler(nullptr);
  os::host::SetWindowTextHandler(nullptr);
}

void TraceBoxesAndTexts(int answer) {
  os::host::SetMessageBoxHandler([answer](const std::string& text, const std::string& caption, unsigned type) {
    os::host::TraceEvent("MessageBox " + caption + " " + std::to_string(type) + ": " + text);
    return answer;
  });
  os::host::SetWindowTextHandler([](void* window, const std::string& text) {
    os::host::TraceEvent("SetText " + os::host::HostWindowName(window) + ": " + text);
  });
}

}  // namespace morvik::testing
