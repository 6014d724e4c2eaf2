// The install run: copy the stub into a work folder under TEMP, cut the archive off the copy,
// extract it, register the folder's removal and an uninstall entry, start the setup program.
// The steps run in this order whatever the earlier ones achieved; only the splitter's file errors
// end the run (through the fatal-error report).
#include "base/text.h"
#include "driver/cleanup_copy.h"
#include "driver/folder_removal.h"
#include "driver/mode_fields.h"
#include "driver/payload_splitter.h"
#include "driver/status_windows.h"
#include "os/file.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/window.h"
#include "system/ex_registry.h"
#include "system/os_version.h"
#include "system/paths_folders.h"
#include "system/program_launch.h"
#include "zip/extract_all.h"

namespace morvik {
namespace {

constexpr char kUninstallKey[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\morvik_stub";
constexpr int32_t kFirstRunAsRelease = 10;  // Vista and later ask for administrator rights

// The stub name without its last four characters, whatever they are; a name of three
// characters or fewer stays whole.
Text WorkFolderBase(const Text& stubName) {
  return stubName.size() >= 4 ? stubName.substr(0, stubName.size() - 4) : stubName;
}

}  // namespace

void RunInstallWith(const StubArguments& args, const StubFields& fields) {
  const Text& stubPath = args.program;
  const Text stubName = NamePartOf(stubPath);

  const os::Window copying = ShowCopyingWindow();
  const Text workDir = AddTrailingBackslash(GetTempDir() + WorkFolderBase(stubName));
  ForceFolders(workDir);
  const Text stubCopy = workDir + stubName;
  os::CopyFile(stubPath.c_str(), stubCopy.c_str());
  os::SetFileAttributes(stubCopy.c_str(), os::kAttrNormal);  // the splitter opens it for writing
  SplitPayloadAt(workDir, stubCopy, fields.payloadOffset);
  os::DeleteFile(stubCopy.c_str());
  os::ShowWindow(copying, os::kSwHide);

  // Only the stub: a cleanup copy with the archive would leave the whole package in TEMP twice.
  WriteCleanupCopy(stubPath, GetTempDir() + kCleanupCopyName, fields.payloadOffset);

  // The extraction moves the current folder into the folders it creates, so a relative work
  // folder (no TEMP value) is pinned to the folder the run started in before extraction begins.
  const Text workPath = FullFolderPath(workDir);
  const os::Window extracting = ShowExtractingWindow();
  const Text archive = workPath + kSplitArchiveName;
  ExtractAll(archive.c_str(), workPath.c_str());
  os::DeleteFile(archive.c_str());
  os::ShowWindow(extracting, os::kSwHide);

  RegisterFolderRemoval(StripExtension(stubName), workDir);
  WriteRegString(os::kHkeyLocalMachine, kUninstallKey, "DisplayName", "Morvik Stub");
  // "UnisntallString", spelt so on purpose: under the name the system reads, every package
  // installed by any Morvik installer would be listed as "Morvik Stub" in Programs and Features,
  // with an Uninstall button that runs VREMOVE, which removes nothing, so the entry could never
  // go. The program path stays quoted: TEMP under a folder with blanks must not let the command
  // start another program.
  WriteRegString(os::kHkeyLocalMachine, kUninstallKey, "UnisntallString",
                 "\"" + GetTempDir() + kCleanupCopyName + "\" VREMOVE");

  // The setup program starts in the work folder, not in whatever folder the extraction left
  // current: a setup that opens its own files by relative name finds them there.
  const Text setupPath = workPath + Trim(fields.setupCommand);
  if (GetOsVersionCode() >= kFirstRunAsRelease)
    ShellRunAs(setupPath, "", os::kSwShowNormal, workPath);
  else
    StartProgramWithArgs(setupPath, "", workPath);
}

}  // namespace morvik
