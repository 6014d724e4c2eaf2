/*
 * Judges whether the stub could install an archive, gathering objections in a list rather than
 * stopping at the first bad entry. CheckArchive looks at the end record and then walks the central
 * directory; each entry passes through size, method and name checks and is test-decoded only if
 * none of them added a problem. Checks that need the whole set follow: layout, UTF-8 names, entry
 * counts and the setup program. The extractor leaves part of its outcome in the global g_extract,
 * so TestDecode reads that right after its call.
 */
#include "archive_check.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/text.h"
#include "code_pages.h"
#include "entry_layout_check.h"
#include "os/file.h"
#include "stream/extract_state.h"
#include "stream/little_endian.h"
#include "zip/entry_name.h"
#include "zip/extract_entry.h"
#include "zip/method_name.h"
#include "zip/safe_name.h"
#include "zip/zip_dir_reader.h"

namespace morvik::pack {

namespace {

// In a 32-bit size or offset field of a ZIP record, this value says that the real number is in a
// ZIP64 record.
constexpr uint32_t kAllOnes32 = 0xFFFFFFFFu;

std::string Upper(const std::string& s) { return UpperAscii(Text(s.c_str())).c_str(); }

bool IsPlainAscii(const std::string& s) {
  // Where char is signed, bytes from 128 up are negative and would pass the comparison without the
  // cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// What the raw end record says, for the things the directory reader does not look at.
struct EndRecordFacts {
  bool found = false;
  bool multiDisk = false;
  uint64_t trailingBytes = 0;
};

// Takes the end record the stub takes, with the engine's own search.
EndRecordFacts ReadEndRecordFacts(const std::string& path, uint64_t length) {
  EndRecordFacts facts;
  uint32_t error = 0;
  const os::FileHandle file = os::OpenFile(path.c_str(), os::OpenMode::ReadShared, &error);
  if (file == os::kNoFile) return facts;
  uint8_t e[kEndRecordSize];
  uint64_t recordPos = 0;
  facts.found = FindEndRecord(file, length, e, &recordPos) == kZipDirEntry;
  os::CloseFile(file);
  if (!facts.found) return facts;
  // Offset 4 holds this disk's number, 6 the disk where the directory starts, 8 the entries on
  // this disk and 10 the entries in all. A single-disk archive has two zeros and two equal counts.
  facts.multiDisk = Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10);
  // Offset 20 holds the comment's length. A 22-byte record at 1000 with a 10-byte comment ends at
  // 1032, so a file of 1100 bytes has 68 trailing bytes.
  const uint64_t end = recordPos + kEndRecordSize + Get16(e + 20);
  // A comment length that points past the end of the file counts as no trailing bytes; the plain
  // subtraction would wrap to a huge number.
  facts.trailingBytes = end < length ? length - end : 0;
  return facts;
}

// Characters Windows does not allow in file names (":" is the safe-name rule's business).
bool HasCharacterWindowsRefuses(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
  }
  return false;
}

// Splits at each backslash and keeps empty parts: "a\b\" gives "a", "b" and "". CheckEntryName
// relies on this to tell a trailing separator from a doubled one.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('\\', begin);
    parts.push_back(name.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return parts;
}

// The stub's own rule (it skips such entries): opening one opens a device.
bool IsDeviceName(const std::string& component) {
  return morvik::IsDeviceName(component.data(), component.data() + component.size());
}

// Length of the destination folder as the direct-extract mode will have it.
size_t ExpandedInstallDirLength(const std::string& installDir) {
  if (Upper(installDir).rfind("<WINDIR>", 0) == 0) {
    // Drops the eight characters of "<WINDIR>" and counts a separator if none follows, so
    // "<WINDIR>\App" and "<WINDIR>App" both come to 32 + 4 = 36.
    std::string rest = installDir.substr(8);
    if (!rest.empty() && rest[0] != '\\') rest = "\\" + rest;
    return kWinDirBudget + rest.size();
  }
  return installDir.size();
}

// The texts finish a sentence that TestDecode starts with the entry's name.
const char* TestFailureReason(ExtractResult result) {
  switch (result) {
    case kExtractCrcError: return "its data does not match its CRC-32";
    case kExtractReadError: return "its data runs past the end of the archive";
    case kExtractBadData: return "its local header is missing or its compressed data is damaged";
    case kExtractUnsupported: return "the stub cannot decode its method";
    case kExtractEncrypted: return "it is encrypted";
    default: return "the stub's extractor fails on it";
  }
}

// `e.name` here is the name as the stub creates it.
void CheckEntryName(const CheckedEntry& e, const ArchiveCheckInput& in, ArchiveCheckResult* out) {
  const std::string quoted = "entry \"" + e.shown + "\": ";
  if (!IsSafeEntryName(e.name.c_str())) {
    // The name is already refused here; the search for a device name only finds a more exact
    // reason. Either way the entry gets one problem and the later name checks are skipped.
    for (const std::string& part : Components(e.name)) {
      if (IsDeviceName(part)) {
        out->problems.push_back(quoted + "\"" + part + "\" names a Windows device");
        return;
      }
    }
    out->problems.push_back(quoted + "unsafe name (absolute, a drive or \":\", or \".\"/\"..\" components)");
    return;
  }
  if (HasCharacterWindowsRefuses(e.name)) {
    out->problems.push_back(quoted + "the name holds a character Windows does not allow in file names");
  }
  const std::vector<std::string> parts = Components(e.name);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) {
      // Only a directory entry's trailing separator leaves an empty last part.
      if (i + 1 != parts.size() || !e.directory) {
        out->problems.push_back(quoted + "empty folder name (doubled separator)");
      }
      continue;
    }
    if (IsDeviceName(part)) out->problems.push_back(quoted + "\"" + part + "\" names a Windows device");
    // The part is not empty here, because the branch above has moved on to the next one, so back()
    // is valid.
    if (part.back() == '.' || part.back() == ' ') {
      out->warnings.push_back(quoted + "Windows drops the dots and blanks at the end of \"" + part + "\"");
    }
  }
  // A chosen code page settles how unflagged bytes are read, and the UTF-8 flag settles it for the
  // others, so the warning is for names that have neither.
  if (!IsPlainAscii(e.name) && (e.flags & kFlagUtf8Name) == 0 && in.codePage == 0) {
    out->warnings.push_back(quoted +
                            "not plain ASCII and not marked as UTF-8; the stub creates it with the name's bytes "
                            "read in the system's ANSI code page (--codepage N says which one is meant)");
  }
  // The work folder is the installer's name without its last four characters. "Setup.exe" leaves
  // 5, so a 200-character entry name makes 64 + 5 + 1 + 200 = 270, over the limit of 259.
  const size_t base = in.installerName.size() > 4 ? in.installerName.size() - 4 : 0;
  const size_t installRunPath = kTempDirBudget + base + 1 + e.name.size();
  if (installRunPath > kMaxTargetPath) {
    out->problems.push_back(quoted + "too long for the stub: TEMP (counted as " + std::to_string(kTempDirBudget) +
                            " characters) + \"" + in.installerName.substr(0, base) + "\\\" + the name makes " +
                            std::to_string(installRunPath) + " characters; the stub's limit is " +
                            std::to_string(kMaxTargetPath));
  } else if (!in.installDir.empty()) {
    // Looked at only when the path under TEMP fits, so an entry gets at most one problem about its
    // length.
    const size_t directPath = ExpandedInstallDirLength(in.installDir) + e.name.size();
    if (directPath > kMaxTargetPath) {
      out->problems.push_back(quoted + "too long for the destination folder: it makes " + std::to_string(directPath) +
                              " characters; the stub's limit is " + std::to_string(kMaxTargetPath));
    }
  }
}

