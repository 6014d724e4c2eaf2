#include "driver/dispatch.h"

#include "driver/cleanup.h"
#include "driver/command_line.h"
#include "driver/direct_extract.h"
#include "driver/install.h"
#include "driver/size_report.h"
#include "driver/stub_fields.h"
#include "os/system.h"

namespace morvik {

StubMode SelectMode(const Text& arg1) {
  if (arg1 == "SIZE") return StubMode::kSizeReport;
  const Text upper = UpperAscii(arg1);
  if (upper == "VREMOVE") return StubMode::kVRemove;
  if (upper == "REMOVE") return StubMode::kCleanup;
  if (arg1 == "123") return StubMode::kDirectExtract;
  return StubMode::kInstall;
}

StubArguments MakeStubArguments(const Text& moduleFileName, const Text& commandLine) {
  // The program name is skipped by the same rules as every argument, quoted or not.
  const char* cursor = commandLine.c_str();
  ReadCommandLineArgument(&cursor);
  // Each argument made in its place (a braced list runs left to right), not made and moved.
  return StubArguments{moduleFileName, ReadCommandLineArgument(&cursor), ReadCommandLineArgument(&cursor),
                       ReadCommandLineArgument(&cursor)};
}

namespace {

// The packager finds the fields in the file by their contents, also in a stub whose modes never
// read some of them: a volatile read of each keeps the linker from dropping it.
void KeepStubFields() {
  (void)kPayloadOffsetField[0];
  (void)kInstallDirField[0];
  (void)kSetupCommandField[0];
}

}  // namespace

void RunStub() {
  KeepStubFields();
  const StubArguments args = MakeStubArguments(os::ModuleFileName(), os::CommandLine());
  switch (SelectMode(args.arg1)) {
    case StubMode::kSizeReport: RunSizeReport(args); break;
    case StubMode::kVRemove: break;  // the uninstall entry's command: nothing to undo
    case StubMode::kCleanup: RunCleanup(args); break;
    case StubMode::kDirectExtract: RunDirectExtract(args); break;
    case StubMode::kInstall: RunInstall(args); break;
  }
}

}  // namespace morvik
