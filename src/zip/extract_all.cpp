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
constexpr int kStopped = -100;

bool IsExistingFile(const char* path) {
  const uint32_t a = os::GetFileAttributes(path);
  return a != os::kInvalidAttributes && (a & os::kAttrDirectory) == 0;
}

// "Extracting, N% complete" for entry i of `count`. Division first, in floating point; above
// 100 when the directory holds more entries than the end record says. A count of 0 with entries
// present shows 100 rather than dividing by zero.
Text Caption(uint16_t i, uint16_t count) {
  uint16_t percent = 100;
  if (count != 0) {
    percent = static_cast<uint16_t>(static_cast<int64_t>(static_cast<double>(i) / count * 100.0));
  }
  return Text("Extracting, ") + DecimalText(percent) + "% complete";
}

// Shows the message for an entry's result; true when the rest of the archive is unreliable.
// `name` is the entry's name in the ANSI code page; a name without one is shown as UTF-8.
bool ReportEntryResult(ExtractResult r, const ZipDirEntry& entry, const Text& name) {
  switch (r) {
    case kExtractRefused: ShowInstallerBox("DLL already in use, try later or use pkunzip!", 0); return true;
    case kExtractCrcError: ShowInstallerBox("CRC-Error!", 0); return false;
    case kExtractWriteError: ShowInstallerBox((Text("Write error! on ") + name).c_str(), 0); return false;
    case kExtractReadError: ShowInstallerBox("Read error!", 0); return true;
    case kExtractBadData: ShowInstallerBox("Error in Zip file structure!", 0); return true;
    case kExtractAborted: ShowInstallerBox("Aborted by user!", 0); return true;
    case kExtractUnsupported:
      ShowInstallerBox(entry.method > 8 ? "Unknown pack method!" : "ZIP Format not supported!", 0);
      return false;
    case kExtractEncrypted: ShowInstallerBox("File encrypted, skipped!", 0); return false;
    case kSkippedUnsafeName: ShowInstallerBox((Text("Unsafe file name, skipped: ") + name).c_str(), 0); return false;
    case kSkippedInvalidName:
      os::MessageBoxUtf8((Text("Invalid file name, skipped: ") + entry.fileName).c_str(), "Installer", 0);
      return false;
    case kSkippedNameNotInCodePage:
      os::MessageBoxUtf8(
          (Text("File name not supported by this system's code page, skipped: ") + entry.fileName).c_str(), "Installer",
          0);
      return false;
    default: return false;
  }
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
    ShowInstallerBox(
        (Text("The specified file, ") + NamePart(Text(archivePath)) + " is not found or not a ZIP file!").c_str(), 0);
    return;
  }

  ZipDirReader reader;
  uint16_t entryCount = 0;
  uint16_t i = 0;
  int r = OpenZipDir(archivePath, &reader, &entryCount);
  report->entryCount = entryCount;
  HoldArchive(archivePath);
  while (r == kZipDirEntry) {
    const ZipDirEntry& entry = reader.entry;
    ++i;
    ++report->entries;
    os::SetWindowTextNow(g_progressLabel, Caption(i, entryCount).c_str());
    // The name the file system will see: every check below runs on it.
    Text name;
    const int nameResult = AnsiEntryName(entry.fileName, entry.flags, &name);
    const Text target = dest + name;
    ExtractResult result = kExtractOk;
    if (nameResult == kNameNotValid) {
      result = kSkippedInvalidName;
    } else if (nameResult == kNameNotInCodePage) {
      result = kSkippedNameNotInCodePage;
    } else if (!IsSafeEntryName(name.c_str())) {
      // Written anywhere but below the destination, an entry could replace any file the user owns.
      result = kSkippedUnsafeName;
    } else if (!testOnly && target.size() > kMaxTargetPath) {
      result = kExtractWriteError;
    } else {
      if (!testOnly && IsExistingFile(target.c_str())) os::SetFileAttributes(target.c_str(), os::kAttrArchive);
      EntryInfo info;
      info.hasCentral = true;
      info.compressedSize = entry.compressedSize;
      info.uncompressedSize = entry.uncompressedSize;
      info.crc32 = entry.crc32;
      info.testOnly = testOnly;
      result = ExtractEntry(archivePath, target.c_str(), entry.attributes,
                            static_cast<int32_t>(entry.localHeaderOffset), nullptr, kEscapeKey, &info);
    }
    if (result == kExtractOk) {
      ++report->good;
    } else {
      ++report->failed;
    }
    if (report->OnEntry) report->OnEntry(report->context, entry, result);
    if (ReportEntryResult(result, entry, name)) {
      r = kStopped;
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
  report->finalCode = r;
  if (r == kStopped) {
    ShowInstallerBox("Unzipping aborted!", 0);
  } else if (r == kZipDirStructure) {
    ShowInstallerBox("Error in Zip file structure!", 0);
  } else if (r == kZipDirReadError) {
    ShowInstallerBox("Error reading Zipfile!", 0);
  } else if (r == kZipDirZip64) {
    ShowInstallerBox("ZIP Format not supported!", 0);
  }
}

}  // namespace morvik
