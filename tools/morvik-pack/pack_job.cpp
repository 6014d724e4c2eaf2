#include "pack_job.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "atomic_output.h"
#include "driver/stub_fields.h"
#include "pack_error.h"
#include "stub_fields_patch.h"

namespace morvik::pack {

namespace {

struct stat StatInput(const std::string& path, const char* what) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    FileFailure(std::string("cannot open the ") + what + " " + path + ": " + strerror(errno));
  return st;
}

struct stat StatRegularFile(const std::string& path, const char* what) {
  struct stat st = StatInput(path, what);
  if (!S_ISREG(st.st_mode)) FileFailure(std::string("the ") + what + " " + path + " is not a regular file");
  return st;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) FileFailure(std::string("cannot open the ") + what + " " + path + ": " + strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) FileFailure(std::string("cannot read the ") + what + " " + path);
  return bytes;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RefuseOverwritingInput(const std::string& output, const struct stat& input, const char* what) {
  struct stat st;
  if (stat(output.c_str(), &st) == 0 && SameFile(st, input)) {
    UsageFailure(std::string("the output ") + output + " is the " + what + " itself");
  }
}

bool IsPlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 128) return false;
  }
  return true;
}

}  // namespace

void RunPack(const PackOptions& options, std::ostream& report) {
  // The stub: a Morvik stub as built, small enough for the offset field.
  const struct stat stubStat = StatRegularFile(options.stubPath, "stub");
  const uint64_t stubSize = static_cast<uint64_t>(stubStat.st_size);
  StubFieldValues values;
  values.payloadOffset = FormatPayloadOffsetField(stubSize);
  std::vector<uint8_t> stub = ReadWholeFile(options.stubPath, "stub");
  if (stub.size() != stubSize) FileFailure("the stub " + options.stubPath + " changed while it was read");
  const StubFieldPositions at = LocateStubFields(stub);

  // The texts.
  const std::string setupCommand =
      ComposeSetupCommand(options.prefix, options.startWithoutAsking, options.setupProgram);
  values.setupCommand = PadTextField(setupCommand, kSetupCommandFieldLength, "setup command");
  const std::string installDir = NormalizeInstallDir(options.installDir);
  values.installDir = PadTextField(installDir, kInstallDirFieldLength, "destination folder");
  if (!options.prefix.empty() || options.startWithoutAsking) {
    report << "morvik-pack: warning: the install run (the installer started without arguments) does not "
              "interpret the \"|\" and \"*\" markers and will try to start \""
           << setupCommand << "\"; the markers serve only the direct-extract mode (\"123\")\n";
  }
  if (!IsPlainAscii(setupCommand) || !IsPlainAscii(installDir)) {
    report << "morvik-pack: warning: the setup command or destination folder is not plain ASCII; the stub reads "
              "its fields in the ANSI code page\n";
  }

  // The archive.
  const struct stat zipStat = StatRegularFile(options.zipPath, "archive");
  RefuseOverwritingInput(options.outputPath, stubStat, "stub");
  RefuseOverwritingInput(options.outputPath, zipStat, "archive");

  PatchStubFields(&stub, at, values);
  AtomicOutput output(options.outputPath);
  output.Write(stub.data(), stub.size());
  output.AppendFile(options.zipPath);
  const uint64_t archiveSize = output.size() - stub.size();
  if (archiveSize != static_cast<uint64_t>(zipStat.st_size)) {
    FileFailure("the archive " + options.zipPath + " changed while it was copied");
  }
  output.Commit();
  report << "morvik-pack: wrote " << options.outputPath << ": stub " << stub.size() << " bytes, archive " << archiveSize
         << " bytes at offset field \"" << values.payloadOffset << "\"\n";
}

void RunSize(const PackOptions& options, std::ostream& out) {
  const struct stat st = StatRegularFile(options.sizeStubPath, "stub");
  out << static_cast<uint64_t>(st.st_size) + 1 << "\n";
}

}  // namespace morvik::pack