// Puts `last` before the final number and commas before the others: 932, 936 and 950 with " or "
// give "932, 936 or 950". A single page gets no separator.
std::string JoinPages(const std::vector<unsigned>& pages, const char* last) {
  std::string text;
  for (size_t i = 0; i < pages.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == pages.size() ? last : ", ") + std::to_string(pages[i]);
  }
  return text;
}

// Says which common code pages hold the names stored as UTF-8, one warning per group of names
// that the same code pages hold (a folder of Japanese names makes one warning, not hundreds).
void WarnAboutUtf8Names(const std::vector<CheckedEntry>& entries, ArchiveCheckResult* out) {
  // The key is the list of pages that hold a name. Each list is filled in the order of
  // CommonCodePages, so names held by the same pages get equal keys and share a warning.
  std::map<std::vector<unsigned>, std::vector<std::string>> namesByHolders;
  for (const CheckedEntry& e : entries) {
    // Names the stub would refuse as UTF-8 already have a problem of their own, and plain ASCII
    // names need no conversion.
    if ((e.flags & kFlagUtf8Name) == 0 || e.nameResult != kNameReady || IsPlainAscii(e.name)) continue;
    std::vector<unsigned> holders;
    for (unsigned page : CommonCodePages()) {
      std::string created;
      // Converting is not enough: the converted bytes must also pass the safe-name rule before the
      // page counts as one that holds the name.
      if (NameOnCodePage(e.name, e.flags, page, &created) == kNameReady && IsSafeEntryName(created.c_str())) {
        holders.push_back(page);
      }
    }
    namesByHolders[holders].push_back(e.name);
  }
  constexpr size_t kNamesShown = 3;
  for (const auto& [holders, names] : namesByHolders) {
    // One name reads as: entry "a" is. Five names read as: 5 names ("a", "b", "c", ...) are. The
    // bracket opened here is closed after the loop.
    std::string text = names.size() == 1 ? "entry \"" + names[0] + "\" is"
                                         : std::to_string(names.size()) + " names (\"" + names[0] + "\"";
    for (size_t i = 1; i < names.size() && i < kNamesShown; ++i) text += ", \"" + names[i] + "\"";
    if (names.size() > kNamesShown) text += ", ...";
    if (names.size() > 1) text += ") are";
    const char* them = names.size() == 1 ? "it" : "them";
    text += std::string(" not plain ASCII and stored as UTF-8: ");
    std::vector<unsigned> others;
    for (unsigned page : CommonCodePages()) {
      if (std::find(holders.begin(), holders.end(), page) == holders.end()) others.push_back(page);
    }
    // With no holder, `others` contains all the common code pages, so the message can list it as
    // the pages that were tried.
    if (holders.empty()) {
      text += std::string("no common code page (") + JoinPages(others, ", ") + ") holds " + them +
              "; the stub creates " + them + " only on a Windows set to UTF-8 and skips " + them +
              " elsewhere with a message";
    } else {
      text += "the stub creates " + std::string(them) + " on Windows with the ANSI code page " +
              JoinPages(holders, " or ") +
              (others.empty() ? std::string()
                              : "; on " + JoinPages(others, " or ") + " it skips " + them + " with a message");
    }
    out->warnings.push_back(text + " (--codepage N stores names for one code page)");
  }
}

