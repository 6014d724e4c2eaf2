// Every hook of the host backend (src/os/host/*_hooks.h) back to its default, so that no test
// sees what an earlier one set: a handler left behind would answer the next test's boxes, a
// registry value would make its TEMP, a cached version its Windows release.
#pragma once

#include <gtest/gtest.h>

namespace morvik::testing {

// Empty registry, no windows, trace or started programs; desktop 1024x768, window creation and
// program starts succeed, Windows 10 with the version cache cleared, Windows folder "C:\WINDOWS",
// the real executable as argument 0, an empty command line, message boxes printed and answered
// OK, no key ever down, the real tick count, no write cap, code page 65001 without lead bytes,
// no progress label (g_progressLabel).
void ResetHostHooks();

// A test fixture that resets every host hook before and after each test: before the derived
// fixture's members are made and after they are gone, so that a member which sets a hook (a
// BoxRecorder) keeps it for the whole test.
class HostHooksFixture : public ::testing::Test {
 protected:
  HostHooksFixture() { ResetHostHooks(); }
  ~HostHooksFixture() override { ResetHostHooks(); }
};

}  // namespace morvik::testing
