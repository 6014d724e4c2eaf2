/*
 * Joins a stub and an archive into one installer, with the stub's fields filled in. RunPack checks
 * its inputs first, building the archive itself when a folder is given, and keeps the stub in one
 * byte vector that branding, field patching and header updates change in turn. The result goes to
 * a temporary output, the archive is appended, and checksum and digest are computed from that file
 * before it is committed. Refusals and file failures leave as exceptions, so later steps can rely
 * on the earlier checks having passed.
 */
#include "pack_job.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "../visible_text.h"
#include "archive_check.h"
#include "atomic_output.h"
#include "driver/payload_bounds.h"
#include "driver/stub_fields.h"
#include "installer_branding.h"
#include "installer_digest.h"
#include "installer_listing.h"
#include "pack_error.h"
#include "pe_image.h"
#include "source_date.h"
#include "stub_fields_patch.h"
#include "stub_image_check.h"
#include "zip_folder_writer.h"

namespace morvik::pack {

namespace {

struct stat StatInput(const std::string& path, const char* what) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    FileFailure(std::string("cannot open the ") + what + " " + path + ": " + strerror(errno));
  return st;
}

// stat follows symbolic links, so a link to a regular file passes, while a folder, pipe or device
// is refused. Callers use st_size as the byte count, which is dependable only for a regular file.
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

// Device and inode together identify a file, so a second spelling of the path, a symbolic link or
// a hard link compares equal where the path strings would differ.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RefuseOverwritingInput(const std::string& output, const struct stat& input, const char* what) {
  struct stat st;
  // A failed stat normally means the output does not exist yet, so it counts as no conflict.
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

namespace {

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WarnAboutInstallerName(const std::string& name, std::ostream& report) {
  // The install run names its work folder after the installer minus its last four characters.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Dropping four characters from "a.exe" leaves "a", but from ".exe" it leaves nothing, hence the
  // limit of four.
  if (name.size() <= 4) {
    report << "morvik-pack: warning: the installer's name \"" << name
           << "\" has four characters or fewer; the stub would extract straight into TEMP\n";
  } else if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".exe") != 0) {
    report << "morvik-pack: warning: the installer's name \"" << name
           << "\" does not end in .exe; Windows will not start it as a program, and the stub names its work folder "
              "after the name without its last four characters\n";
  }
}

// The installer (and the archive made beside it) must not land in the folder being packed: the
// walk would meet them half-written, and a later run would pack the old installer.
void RefuseOutputInsideFolder(const std::string& output, const std::string& folder) {
  // The output may not exist yet, so its folder is resolved instead. realpath removes links and
  // ".." on both sides, which lets plain strings be compared below; given a null buffer it
  // allocates the result, so both must be freed.
  char* folderReal = realpath(folder.c_str(), nullptr);
  char* outputFolderReal = realpath(HostFolderOf(output).c_str(), nullptr);
  const std::string f = folderReal ? folderReal : "", o = outputFolderReal ? outputFolderReal : "";
  free(folderReal);
  free(outputFolderReal);
  if (f.empty() || o.empty()) return;  // a missing folder is reported where it is used
  // rfind at position 0 tests only for a prefix. The added slash keeps "/src/app2" from counting
  // as inside "/src/app"; the root already ends in a slash, and "//" would match no resolved
  // subfolder.
  if (o == f || o.rfind(f == "/" ? f : f + "/", 0) == 0) {
    UsageFailure("the output " + output + " lies inside the folder being packed; write it elsewhere");
  }
}

// Puts the findings into one exception message, cut at 25: with 30 problems the user sees 25 lines
// and then "... and 5 more".
[[noreturn]] void RefuseArchive(const std::string& archive, const std::vector<std::string>& problems) {
  constexpr size_t kShown = 25;
  std::string message = "the stub cannot install " + archive + ":";
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) message += "\n  - " + tools::VisibleText(problems[i]);
  if (problems.size() > kShown) message += "\n  ... and " + std::to_string(problems.size() - kShown) + " more";
  Refuse(message);
}

}  // namespace

