/*
 * Starts programs either by creating a process from a full command line or by asking the shell to
 * run a file elevated. An empty folder is passed on as null in both cases.
 */
#include "system/program_launch.h"

#include "os/process.h"

namespace morvik {

namespace {
const char* FolderOrNull(const Text& folder) { return folder.empty() ? nullptr : folder.c_str(); }
}  // namespace

bool StartProcess(const Text& commandLine, int showCommand, const Text& folder) {
  return os::CreateProcessDetached(commandLine.c_str(), showCommand, FolderOrNull(folder));
}

// Trimming the finished line drops the blank left behind the closing quote when there are no
// arguments: " C:\a b.exe " alone gives "C:\a b.exe" in quotes.
Text ProgramCommandLine(const Text& program, const Text& arguments) {
  Text line("\"");
  line.append(Trim(program)).append("\" ").append(arguments);
  return Trim(line);
}

bool StartProgramWithArgs(const Text& program, const Text& arguments, const Text& folder) {
  return StartProcess(ProgramCommandLine(program, arguments), os::kSwShowNormal, folder);
}

bool ShellRunAs(const Text& file, const Text& parameters, int showCommand, const Text& folder) {
  return os::ShellRunAsVerb(file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), showCommand,
                            FolderOrNull(folder));
}

}  // namespace morvik
