// morvik-unzip: the stub's extraction engine as a host command.
//
//   morvik-unzip list ARCHIVE
//   morvik-unzip test ARCHIVE
//   morvik-unzip extract ARCHIVE DIR
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../visible_text.h"
#include "archive_locator.h"
#include "os/host/host_hooks.h"
#include "stream/extract_state.h"
#include "temporary_copy.h"
#include "zip/extract_all.h"
#include "zip/method_name.h"
#include "zip/zip_dir_reader.h"

namespace {

using morvik::ZipDirEntry;

enum ExitStatus {
  kAllGood = 0,
  kSomeEntriesFailed = 1,
  kArchiveUnusable = 2,
  kUsage = 3,
};

const char kHelp[] =
    "Usage:\n"
    "  morvik-unzip list ARCHIVE          list the entries\n"
    "  morvik-unzip test ARCHIVE          decode every entry and check its CRC-32; writes nothing\n"
    "  morvik-unzip extract ARCHIVE DIR   extract every entry below DIR (created if missing)\n"
    "  morvik-unzip --help\n"
    "\n"
    "ARCHIVE may be a ZIP file or a packaged installer (a stub with an archive appended); the\n"
    "archive is found through its end record and, in a signed installer, ends where the\n"
    "certificate table begins, as in the installer. Entries are read with the installer's own\n"
    "engine, so what works here works in the installer. Its messages go to standard error; on\n"
    "a terminal a progress line shows how far through the entries the run is.\n"
    "\n"
    "Control characters and bytes that are not UTF-8 in entry names are shown as \\xNN.\n"
    "\n"
    "Exit status (the same for list, test and extract on the same archive's structure):\n"
    "  0  every entry was listed, tested or extracted correctly\n"
    "  1  some entries failed (CRC error, damaged data, unsupported method, encrypted, unsafe\n"
    "     name, write error), the run stopped early, or the directory holds fewer entries than\n"
    "     its end record states (the entries it does hold are handled)\n"
    "  2  nothing to work on: the archive is missing, holds no end record, its directory cannot\n"
    "     be read, it holds no entries, or it is a ZIP64 archive (not supported)\n"
    "  3  wrong usage\n";

std::string DisplayName(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return morvik::tools::VisibleText(s);
}

// The list's method column: one name for the four Reduce variants.
const char* MethodColumn(uint16_t method) {
  const char* name = morvik::MethodName(method);
  return name != nullptr ? name : "other";
}

bool g_progressLine = false;

void ClearProgressLine() {
  if (g_progressLine) fputs("\r\033[K", stderr);
}

// The engine's message boxes become lines on standard error.
void PrintMessages() {
  os::host::SetMessageBoxHandler([](const std::string& text, const std::string&, unsigned) {
    fflush(stdout);  // the entry lines before it come first, whole, also in a combined log
    ClearProgressLine();
    fprintf(stderr, "%s\n", morvik::tools::VisibleText(text).c_str());
    return 1;
  });
  if (isatty(STDERR_FILENO)) {
    g_progressLine = true;
    static char label;
    morvik::g_progressLabel = &label;
    os::host::SetWindowTextHandler([](void*, const std::string& text) {
      fprintf(stderr, "\r%s\033[K", morvik::tools::VisibleText(text).c_str());
      fflush(stderr);
    });
  }
}

// The status of a walk that delivered `entries` of the `announced` ones, for list, test and
// extract alike; `failed` tells whether an entry failed or the run stopped.
int StatusOfWalk(uint32_t entries, uint16_t announced, bool failed) {
  if (entries == 0) {
    if (announced == 0) fprintf(stderr, "morvik-unzip: the archive holds no entries\n");
    return kArchiveUnusable;
  }
  if (entries < announced) {
    fprintf(stderr, "morvik-unzip: the directory ended after %u of %u entries\n", entries, announced);
    return kSomeEntriesFailed;
  }
  return failed ? kSomeEntriesFailed : kAllGood;
}

int List(const std::string& archive) {
  morvik::ZipDirReader reader;
  uint16_t count = 0;
  int r = morvik::OpenZipDir(archive.c_str(), &reader, &count);
  if (r == morvik::kZipDirReadError || r == morvik::kZipDirStructure || r == morvik::kZipDirZip64) {
    morvik::CloseZipDir(&reader);
    fprintf(stderr, "%s\n",
            r == morvik::kZipDirReadError ? "Error reading Zipfile!"
            : r == morvik::kZipDirZip64   ? "ZIP Format not supported!"
                                          : "Error in Zip file structure!");
    return kArchiveUnusable;
  }
  printf("%10s %10s  %-8s  %-16s  %s\n", "Length", "Size", "Method", "Date    Time", "Name");
  unsigned entries = 0;
  for (; r == morvik::kZipDirEntry; r = morvik::NextZipEntry(&reader)) {
    const ZipDirEntry& e = reader.entry;
    const unsigned date = e.dosDateTime >> 16, time = e.dosDateTime & 0xFFFF;
    printf("%10u %10u  %-8s  %04u-%02u-%02u %02u:%02u  %s%s\n", e.uncompressedSize, e.compressedSize,
           MethodColumn(e.method), 1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
           DisplayName(e.fileName).c_str(), (e.flags & 1) ? "  (encrypted)" : "");
    ++entries;
  }
  morvik::CloseZipDir(&reader);
  printf("%u entries\n", entries);
  fflush(stdout);
  // The engine's own message for a directory that ends early, as extract and test show it.
  if (entries < count) fprintf(stderr, "Error in Zip file structure!\n");
  return StatusOfWalk(entries, count, false);
}

struct RunTally {
  bool testOnly;
};

void OnEntry(void* context, const ZipDirEntry& entry, int outcome) {
  const RunTally* tally = static_cast<const RunTally*>(context);
  ClearProgressLine();
  if (outcome == morvik::kExtractOk) {
    printf("%s  %s\n", tally->testOnly ? "OK    " : "done  ", DisplayName(entry.fileName).c_str());
  } else {
    printf("FAILED  %s\n", DisplayName(entry.fileName).c_str());
  }
  // A terminal sees each line at once (line-buffered); a file or pipe gets them in large writes
  // instead of one system call per entry. Messages flush the lines before them.
}

int Extract(const std::string& archive, const std::string& destination, bool testOnly) {
  PrintMessages();
  RunTally tally{testOnly};
  morvik::ExtractAllReport report;
  report.OnEntry = OnEntry;
  report.context = &tally;
  morvik::ExtractAllWithReport(archive.c_str(), destination.c_str(), testOnly, &report);
  fflush(stdout);
  ClearProgressLine();
  if (report.archiveMissing || report.finalCode == morvik::kRunReadError || report.finalCode == morvik::kRunZip64)
    return kArchiveUnusable;
  // A stop leaves the rest of the directory unread: its count says nothing then.
  const bool stopped = report.finalCode == morvik::kRunStopped;
  if (stopped) return kSomeEntriesFailed;
  return StatusOfWalk(report.entries, report.entryCount, report.failed != 0);
}

// An absolute destination with "/" separators and no trailing "/" (the engine adds its own "\",
// so a target of 259 characters stays 259): the engine makes folders by entering each from the
// current directory, which an absolute first component survives.
bool PrepareDestination(const std::string& dir, std::string* absolute) {
  if (dir.find('\\') != std::string::npos) {
    fprintf(stderr, "morvik-unzip: a destination holding \"\\\" is not supported: %s\n", dir.c_str());
    return false;
  }
  std::string partial;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      partial = dir.substr(0, i);
      if (!partial.empty()) mkdir(partial.c_str(), 0777);
    }
  }
  char resolved[PATH_MAX];
  struct stat st;
  if (!realpath(dir.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "morvik-unzip: cannot create the folder %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  *absolute = resolved;
  // The root itself: the engine's "\" behind it makes "//", which is still the root.
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kHelp, stdout);
    return kAllGood;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  const bool valid = (argc == 3 && (command == "list" || command == "test")) || (argc == 4 && command == "extract");
  if (!valid) {
    fputs(kHelp, stderr);
    return kUsage;
  }
  std::string archive = argv[2];
  struct stat st;
  if (stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "The specified file, %s is not found or not a ZIP file!\n", archive.c_str());
    return kArchiveUnusable;
  }
  if (archive.find('\\') != std::string::npos) {
    fprintf(stderr, "morvik-unzip: an archive path holding \"\\\" is not supported: %s\n", archive.c_str());
    return kUsage;
  }
  // The engine moves the current folder while it creates the entries' folders: a relative
  // archive path would name another file after the first entry that makes one.
  char resolved[PATH_MAX];
  if (!realpath(archive.c_str(), resolved)) {
    fprintf(stderr, "morvik-unzip: cannot resolve the archive path %s: %s\n", archive.c_str(), strerror(errno));
    return kArchiveUnusable;
  }
  archive = resolved;
  std::string destination;
  if (command == "extract" && !PrepareDestination(argv[3], &destination)) return kArchiveUnusable;

  // A packaged installer: hand the engine the archive part alone, exactly as the stub's splitter
  // cuts it off (from its start up to a signature, if any).
  const morvik::unzip::ArchiveLocation where = morvik::unzip::LocateArchive(archive);
  std::string copy;
  if (where.found && (where.start > 0 || where.end < where.length)) {
    morvik::unzip::RemoveCopyOnSignals();
    copy = morvik::unzip::CopyRangeToTemporary(archive, where.start, where.end);
    if (copy.empty()) {
      fprintf(stderr, "morvik-unzip: cannot copy the archive part to a temporary file\n");
      return kArchiveUnusable;
    }
    if (where.start > 0) {
      fprintf(stderr, "morvik-unzip: the archive starts at byte %llu\n", static_cast<unsigned long long>(where.start));
    }
    if (where.end < where.length) {
      fprintf(stderr,
              "morvik-unzip: the archive ends at byte %llu, where the certificate table begins; the %llu bytes from "
              "there on are not read\n",
              static_cast<unsigned long long>(where.end), static_cast<unsigned long long>(where.length - where.end));
    }
    archive = copy;
  }
  int status;
  if (command == "list") {
    status = List(archive);
  } else {
    status = Extract(archive, destination, command == "test");
  }
  morvik::unzip::RemoveTemporaryCopy();
  return status;
}
