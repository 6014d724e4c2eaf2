#include "tests/support/host_hooks_fixture.h"

#include "os/host/code_page_hooks.h"
#include "os/host/host_hooks.h"
#include "os/host/path_hooks.h"
#include "os/host/process_hooks.h"
#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "os/host/window_hooks.h"
#include "system/os_version.h"
#include "zip/extract_all.h"

namespace morvik::testing {

void ResetHostHooks() {
  // host_hooks.h
  os::host::SetModuleFileName("");
  os::host::SetCommandLine("");
  os::host::SetWindowsDirectory("C:\\WINDOWS");
  os::host::SetMessageBoxHandler(nullptr);
  os::host::SetKeyDownHandler(nullptr);
  os::host::SetTickCountHandler(nullptr);
  os::host::SetWindowTextHandler(nullptr);
  os::host::SetWriteCapHandler(nullptr);
  // code_page_hooks.h, path_hooks.h
  os::host::SetAnsiCodePage(65001);
  os::host::SetLeadBytes("");
  // registry_hooks.h (also the failure rule and the open handles)
  os::host::ResetRegistry();
  // window_hooks.h
  os::host::ClearWindows();
  os::host::SetWindowCreationFails(false);
  os::host::SetDesktopRect({0, 0, 1024, 768});
  // trace_hooks.h
  os::host::ClearTrace();
  os::host::SetTraceObserver(nullptr);
  // process_hooks.h, and the version the system helpers cached from it
  os::host::ClearStartedPrograms();
  os::host::SetStartResult(true);
  const os::VersionRecord windows10 = {2, 10, 0, 19045, ""};
  os::host::SetVersionRecord(&windows10);
  morvik::g_osVersionCode = -1;
  // The extracting window's label the engine writes to.
  morvik::g_progressLabel = nullptr;
}

}  // namespace morvik::testing
