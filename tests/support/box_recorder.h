// What the user would see: message boxes and the texts set on windows.
#pragma once

#include <string>
#include <vector>

#include "os/ui.h"

namespace morvik::testing {

// While it lives, every message box is recorded and answered with `answer` (default OK), and
// every text set on a window (the progress captions) is recorded; afterwards both hooks are back
// to their defaults.
class BoxRecorder {
 public:
  explicit BoxRecorder(int answer = os::kIdOk);
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;
  std::vector<std::string> boxes;     // box texts in order
  std::vector<std::string> captions;  // their captions
  std::vector<unsigned> types;        // their types (buttons and icon)
  std::vector<std::string> labels;    // texts set on windows in order
};

// For tests of a whole run's order of events: from now on every message box is answered with
// `answer` and traced as "MessageBox <caption> <type>: <text>", every window text set as
// "SetText #n \"created text\": <text>" (the host trace, os/host/trace_hooks.h).
void TraceBoxesAndTexts(int answer);

}  // namespace morvik::testing