// ZIP64 can hide in a local header while the central directory looks classic: all-ones sizes
// with the real ones in a ZIP64 extra field (0x0001). The stub reads neither.
bool LocalHeaderUsesZip64(int fd, uint32_t localHeaderOffset) {
  // The fixed part of a local header is 30 bytes. Used here are the sizes at 18 and 22, the name's
  // length at 26 and the extra field's length at 28.
  uint8_t h[30];
  if (fd < 0 || pread(fd, h, sizeof h, static_cast<off_t>(localHeaderOffset)) != static_cast<ssize_t>(sizeof h) ||
      !HasSignature(h, 0x03, 0x04)) {
    return false;  // the test decode reports a missing header
  }
  if (Get32(h + 18) == kAllOnes32 || Get32(h + 22) == kAllOnes32) return true;
  const uint16_t extraLength = Get16(h + 28);
  std::vector<uint8_t> extra(extraLength);
  // The extra field lies behind the fixed part and the name: a header at 100 with a 9-character
  // name has it at 139.
  const off_t extraAt = static_cast<off_t>(localHeaderOffset) + 30 + Get16(h + 26);
  if (extraLength == 0 || pread(fd, extra.data(), extraLength, extraAt) != static_cast<ssize_t>(extraLength)) {
    return false;
  }
  // Each extra record is a 2-byte id, a 2-byte data length and the data, so one with 8 bytes of
  // data moves i by 12. The condition keeps both reads inside the buffer, and a length of zero
  // still advances by 4.
  for (size_t i = 0; i + 4 <= extra.size(); i += 4u + Get16(&extra[i + 2])) {
    if (Get16(&extra[i]) == 0x0001) return true;
  }
  return false;
}

