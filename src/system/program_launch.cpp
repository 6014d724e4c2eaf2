#include "system/program_launch.h"

#include "os/process.h"

namespace morvik {

bool StartProcess(const Text& commandLine, int showCommand) {
  return os::CreateProcessDetached(commandLine.c_str(), showCommand);
}

Text ProgramCommandLine(const Text& program, const Text& arguments) {
  return Trim(Text("\"") + Trim(program) + "\" " + arguments);
}

bool StartProgramWithArgs(const Text& program, const Text& arguments) {
  return StartProcess(ProgramCommandLine(program, arguments), os::kSwShowNormal);
}

bool ShellRunAs(const Text& file, const Text& parameters, int showCommand) {
  return os::ShellRunAsVerb(file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), showCommand);
}

}  // namespace morvik