void RunPack(const PackOptions& options, std::ostream& report) {
  // The stub: a Morvik stub as built, small enough for the offset field.
  const struct stat stubStat = StatRegularFile(options.stubPath, "stub");
  const uint64_t stubSize = static_cast<uint64_t>(stubStat.st_size);
  const std::optional<int64_t> sourceDateEpoch = SourceDateEpochFromEnvironment();
  StubFieldValues values;
  values.payloadOffset = FormatPayloadOffsetField(stubSize);
  std::vector<uint8_t> stub = ReadWholeFile(options.stubPath, "stub");
  // stubSize came from an earlier stat, so a different count here shows that the file was changed
  // in between.
  if (stub.size() != stubSize) FileFailure("the stub " + options.stubPath + " changed while it was read");
  // These positions are found before branding and used again by PatchStubFields after it, which
  // works because branding changes only bytes behind the fields.
  const StubFieldPositions at = LocateStubFields(stub);
  const std::vector<std::string> imageProblems = StubImageProblems(stub, at);
  if (!imageProblems.empty()) {
    std::string message = "cannot use " + options.stubPath + " as the stub:";
    for (const std::string& p : imageProblems) message += "\n  - " + p;
    Refuse(message);
  }
  if (FindCertificateTable(stub.data(), stub.size()).size > 0) {
    report << "morvik-pack: warning: the stub carries an Authenticode signature, which the appended archive "
              "invalidates; sign the finished installer instead\n";
  }
  // The publisher's icon and version record. Only the resources (behind the fields) change, but
  // the stub's size may, so the offset field is computed again from the result.
  BrandStub(&stub, options.branding, FileNameOf(options.outputPath), report);
  // The archive is appended directly behind the stub, at file offset stub.size(), and the field
  // holds one more than that: a branded stub of 61440 bytes needs 61441. The size before branding
  // could point into the resources.
  values.payloadOffset = FormatPayloadOffsetField(stub.size());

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
  if (InstallDirDependsOnCaller(installDir)) {
    report << "morvik-pack: warning: the destination folder \"" << installDir
           << "\" is relative; the \"123\" mode resolves it against the folder its caller starts it in, so where "
              "the files go depends on that caller (a full path or \"<WINDIR>\" does not)\n";
  }
  const std::string installerName = FileNameOf(options.outputPath);
  WarnAboutInstallerName(installerName, report);

  // The archive: the one given, or one written from the folder next to the output.
  std::unique_ptr<ScratchFile> madeZip;
  std::string archivePath = options.zipPath;
  if (!options.folderPath.empty()) {
    RefuseOutputInsideFolder(options.outputPath, options.folderPath);
    // madeZip is declared outside this branch so that the scratch file's object stays alive while
    // CheckArchive and AppendFile use its path further down.
    madeZip = std::make_unique<ScratchFile>(options.outputPath, "zip");
    const FolderArchiveReport made =
        WriteFolderArchive(options.folderPath, madeZip->fd(), madeZip->path(), sourceDateEpoch, options.codePage);
    madeZip->Close();
    for (const std::string& w : made.warnings) report << "morvik-pack: warning: " << w << "\n";
    report << "morvik-pack: archived " << made.files << " files and " << made.folders << " empty folders ("
           << made.bytesIn << " bytes) into " << made.archiveSize << " bytes; " << made.stored
           << " files stored as they are\n";
    archivePath = madeZip->path();
  } else {
    const struct stat zipStat = StatRegularFile(options.zipPath, "archive");
    RefuseOverwritingInput(options.outputPath, zipStat, "archive");
  }
  RefuseOverwritingInput(options.outputPath, stubStat, "stub");

  // Everything the stub would trip over, before anything is written.
  ArchiveCheckInput checkInput;
  checkInput.zipPath = archivePath;
  checkInput.installerName = installerName;
  checkInput.installDir = installDir;
  checkInput.setupProgram = TrimStubText(options.setupProgram);
  checkInput.codePage = options.codePage;
  const ArchiveCheckResult check = CheckArchive(checkInput);
  for (const std::string& w : check.warnings) report << "morvik-pack: warning: " << tools::VisibleText(w) << "\n";
  if (check.trailingBytes > 0) {
    report << "morvik-pack: warning: " << check.trailingBytes
           << " bytes follow the archive's end record; they are appended as they are\n";
  }
  const std::string archiveName = options.folderPath.empty() ? options.zipPath : "the archive of " + options.folderPath;
  if (!check.problems.empty()) RefuseArchive(archiveName, check.problems);

  PatchStubFields(&stub, at, values);
  // Header fields that depend on nothing but the inputs: the time stamp from SOURCE_DATE_EPOCH
  // (else the stub's own), and the checksum, computed over the whole file once it is written.
  const std::optional<PeLayout> pe = ReadPeLayout(stub);
  if (pe) {
    // The test is for presence, so an epoch of 0 is written too. The header field is 32 bits wide,
    // and the cast keeps only the low 32 bits.
    if (sourceDateEpoch) WriteLe32(stub.data() + pe->timeStampAt, static_cast<uint32_t>(*sourceDateEpoch));
    // Clearing the old checksum makes the file that is summed later hold 0 here, whatever value
    // the stub came with.
    WriteLe32(stub.data() + pe->checkSumAt, 0);
  }
  AtomicOutput output(options.outputPath);
  output.Write(stub.data(), stub.size());
  output.AppendFile(archivePath);
  const uint64_t archiveSize = output.size() - stub.size();
  // Compares what was appended with what CheckArchive measured: a stub of 60000 bytes and an
  // output of 360000 give 300000. A mismatch means the copied archive is not the one that was
  // checked, and stops the run before Commit.
  if (archiveSize != check.archiveSize) FileFailure("the archive " + archiveName + " changed while it was copied");
  if (pe) {
    uint8_t checkSum[4];
    WriteLe32(checkSum, PeChecksumOfFile(output.temporaryPath()));
    // The sum covers the archive too, so it can be filled in only after AppendFile.
    output.WriteAt(pe->checkSumAt, checkSum, sizeof checkSum);
  }
  // The digest has to follow the checksum write, or it would describe bytes that differ from the
  // finished installer.
  const std::string sha256 = Sha256OfFile(output.temporaryPath());
  const uint64_t installerSize = output.size();
  // Commit comes after the last check and the last read through temporaryPath(); an exception
  // thrown earlier skips it.
  output.Commit();
  report << "morvik-pack: stub " << stub.size() << " bytes, archive " << archiveSize << " bytes ("
         << check.entries.size() << " entries) at offset field \"" << values.payloadOffset << "\"\n";
  // The last line, for CI logs: what was written, its size and its digest.
  report << "morvik-pack: wrote " << options.outputPath << " (" << installerSize << " bytes, SHA-256 " << sha256
         << ")\n";
}

// Prints the offset value for a stub without packing anything: 60000 bytes give 60001. It uses the
// size on disk, so a change of size through branding is not included.
void RunSize(const PackOptions& options, std::ostream& out) {
  const struct stat st = StatRegularFile(options.sizeStubPath, "stub");
  out << static_cast<uint64_t>(st.st_size) + 1 << "\n";
}

}  // namespace morvik::pack