// The stub's own extractor decodes the entry and compares its CRC, writing nothing.
void TestDecode(const std::string& zipPath, const CheckedEntry& e, uint32_t localHeaderOffset,
                ArchiveCheckResult* out) {
  // ExtractEntry takes the offset as int32_t, and 0x7FFFFFFF is the largest that fits; the cast
  // below would make a larger one negative.
  if (localHeaderOffset > 0x7FFFFFFFu) {
    out->problems.push_back("entry \"" + e.name + "\": its offset lies beyond 2 GiB, which the stub cannot seek to");
    return;
  }
  // The expected sizes and CRC come from the central directory, and testOnly asks for a decode
  // without output files.
  EntryInfo info;
  info.hasCentral = true;
  info.compressedSize = e.compressedSize;
  info.uncompressedSize = e.uncompressedSize;
  info.crc32 = e.crc;
  info.testOnly = true;
  const ExtractResult r = ExtractEntry(zipPath.c_str(), e.name.c_str(), e.attributes,
                                       static_cast<int32_t>(localHeaderOffset), nullptr, 0, &info);
  const std::string quoted = "entry \"" + e.name + "\": ";
  // Tested before the result code, because too much output is a more exact reason than the failure
  // text that the code would select.
  if (g_extract.outputOverrun) {
    out->problems.push_back(quoted + "its data decodes to more than its declared size of " +
                            std::to_string(e.uncompressedSize) + " bytes");
  } else if (r != kExtractOk) {
    out->problems.push_back(quoted + TestFailureReason(r));
  } else if (!e.directory && g_extract.bytesWritten != e.uncompressedSize) {
    // The extractor reported success, so only the byte count shows this mismatch. Directory
    // entries are exempt from the comparison.
    out->problems.push_back(quoted + "its data decodes to " + std::to_string(g_extract.bytesWritten) +
                            " bytes, the central directory declares " + std::to_string(e.uncompressedSize));
  }
}

}  // namespace

std::string MethodLabel(uint16_t method) {
  const char* name = MethodName(method);
  if (name == nullptr) return "method " + std::to_string(method);
  // The four Reduce variants differ in their reduction factor.
  if (method >= 2 && method <= 5) return name + std::to_string(method - 1);
  return name;
}

