#include "zip/extract_all.h"

#include "base/text.h"
#include "os/file.h"
#include "os/path_parts.h"
#include "zip/entry_name.h"
#include "zip/extract_entry.h"
#include "zip/safe_name.h"
#include "zip/target_path_limit.h"
#include "zip/zip_dir_reader.h"

namespace morvik {

os::Window g_progressLabel = nullptr;

namespace {

constexpr int16_t kEscapeKey = 27;

// i / count * 100 in double arithmetic, each step rounded to double, on every build. The x87 unit
// that 32-bit builds compute on keeps more bits unless told otherwise (Linux leaves it at
// extended precision), and a quotient kept that way can end a step higher: 23 / 10 * 100 is
// 229.99999999999997 in double but 230 in extended, and the 32-bit stub would show another
// percentage than the 64-bit one. So its precision is set to double for the two steps.
double PercentInDouble(uint16_t i, uint16_t count) {
#if defined(__i386__) && !defined(__SSE2_MATH__)
  uint16_t saved = 0;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const uint16_t doublePrecision = static_cast<uint16_t>((saved & ~0x300u) | 0x200u);  // 53-bit significands
  __asm__ volatile("fldcw %0" : : "m"(doublePrecision) : "memory");
  // Volatile, so that the steps happen between the two control-word loads.
  volatile double dividend = i, divisor = count;
  volatile double percent = dividend / divisor * 100.0;
  __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
  return percent;
#else
  return static_cast<double>(i) / count * 100.0;
#endif
}

// Shows "Extracting, N% complete" for entry i of `count`. Division first, in floating point;
// above 100 when the directory holds more entries than the end record says. A count of 0 with
// entries present shows 100 rather than dividing by zero. Out of line: on i686 the floating-point
// temporaries want an 8-byte aligned stack slot, and inlined they would make the whole
// extraction loop realign its frame (Win32 keeps the stack 4-byte aligned).
__attribute__((noinline)) void ShowCaption(uint16_t i, uint16_t count) {
  uint16_t percent = 100;
  if (count != 0) {
    percent = static_cast<uint16_t>(static_cast<int32_t>(PercentInDouble(i, count)));
  }
  Text caption("Extracting, ");
  caption.append(DecimalText(percent)).append("% complete");
  os::SetWindowTextNow(g_progressLabel, caption.c_str());
}

// Shows `prefix` followed by `name`: in the ANSI code page, or as UTF-8 for a name the code page
// cannot hold.
void ShowNamedBox(const char* prefix, const char* name, bool utf8 = false) {
  const Text text = Text(prefix) + name;
  if (utf8) {
    os::MessageBoxUtf8(text.c_str(), "Installer", 0);
  } else {
    ShowInstallerBox(text.c_str(), 0);
  }
}

// Shows the message for an extraction result; true when the rest of the archive is unreliable.
// `name` is the entry's name in the ANSI code page.
bool ReportExtractResult(ExtractResult r, const ZipDirEntry& entry, const Text& name) {
  switch (r) {
    // The guard's message still names the library this engine once was.
    case kExtractRefused: ShowInstallerBox("DLL already in use, try later or use pkunzip!", 0); return true;
    case kExtractOk: return false;
    case kExtractCrcError: ShowInstallerBox("CRC-Error!", 0); return false;
    case kExtractWriteError: ShowNamedBox("Write error! on ", name.c_str()); return false;
    case kExtractReadError: ShowInstallerBox("Read error!", 0); return true;
    case kExtractBadData: ShowInstallerBox("Error in Zip file structure!", 0); return true;
    case kExtractAborted: ShowInstallerBox("Aborted by user!", 0); return true;
    case kExtractUnsupported:
      // Method 7 and ZIP64 entries get the format message, only methods past 8 the method one.
      ShowInstallerBox(entry.method > 8 ? "Unknown pack method!" : "ZIP Format not supported!", 0);
      return false;
    case kExtractEncrypted: ShowInstallerBox("File encrypted, skipped!", 0); return false;
  }
  return false;
}

// Shows the message for a skipped entry; the run goes on. A name the code page cannot hold is
// shown as the archive stores it (UTF-8).
void ReportSkip(SkipReason why, const ZipDirEntry& entry, const Text& name) {
  switch (why) {
    case kSkippedUnsafeName: ShowNamedBox("Unsafe file name, skipped: ", name.c_str()); return;
    case kSkippedInvalidName: ShowNamedBox("Invalid file name, skipped: ", entry.fileName, true); return;
    case kSkippedNameNotInCodePage:
      ShowNamedBox("File name not supported by this system's code page, skipped: ", entry.fileName, true);
      return;
  }
}

// True, with the reason, when the entry must not reach the extractor.
bool ShouldSkip(EntryNameResult nameResult, const Text& name, SkipReason* why) {
  if (nameResult == kNameNotValid) {
    *why = kSkippedInvalidName;
  } else if (nameResult == kNameNotInCodePage) {
    *why = kSkippedNameNotInCodePage;
  } else if (!IsSafeEntryName(name.c_str())) {
    // Written anywhere but below the destination, an entry could replace any file the user owns.
    *why = kSkippedUnsafeName;
  } else {
    return false;
  }
  return true;
}

// Extracts (or tests) one entry of the walk, counts it and shows its message; true when the rest
// of the archive is unreliable and the run stops. Out of line, so that the entry's texts die in
// one place: inlined into the walk, each of the loop's exits repeated their destructors.
__attribute__((noinline)) bool ExtractListedEntry(const char* archivePath, const Text& dest, const ZipDirEntry& entry,
                                                  bool testOnly, ExtractAllReport* report) {
  // The name the file system will see: every check below runs on it.
  Text name;
  const EntryNameResult nameResult = AnsiEntryName(entry.fileName, entry.flags, &name);
  const Text target = dest + name;
  SkipReason skip = kSkippedUnsafeName;
  const bool skipped = ShouldSkip(nameResult, name, &skip);
  ExtractResult result = kExtractOk;
  if (skipped) {
    // Counted as a failure, while the run goes on.
  } else if (!testOnly && target.size() > kMaxTargetPath) {
    result = kExtractWriteError;
  } else {
    EntryInfo info;
    info.replaceProtected = true;
    info.hasCentral = true;
    info.compressedSize = entry.compressedSize;
    info.uncompressedSize = entry.uncompressedSize;
    info.crc32 = entry.crc32;
    info.testOnly = testOnly;
    result = ExtractEntry(archivePath, target.c_str(), entry.attributes, static_cast<int32_t>(entry.localHeaderOffset),
                          nullptr, kEscapeKey, &info);
    // A file at the target loses its read-only, hidden and system attributes whether or not the
    // entry then replaces it. The output is created without looking first (replaceProtected
    // clears them only when the creation is refused), and every failure after the creation
    // deletes the output: a file still standing after a failure is the old one, untouched.
    if (result != kExtractOk && !testOnly && IsExistingFile(target.c_str())) {
      os::SetFileAttributes(target.c_str(), os::kAttrArchive);
    }
  }
  if (!skipped && result == kExtractOk) {
    ++report->good;
  } else {
    ++report->failed;
  }
  if (report->OnEntry) report->OnEntry(report->context, entry, skipped ? int{skip} : int{result});
  if (skipped) {
    ReportSkip(skip, entry, name);
    return false;
  }
  return ReportExtractResult(result, entry, name);
}

// The run's end from the walk's last result: every result but an entry ends a walk.
RunEnd RunEndOf(ZipDirResult r) {
  switch (r) {
    case kZipDirReadError: return kRunReadError;
    case kZipDirStructure: return kRunStructureError;
    case kZipDirZip64: return kRunZip64;
    case kZipDirEntry:
    case kZipDirEnd: break;
  }
  return kRunComplete;
}

}  // namespace

int ShowInstallerBox(const char* text, uint32_t type) { return os::MessageBox(text, "Installer", type); }

void ExtractAll(const char* archivePath, const char* destFolder) {
  ExtractAllReport report;
  ExtractAllWithReport(archivePath, destFolder, false, &report);
}

void ExtractAllWithReport(const char* archivePath, const char* destFolder, bool testOnly, ExtractAllReport* report) {
  void (*onEntry)(void*, const ZipDirEntry&, int) = report->OnEntry;
  void* context = report->context;
  *report = ExtractAllReport();
  report->OnEntry = onEntry;
  report->context = context;
  Text dest(destFolder);
  if (!dest.empty() && dest.back() != '\\') dest += '\\';
  if (!IsExistingFile(archivePath)) {
    report->archiveMissing = true;
    Text message("The specified file, ");
    message.append(NamePart(Text(archivePath))).append(" is not found or not a ZIP file!");
    ShowInstallerBox(message.c_str(), 0);
    return;
  }

  ZipDirReader reader;
  uint16_t entryCount = 0;
  uint16_t i = 0;
  ZipDirResult r = OpenZipDir(archivePath, &reader, &entryCount);
  report->entryCount = entryCount;
  HoldArchive(archivePath);
  bool stopped = false;
  while (r == kZipDirEntry) {
    ++i;
    ++report->entries;
    ShowCaption(i, entryCount);
    if (ExtractListedEntry(archivePath, dest, reader.entry, testOnly, report)) {
      stopped = true;
      break;
    }
    r = NextZipEntry(&reader);
  }
  CloseZipDir(&reader);
  ReleaseHeldArchive();
  // The walk also ends quietly on anything that is not a central header. When that happens before
  // the entries the end record announces (a directory not where the record says, a damaged or cut
  // directory), saying nothing would report a failed extraction as a finished one.
  if (r == kZipDirEnd && i < entryCount) r = kZipDirStructure;
  const RunEnd end = stopped ? kRunStopped : RunEndOf(r);
  report->finalCode = end;
  switch (end) {
    case kRunStopped: ShowInstallerBox("Unzipping aborted!", 0); break;
    case kRunStructureError: ShowInstallerBox("Error in Zip file structure!", 0); break;
    case kRunReadError: ShowInstallerBox("Error reading Zipfile!", 0); break;
    case kRunZip64: ShowInstallerBox("ZIP Format not supported!", 0); break;
    case kRunNoArchive:
    case kRunComplete: break;
  }
}

}  // namespace morvik
