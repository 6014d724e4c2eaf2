#include "driver/direct_extract.h"

#include "driver/folder_removal.h"
#include "driver/payload_splitter.h"
#include "driver/status_windows.h"
#include "driver/stub_fields.h"
#include "os/file.h"
#include "os/path_parts.h"
#include "os/process.h"
#include "os/ui.h"
#include "os/window.h"
#include "system/paths_folders.h"
#include "zip/extract_all.h"
#include "zip/extract_entry.h"

namespace morvik {
namespace {

constexpr char kWindowsMarker[] = "<WINDIR>";
constexpr size_t kWindowsMarkerLength = sizeof kWindowsMarker - 1;

}  // namespace

Text DestinationOverride(const Text& installDirField) {
  const Text field = Trim(installDirField);
  if (UpperAscii(field.substr(0, kWindowsMarkerLength)) != kWindowsMarker) return field;
  const Text rest = field.substr(kWindowsMarkerLength);
  Text destination = GetWindowsDir();
  if (!rest.empty() && rest[0] != '\\') destination.append('\\');
  destination.append(rest);
  return destination;
}

namespace {

// Where the archive goes: the source folder, or the install-folder field's destination, in which
// case the source folder is registered for removal (under the source folder's last name).
Text ExtractionFolder(const Text& source, const Text& archive, const Text& installDirField) {
  if (Trim(installDirField).empty()) return source;
  const Text destination = FullFolderPath(DestinationOverride(installDirField));
  RegisterFolderRemoval(RemovalValueName(archive), source);
  return destination;
}

// Says where the files went and starts the configured program from there, asking first unless
// the setup field holds "*". False when the run ends with that: the archive was missing (the
// extraction has reported it), or no program is configured (the box only reports).
bool ReportAndStartProgram(const Text& archive, const Text& working, const Text& setupCommand) {
  const Text program = ParseSetupCommand(setupCommand);  // trimmed
  if (!IsExistingFile(archive.c_str())) return false;
  Text extracted("All files have been extracted to ");
  extracted.append(working);
  if (program.empty()) {
    os::MessageBox(extracted.c_str(), "Installer", os::kMbOk);
    return false;
  }

  bool start = true;
  if (GetRunPromptMode(setupCommand) == 1) {
    Text& question = extracted;  // the report becomes the question: it is not shown on its own
    question.append(", run ").append(program).append(" now?");
    start = os::MessageBox(question.c_str(), "Installer", os::kMbYesNo) == os::kIdYes;
  }
  if (start) {
    RegisterFolderRemoval(RemovalValueName(working), working);
    // The program starts in the extraction folder (the system's old start takes no folder of its
    // own, so it inherits ours), not in whatever folder the extraction left current.
    os::SetCurrentDirectory(working.c_str());
    // In quotes, so a blank in the folder cannot make the system start a different program.
    Text command("\"");
    command.append(working).append(program).append('"');
    os::WinExec(command.c_str(), os::kSwShowNormal);
  }
  return true;
}

}  // namespace

void RunDirectExtractWith(const StubArguments& args, const StubFields& fields) {
  const bool sourceGiven = args.arg2 == "RD";
  // Both folders in full form, resolved once against the folder the caller started us in: the
  // extraction moves the current folder into every folder it creates, and a relative path read
  // after that would name a different place.
  const Text source = FullFolderPath(sourceGiven ? args.arg3 : FolderPart(args.program));
  const Text archive = source + kSplitArchiveName;
  const Text working = ExtractionFolder(source, archive, fields.installDir);

  const os::Window extracting = ShowExtractingWindow();
  ExtractAll(archive.c_str(), working.c_str());
  os::ShowWindow(extracting, os::kSwHide);
  if (sourceGiven || !ReportAndStartProgram(archive, working, fields.setupCommand)) return;

  // "123 <file>": the split-off archive and the named file go once the program has been offered.
  if (!args.arg2.empty()) {
    os::DeleteFile((working + kSplitArchiveName).c_str());
    os::DeleteFile((working + args.arg2).c_str());
  }
}

void RunDirectExtract(const StubArguments& args) { RunDirectExtractWith(args, ImageStubFields()); }

}  // namespace morvik