// Returns early when the file cannot be examined or its directory cannot be opened. Other
// findings, such as a size above 2 GiB, are noted and the walk goes on, so one run reports as much
// as it can.
ArchiveCheckResult CheckArchive(const ArchiveCheckInput& in) {
  ArchiveCheckResult out;
  struct stat st;
  if (stat(in.zipPath.c_str(), &st) != 0) {
    out.problems.push_back("cannot open the archive " + in.zipPath + ": " + strerror(errno));
    return out;
  }
  out.archiveSize = static_cast<uint64_t>(st.st_size);
  if (out.archiveSize > 0x7FFFFFFFull) {
    out.problems.push_back("the archive is larger than 2 GiB; the stub reads offsets as signed 32-bit numbers");
  }

  const EndRecordFacts facts = ReadEndRecordFacts(in.zipPath, out.archiveSize);
  if (facts.multiDisk) out.problems.push_back("the archive spans several disks; the stub reads single-disk archives");
  out.trailingBytes = facts.trailingBytes;

  ZipDirReader reader;
  uint16_t announced = 0;
  // Opening also delivers the first entry: the result kZipDirEntry means reader.entry is filled,
  // which is why the loop below asks for the next entry only at its end.
  int r = OpenZipDir(in.zipPath.c_str(), &reader, &announced);
  out.announcedEntries = announced;
  if (r == kZipDirReadError) {
    out.problems.push_back("the stub finds no ZIP end record in " + in.zipPath + " (not a ZIP archive?)");
    return out;
  }
  if (r == kZipDirStructure) {
    out.problems.push_back("the archive's end record leaves no room for a directory");
    return out;
  }
  if (r == kZipDirZip64) {
    out.problems.push_back("the archive uses ZIP64 records, which the stub does not read");
    return out;
  }

  // For the raw looks at local headers; closed when the walk is done.
  struct RawFile {
    // Negative when opening failed; LocalHeaderUsesZip64 then answers false and the destructor
    // closes nothing.
    int fd;
    ~RawFile() {
      if (fd >= 0) close(fd);
    }
  } raw{open(in.zipPath.c_str(), O_RDONLY | O_CLOEXEC)};
  const int rawFd = raw.fd;
  std::map<std::string, std::string> seen;  // upper-cased name -> first spelling
  bool setupFound = false;
  // Brought to the form of the entry keys, with backslashes and upper case, so that
  // "bin/setup.exe" finds an entry stored as "Bin\Setup.exe".
  const std::string setupKey = [&] {
    std::string s = in.setupProgram;
    std::replace(s.begin(), s.end(), '/', '\\');
    return Upper(s);
  }();
  while (r == kZipDirEntry) {
    // A reference into the reader, whose entry is replaced on the next step; what must outlast the
    // step is copied into e.
    const ZipDirEntry& z = reader.entry;
    CheckedEntry e;
    e.name = z.fileName;
    e.method = z.method;
    e.flags = z.flags;
    e.attributes = z.attributes;
    e.compressedSize = z.compressedSize;
    e.uncompressedSize = z.uncompressedSize;
    e.dosDateTime = z.dosDateTime;
    e.crc = z.crc32;
    // Either a trailing separator or the DOS directory attribute, 0x10, makes an entry a
    // directory.
    e.directory = !e.name.empty() && (e.name.back() == '\\' || (z.attributes & 0x10) != 0);
    e.localHeaderOffset = z.localHeaderOffset;
    const uint32_t localHeaderOffset = z.localHeaderOffset;
    // The name as the stub creates it: a flagged name converted from UTF-8 (into the chosen code
    // page; without one the UTF-8 form stands for all, as on a Windows set to UTF-8).
    e.shown = e.name;
    // Three forms of the name are kept apart: e.name holds the stored bytes, `created` the bytes
    // after any conversion to the chosen code page, and e.shown the text for messages.
    std::string created = e.name;
    if (e.flags & kFlagUtf8Name) {
      e.nameResult = IsAcceptedUtf8Name(e.name.data(), e.name.size()) ? kNameReady : kNameNotValid;
      if (e.nameResult == kNameReady && in.codePage != 0) {
        e.nameResult = NameOnCodePage(e.name, e.flags, in.codePage, &created);
        if (e.nameResult == kNameReady) e.shown = CodePageToUtf8(created, in.codePage);
      }
    } else if (in.codePage != 0) {
      e.shown = CodePageToUtf8(e.name, in.codePage);
    }
    const std::string quoted = "entry \"" + e.shown + "\": ";
    out.entries.push_back(e);

    // Lets the end of the step see whether this entry gained a problem. Without it an encrypted
    // entry, for example, would be reported here and again by the test decode.
    const size_t problemsBefore = out.problems.size();
    if (e.name.empty()) out.problems.push_back("an entry has an empty name");
    // All-ones values come first because they also exceed the size limit below and would otherwise
    // be reported as 2 GiB or larger.
    if (e.compressedSize == kAllOnes32 || e.uncompressedSize == kAllOnes32 || localHeaderOffset == kAllOnes32) {
      out.problems.push_back(quoted + "its sizes or offset are in a ZIP64 record, which the stub does not read");
    } else if (e.uncompressedSize >= static_cast<uint32_t>(kDeferredSizeMarker) ||
               e.compressedSize >= static_cast<uint32_t>(kDeferredSizeMarker)) {
      out.problems.push_back(quoted + "2 GiB or larger; the stub counts sizes in signed 32-bit numbers");
    }
    if (LocalHeaderUsesZip64(rawFd, localHeaderOffset)) {
      out.problems.push_back(quoted +
                             "its local header keeps the sizes in a ZIP64 record, which the stub does not read");
    }
    if (e.flags & kFlagEncrypted) {
      out.problems.push_back(quoted + "encrypted; the stub skips encrypted entries");
    } else if (!IsSupportedMethod(e.method)) {
      out.problems.push_back(quoted + MethodLabel(e.method) + " is not one the stub can extract (0-6 and 8)");
    }
    if (e.nameResult == kNameNotValid) {
      out.problems.push_back(quoted +
                             "marked as UTF-8 but not valid UTF-8, or holding C1 control or private-use "
                             "characters; the stub skips it");
    } else if (e.nameResult == kNameNotInCodePage) {
      out.problems.push_back(quoted + "code page " + std::to_string(in.codePage) +
                             " has no form for this name; the stub on such a system skips it");
    } else if (!e.name.empty()) {
      // The name rules apply to the converted bytes, so they are checked on a copy; the listed
      // entry and the duplicate search keep the stored name.
      CheckedEntry asCreated = e;
      asCreated.name = created;
      CheckEntryName(asCreated, in, &out);
    }

    const std::string key = Upper(e.name);
    // emplace leaves an existing key alone, so a third spelling is still compared with the first
    // one, not with the second.
    const auto [it, fresh] = seen.emplace(key, e.name);
    if (!fresh) {
      out.warnings.push_back(quoted + "same name as \"" + it->second +
                             "\" for Windows (letter case does not count); the later one wins");
    }
    // A directory with the setup program's name does not count, since the stub needs a file to
    // start.
    if (!e.directory && key == setupKey) setupFound = true;
    // Directory entries too: the stub reads their local headers (method, encryption) as well.
    if (out.problems.size() == problemsBefore) TestDecode(in.zipPath, e, localHeaderOffset, &out);
    r = NextZipEntry(&reader);
  }
  CloseZipDir(&reader);
  // The layout check takes all entries together, so it has to wait until the walk has collected
  // them.
  for (std::string& p : CheckEntryLayout(in.zipPath, out.entries)) out.problems.push_back(std::move(p));
  // With a chosen code page, names that do not fit it were already reported one by one in the
  // walk.
  if (in.codePage == 0) WarnAboutUtf8Names(out.entries, &out);

  const size_t walked = out.entries.size();
  if (walked == 0) out.problems.push_back("the archive holds no entries");
  if (walked != announced) {
    // Too few entries is a problem because files would be missing: 3 walked of 5 announced leaves
    // 2 out. Too many only disturbs the progress display, so it is a warning.
    if (walked < announced) {
      out.problems.push_back("the directory ends after " + std::to_string(walked) + " of the " +
                             std::to_string(announced) +
                             " entries its end record announces; the stub would leave the rest out");
    } else {
      out.warnings.push_back("the directory holds " + std::to_string(walked) + " entries but the end record says " +
                             std::to_string(announced) + "; the stub's progress will read wrong");
    }
  }
  if (!in.setupProgram.empty() && !setupFound) {
    out.problems.push_back("the setup program \"" + in.setupProgram +
                           "\" is not a file in the archive; the stub would have nothing to start");
  }
  return out;
}

}  // namespace morvik::pack
