// The steps run in this order whatever the earlier ones achieved; only the splitter's file errors
// end the run (through the fatal-error report).
#include "driver/install.h"

#include "base/text.h"
#include "driver/cleanup_copy.h"
#include "driver/folder_removal.h"
#include "driver/payload_splitter.h"
#include "driver/status_windows.h"
#include "os/file.h"
#include "os/path_parts.h"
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

// Behind the copying window: the work folder under TEMP, a copy of the stub in it, the archive
// cut off that copy, the copy deleted. Returns the work folder, with a trailing backslash.
Text CopyAndSplit(const Text& stubPath, const Text& stubName, const Text& offsetField) {
  const os::Window copying = ShowCopyingWindow();
  Text workDir = GetTempDir();
  workDir.append(WorkFolderBase(stubName));
  AppendTrailingBackslash(workDir);
  ForceFolders(workDir);
  const Text stubCopy = workDir + stubName;
  os::CopyFile(stubPath.c_str(), stubCopy.c_str());
  os::SetFileAttributes(stubCopy.c_str(), os::kAttrNormal);  // the splitter opens it for writing
  SplitPayloadAt(workDir, stubCopy, offsetField);
  os::DeleteFile(stubCopy.c_str());
  os::ShowWindow(copying, os::kSwHide);
  return workDir;
}

// Behind the extracting window: the split-off archive extracted into the work folder, then
// deleted. The extraction moves the current folder into the folders it creates, so a relative
// work folder (no TEMP value) is pinned to the folder the run started in before extraction
// begins; returns it so pinned.
Text ExtractInto(const Text& workDir) {
  const Text workPath = FullFolderPath(workDir);
  const os::Window extracting = ShowExtractingWindow();
  const Text archive = workPath + kSplitArchiveName;
  ExtractAll(archive.c_str(), workPath.c_str());
  os::DeleteFile(archive.c_str());
  os::ShowWindow(extracting, os::kSwHide);
  return workPath;
}

// The RunOnce value that removes the work folder at the next logon, and the uninstall entry.
void RegisterRemovalAndUninstall(const Text& stubName, const Text& workDir) {
  RegisterFolderRemoval(StripExtension(stubName), workDir);
  WriteRegString(os::kHkeyLocalMachine, kUninstallKey, "DisplayName", "Morvik Stub");
  // "UnisntallString", spelt so on purpose: under the name the system reads, every package
  // installed by any Morvik installer would be listed as "Morvik Stub" in Programs and Features,
  // with an Uninstall button that runs VREMOVE, which removes nothing, so the entry could never
  // go. The program path stays quoted: TEMP under a folder with blanks must not let the command
  // start another program.
  Text command("\"");
  command.append(GetTempDir()).append(kCleanupCopyName).append("\" VREMOVE");
  WriteRegString(os::kHkeyLocalMachine, kUninstallKey, "UnisntallString", command);
}

// The setup program starts in the work folder, not in whatever folder the extraction left
// current: a setup that opens its own files by relative name finds them there.
void StartSetup(const Text& workPath, const Text& setupCommand) {
  const Text setupPath = workPath + Trim(setupCommand);
  if (GetOsVersionCode() >= kFirstRunAsRelease)
    ShellRunAs(setupPath, Text(), os::kSwShowNormal, workPath);
  else
    StartProgramWithArgs(setupPath, Text(), workPath);
}

}  // namespace

void RunInstallWith(const StubArguments& args, const StubFields& fields) {
  const Text& stubPath = args.program;
  const Text stubName = NamePart(stubPath);
  const Text workDir = CopyAndSplit(stubPath, stubName, fields.payloadOffset);
  // Only the stub: a cleanup copy with the archive would leave the whole package in TEMP twice.
  Text cleanupCopy = GetTempDir();
  cleanupCopy.append(kCleanupCopyName);
  WriteCleanupCopy(stubPath, cleanupCopy, fields.payloadOffset);
  const Text workPath = ExtractInto(workDir);
  RegisterRemovalAndUninstall(stubName, workDir);
  StartSetup(workPath, fields.setupCommand);
}

void RunInstall(const StubArguments& args) { RunInstallWith(args, ImageStubFields()); }

}  // namespace morvik
