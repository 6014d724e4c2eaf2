/*
 * Reads an installer back without running it: finds the stub's three fields, works out where the
 * archive lies, checks it and prints what was found. The fields are recognised by their shape, not
 * by a stored position. The payload offset is sought first, because the archive start it gives
 * bounds the search for the two text fields. The archive's bytes are then copied to a temporary
 * file and checked there, while the stub and the bytes behind the archive are examined separately.
 * Problems decide the exit code; warnings are just printed.
 */
#include "installer_listing.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "../visible_text.h"
#include "archive_check.h"
#include "atomic_output.h"
#include "base/text.h"
#include "driver/payload_bounds.h"
#include "driver/payload_splitter.h"
#include "driver/stub_fields.h"
#include "pack_error.h"
#include "stream/little_endian.h"
#include "stub_fields_patch.h"
#include "stub_image_check.h"
#include "zip/entry_name.h"

namespace morvik::pack {

namespace {

// Bytes from 128 up count as text, so accented or double-byte characters do not break a run.
bool IsTextByte(uint8_t c) { return c >= 32 && c != 127; }
bool IsOffsetByte(uint8_t c) { return c == ' ' || (c >= '0' && c <= '9'); }

// Subtracts the smaller from the larger, since a size_t difference below zero would wrap to a huge
// distance.
size_t Distance(size_t a, size_t b) { return a > b ? a - b : b - a; }

// Gives npos when the contents are missing and also when they occur more than once, so a position
// returned here is the sole match. A head shorter than `length` gives npos as well.
size_t FindOnce(const std::vector<uint8_t>& head, const char* contents, size_t length) {
  size_t found = std::string::npos;
  for (size_t i = 0; i + length <= head.size(); ++i) {
    if (memcmp(head.data() + i, contents, length) != 0) continue;
    if (found != std::string::npos) return std::string::npos;
    found = i;
  }
  return found;
}

std::string Raw(const std::vector<uint8_t>& head, size_t at, size_t length) {
  return std::string(reinterpret_cast<const char*>(head.data()) + at, length);
}

// Six characters: blanks, then at least one digit, then nothing but digits.
bool ParseOffsetField(const uint8_t* p, uint64_t* value) {
  size_t i = 0;
  while (i < kPayloadOffsetFieldLength && p[i] == ' ') ++i;
  // Six blanks hold no number. By the same rules "  4097" gives 4097, while "40 97 " fails at the
  // blank after the first digits.
  if (i == kPayloadOffsetFieldLength) return false;
  uint64_t v = 0;
  for (; i < kPayloadOffsetFieldLength; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The upper half is the date (7 bits of years since 1980, 4 of month, 5 of day), the lower half
// the time (5 bits of hour, 6 of minute, 5 of two-second steps). A time of 0x73CA gives 14:30:20.
// Values are not range-checked: 0 prints as 1980-00-00 00:00:00.
std::string DosDateTimeText(uint32_t dos) {
  const uint32_t date = dos >> 16, time = dos & 0xFFFF;
  std::ostringstream s;
  s << std::setfill('0') << std::setw(4) << 1980 + (date >> 9) << '-' << std::setw(2) << ((date >> 5) & 15) << '-'
    << std::setw(2) << (date & 31) << ' ' << std::setw(2) << (time >> 11) << ':' << std::setw(2) << ((time >> 5) & 63)
    << ':' << std::setw(2) << 2 * (time & 31);
  return s.str();
}

// Each attribute has a fixed column, with a dash when it is not set: 0x21 gives "-AR--".
std::string AttributeText(uint16_t a) {
  std::string s;
  s += (a & 0x10) ? 'D' : '-';
  s += (a & 0x20) ? 'A' : '-';
  s += (a & 0x01) ? 'R' : '-';
  s += (a & 0x02) ? 'H' : '-';
  s += (a & 0x04) ? 'S' : '-';
  return s;
}

// Copies bytes [from, to) of `path` into `fd`: the archive exactly as the stub splits it off.
void CopyRange(const std::string& path, uint64_t from, uint64_t to, int fd) {
  // The input is opened and closed here, also before a failure is raised; `fd` stays open and
  // belongs to the caller.
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) FileFailure("cannot open " + path + ": " + strerror(errno));
  std::vector<uint8_t> buffer(1 << 16);
  for (uint64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    const ssize_t n = pread(in, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(in);
      FileFailure("cannot read " + path + ": " + strerror(errno));
    }
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
    // write may take fewer bytes than asked, so the rest of the piece goes out in further rounds.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        close(in);
        FileFailure(std::string("cannot write a temporary copy of the archive: ") + strerror(errno));
      }
      done += w;
    }
  }
  close(in);
}

// A short read counts as a failure, so the range must lie within the file. A length of 0 gives an
// empty vector, provided the file opens.
std::vector<uint8_t> ReadRange(const std::string& path, uint64_t from, uint64_t length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok =
      fd >= 0 && pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  if (!ok) FileFailure("cannot read " + path);
  return bytes;
}

// The length of the DER value at `p` (tag, length and contents), or 0 when it is no SEQUENCE
// that fits in `n` bytes. A PKCS#7 signature is one such SEQUENCE.
uint64_t DerSequenceLength(const uint8_t* p, uint64_t n) {
  if (n < 2 || p[0] != 0x30) return 0;
  uint64_t header = 2, length = p[1];
  // With the top bit set, the low 7 bits say how many length bytes follow, high byte first. 30 82
  // 05 DC has two of them, making 0x05DC = 1500 bytes of contents behind a 4-byte header, 1504 in
  // all. A count of 0 (DER has no indefinite length) or above 4 is refused.
  if (p[1] & 0x80) {
    const unsigned octets = p[1] & 0x7F;
    if (octets == 0 || octets > 4 || n < 2 + octets) return 0;
    length = 0;
    for (unsigned i = 0; i < octets; ++i) length = length << 8 | p[2 + i];
    header += octets;
  }
  return header + length <= n ? header + length : 0;
}

// What a certificate table holds besides signatures: it should be WIN_CERTIFICATE records, each
// a DER signature padded with fewer than 8 zero bytes, filling the table exactly. Anything else
// (a grown record, bytes after the records) is not covered by the signature.
std::vector<std::string> CertificateTableWarnings(const std::vector<uint8_t>& table, uint64_t tableOffset) {
  // Walks the table record by record. Positions are kept relative to the table, and `at` adds the
  // table's own offset so that messages name bytes of the installer.
  std::vector<std::string> warnings;
  const auto at = [&](uint64_t pos) { return "at byte " + std::to_string(tableOffset + pos); };
  uint64_t pos = 0;
  while (pos < table.size()) {
    const uint64_t left = table.size() - pos;
    const uint32_t length = left >= 8 ? Get32(&table[pos]) : 0;
    // A record's length includes its own 8-byte header. With a wrong length there is no telling
    // where the next record starts, so the walk ends here, while a record with a bad signature
    // blob below is reported and passed over.
    if (length < 8 || length > left) {
      warnings.push_back("the certificate table holds " + std::to_string(left) + " bytes " + at(pos) +
                         " that are no certificate record; the signature does not cover them");
      break;
    }
    const uint64_t blob = DerSequenceLength(&table[pos + 8], length - 8);
    if (blob == 0) {
      warnings.push_back("the certificate record " + at(pos) + " holds no DER-encoded signature");
    } else {
      // Cannot wrap: the blob's length was checked against the same length - 8 bytes.
      const uint64_t extra = length - 8 - blob;
      bool zeros = true;
      for (uint64_t i = pos + 8 + blob; i < pos + length; ++i) zeros = zeros && table[i] == 0;
      if (extra >= 8 || !zeros) {
        warnings.push_back("the certificate record " + at(pos) + " holds " + std::to_string(extra) +
                           " bytes behind its signature; the signature does not cover them (the stub never reads "
                           "them)");
      }
    }
    // Records start on 8-byte boundaries, so a length of 1001 moves on by 1008. Since lengths
    // below 8 ended the walk above, each round makes progress.
    pos += (static_cast<uint64_t>(length) + 7) / 8 * 8;
  }
  return warnings;
}

}  // namespace

// `head` is the start of the file and must reach past the fields. `startsRecord` tells whether a
// ZIP record begins at an offset in the whole file, which may lie beyond `head`. Refuses when the
// fields cannot be identified.
InstallerFields FindInstallerFields(const std::vector<uint8_t>& head, uint64_t fileSize,
                                    const std::function<bool(uint64_t)>& startsRecord) {
  InstallerFields f;
  // Not packaged: the contents as built are still there.
  const size_t asBuiltOffset = FindOnce(head, MORVIK_PAYLOAD_OFFSET_AS_BUILT, kPayloadOffsetFieldLength);
  const size_t asBuiltDir = FindOnce(head, MORVIK_INSTALL_DIR_AS_BUILT, kInstallDirFieldLength);
  const size_t asBuiltSetup = FindOnce(head, MORVIK_SETUP_COMMAND_AS_BUILT, kSetupCommandFieldLength);
  // All three must be present, each exactly once. If even one has been filled in, the search below
  // runs instead.
  if (asBuiltOffset != std::string::npos && asBuiltDir != std::string::npos && asBuiltSetup != std::string::npos) {
    f.payloadOffsetAt = asBuiltOffset;
    f.installDirAt = asBuiltDir;
    f.setupCommandAt = asBuiltSetup;
    f.payloadOffset = MORVIK_PAYLOAD_OFFSET_AS_BUILT;
    f.installDir = MORVIK_INSTALL_DIR_AS_BUILT;
    f.setupCommand = MORVIK_SETUP_COMMAND_AS_BUILT;
    return f;
  }

  // The offset field: six characters and the terminating zero, pointing behind itself at a ZIP
  // record.
  std::vector<std::pair<size_t, uint64_t>> offsets;
  const size_t n = head.size();
  for (size_t p = 0; p + kPayloadOffsetFieldLength < n; ++p) {
    // A blank or digit in front means these six characters are the tail of a longer run, not a
    // field of their own.
    if (head[p + kPayloadOffsetFieldLength] != 0 || (p > 0 && IsOffsetByte(head[p - 1]))) continue;
    uint64_t value = 0;
    if (!ParseOffsetField(&head[p], &value) || value == 0) continue;
    // The field counts bytes from 1: "  4097" puts the archive at byte 4096. A value of 0 names no
    // byte and was passed over, which also keeps this subtraction from wrapping.
    const uint64_t start = value - 1;
    // The archive has to begin behind the field's terminating zero and inside the file; this
    // discards chance digits before the file is read for them.
    if (start < p + kPayloadOffsetFieldLength + 1 || start >= fileSize) continue;
    if (startsRecord(start)) offsets.emplace_back(p, start);
  }
  if (offsets.empty()) {
    Refuse("no payload offset field pointing at an appended archive: not an installer made by morvik-pack");
  }
  if (offsets.size() > 1) {
    Refuse("several places look like the payload offset field (at bytes " + std::to_string(offsets[0].first) + " and " +
           std::to_string(offsets[1].first) + "); cannot tell which one the stub reads");
  }
  f.packaged = true;
  f.payloadOffsetAt = offsets[0].first;
  f.archiveStart = offsets[0].second;
  f.payloadOffset = Raw(head, f.payloadOffsetAt, kPayloadOffsetFieldLength);

  // The text fields: runs of exactly 128 text bytes with a zero behind them, in the stub part.
  const size_t stubEnd = static_cast<size_t>(std::min<uint64_t>(f.archiveStart, n));
  size_t bestDir = std::string::npos, bestSetup = std::string::npos;
  // Runs are taken whole, with q jumping to the end of each, so a longer text cannot match by its
  // last 128 bytes. One length test serves both text fields, which therefore must stay equally
  // long.
  for (size_t q = 0; q + kSetupCommandFieldLength < stubEnd;) {
    if (!IsTextByte(head[q])) {
      ++q;
      continue;
    }
    size_t end = q;
    while (end < stubEnd && IsTextByte(head[end])) ++end;
    if (end - q == kSetupCommandFieldLength && end < stubEnd && head[end] == 0) {
      const std::string text = TrimStubText(Raw(head, q, kSetupCommandFieldLength));
      // A destination is either blank or ends in a backslash; other text is taken for a setup
      // command. This is what tells the two fields apart, as they have the same length.
      const bool looksLikeFolder = text.empty() || text.back() == '\\';
      size_t& best = looksLikeFolder ? bestDir : bestSetup;
      // Several candidates: the one nearest to the offset field (the fields are built together).
      if (best == std::string::npos || Distance(q, f.payloadOffsetAt) < Distance(best, f.payloadOffsetAt)) best = q;
    }
    q = end;
  }
  // Both kinds are needed. Two texts ending in a backslash, for example, would leave no setup
  // command and end here.
  if (bestDir == std::string::npos || bestSetup == std::string::npos) {
    Refuse("the destination and setup fields cannot be told apart: not an installer made by morvik-pack");
  }
  f.installDirAt = bestDir;
  f.setupCommandAt = bestSetup;
  f.installDir = Raw(head, bestDir, kInstallDirFieldLength);
  f.setupCommand = Raw(head, bestSetup, kSetupCommandFieldLength);
  return f;
}

// Checks that the path is a regular file, loads the part that can hold the fields and leaves the
// search to FindInstallerFields. Failures to open or read are file failures; a file without
// recognisable fields is a refusal.
InstallerFields ReadInstallerFields(const std::string& installerPath) {
  struct stat st;
  if (stat(installerPath.c_str(), &st) != 0) {
    FileFailure("cannot open the installer " + installerPath + ": " + strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) FileFailure("the installer " + installerPath + " is not a regular file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int fd = open(installerPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FileFailure("cannot open the installer " + installerPath + ": " + strerror(errno));
  // The stub part is at most kMaxStubSize bytes; the fields lie within it.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kMaxStubSize + 1)));
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got != static_cast<ssize_t>(head.size())) {
    close(fd);
    FileFailure("cannot read the installer " + installerPath);
  }
  // An archive with entries starts with a local file header; an empty one consists of just an end
  // record, so that signature is accepted too.
  const auto startsRecord = [fd](uint64_t at) {
    uint8_t sig[4];
    if (pread(fd, sig, 4, static_cast<off_t>(at)) != 4) return false;
    return HasSignature(sig, 0x03, 0x04) || HasSignature(sig, 0x05, 0x06);
  };
  // The lambda reads through fd, so it must stay open for the whole search and then be closed
  // whether the search returns or throws.
  try {
    InstallerFields f = FindInstallerFields(head, size, startsRecord);
    close(fd);
    return f;
  } catch (...) {
    close(fd);
    throw;
  }
}

namespace {

// What becomes of a name, behind it in the listing.
std::string NameNote(const CheckedEntry& e, unsigned codePage) {
  // A codePage of 0 means that no particular code page was asked for. Reasons for skipping are
  // tested first, so a skipped UTF-8 name shows why it is skipped and not its encoding.
  const std::string on = codePage != 0 ? " on code page " + std::to_string(codePage) : "";
  if (e.nameResult == kNameNotValid) return "  (skipped: not valid UTF-8)";
  if (e.nameResult == kNameNotInCodePage) return "  (skipped" + on + ": no form for this name)";
  if ((e.flags & kFlagUtf8Name) != 0 && codePage == 0) return "  (UTF-8)";
  return "";
}

}  // namespace

// Prints the fields first, then the extent of the archive, then the entries and findings. A bare
// stub ends the listing early with kExitRefused. Otherwise the result is kExitOk or kExitRefused,
// depending on whether any problem was found; failures to read the file leave as exceptions.
int RunList(const std::string& installerPath, unsigned codePage, std::ostream& out) {
  const InstallerFields f = ReadInstallerFields(installerPath);
  struct stat st;
  stat(installerPath.c_str(), &st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  out << "Installer " << installerPath << ": " << size << " bytes\n";
  if (!f.packaged) {
    out << "Not packaged: the fields still hold their contents as built (a bare stub of " << size << " bytes).\n";
    return kExitRefused;
  }
  const std::string dir = TrimStubText(f.installDir);
  const std::string setup = TrimStubText(f.setupCommand);
  // Both parsers get the field as stored. The trimmed `setup` is for printing, and for showing
  // whether the parsed program differs from the plain text.
  const std::string program = ParseSetupCommand(Text(f.setupCommand.c_str())).c_str();
  const bool noPrompt = GetRunPromptMode(Text(f.setupCommand.c_str())) == 2;
  const std::vector<uint8_t> head = ReadRange(installerPath, 0, std::min<uint64_t>(size, kPeHeadLength));
  const CertificateTable signature = FindCertificateTable(head.data(), head.size());
  const uint64_t archiveEnd = PayloadEnd(head.data(), head.size(), f.archiveStart, size);
  out << "Payload offset field: " << Quote(f.payloadOffset) << " (archive from byte " << f.archiveStart << ")\n";
  out << "Destination field:    "
      << (dir.empty() ? std::string("blank (direct-extract mode: the archive's own folder)") : Quote(dir)) << "\n";
  out << "Setup command field:  " << Quote(setup) << "\n";
  out << "  install run starts:  " << Quote(setup) << (setup != program ? " (markers are not interpreted)" : "")
      << "\n";
  out << "  direct-extract mode: " << Quote(program) << (noPrompt ? ", started without asking" : ", after asking")
      << "\n";

  // Where the archive ends, and whether anything but a signature follows it.
  std::vector<std::string> behind;
  // The archive ends before the file does when a certificate table follows it. In the other branch
  // a signature may still be present, but then it lies in the stub and does not cover the archive.
  if (archiveEnd < size) {
    out << "Archive part:         bytes " << f.archiveStart << " to " << archiveEnd << " ("
        << archiveEnd - f.archiveStart << " bytes), up to the certificate table\n";
    // Added in 64 bits and limited to the file size, so a table said to run past the end is read
    // just as far as there are bytes. Anything between tableEnd and the file's end gets its own
    // warning.
    const uint64_t tableEnd = std::min<uint64_t>(uint64_t{signature.offset} + signature.size, size);
    out << "Authenticode signature: " << signature.size << " bytes at byte " << signature.offset
        << "; the stub reads nothing from there on\n";
    behind = CertificateTableWarnings(ReadRange(installerPath, signature.offset, tableEnd - signature.offset),
                                      signature.offset);
    if (tableEnd < size) {
      behind.push_back(std::to_string(size - tableEnd) +
                       " bytes follow the certificate table; the signature does not cover them (the stub never reads "
                       "them)");
    }
  } else {
    out << "Archive part:         bytes " << f.archiveStart << " to " << archiveEnd << " ("
        << archiveEnd - f.archiveStart << " bytes), up to the end of the file"
        << (signature.size > 0 ? " (the stub's own signature in front of it is no signature of the installer)" : "")
        << "\n";
  }

  // The archive exactly as the stub splits it off.
  // The engine takes "\" for a folder separator: a TMPDIR holding one would name another place.
  const char* tmp = getenv("TMPDIR");
  const bool usable = tmp && *tmp && strchr(tmp, '\\') == nullptr;
  // Must live until CheckArchive is done, since the check gets the copy by its path. The file is
  // removed on leaving the function, also when something throws.
  ScratchFile split(std::string(usable ? tmp : "/tmp") + "/" + std::string(kSplitArchiveName), "morvik-pack-list");
  CopyRange(installerPath, f.archiveStart, archiveEnd, split.fd());
  // Closed before the check, so that a failed write is reported as such and not as a damaged
  // archive.
  split.Close();
  ArchiveCheckInput input;
  input.zipPath = split.path();
  const size_t slash = installerPath.find_last_of('/');
  // The name without its folder; a path without a slash is used whole.
  input.installerName = slash == std::string::npos ? installerPath : installerPath.substr(slash + 1);
  input.installDir = dir;
  input.setupProgram = program;
  input.codePage = codePage;
  ArchiveCheckResult check = CheckArchive(input);
  // The stub in front of the archive must be a whole program with the fields in its data, or
  // Windows will not start the installer (or it reads other bytes as its fields).
  std::vector<uint8_t> stubPart(static_cast<size_t>(std::min<uint64_t>(f.archiveStart, kMaxStubSize)));
  {
    const int fd = open(installerPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read =
        fd >= 0 && pread(fd, stubPart.data(), stubPart.size(), 0) == static_cast<ssize_t>(stubPart.size());
    if (fd >= 0) close(fd);
    if (!read) FileFailure("cannot read the installer " + installerPath);
  }
  StubFieldPositions at;
  at.payloadOffset = f.payloadOffsetAt;
  at.installDir = f.installDirAt;
  at.setupCommand = f.setupCommandAt;
  // Inserting at the front makes the stub's problems print ahead of the archive's, the last one
  // found coming first.
  for (const std::string& p : StubImageProblems(stubPart, at)) check.problems.insert(check.problems.begin(), p);

  out << "Archive: " << check.entries.size() << " entries";
  if (check.trailingBytes > 0) out << ", " << check.trailingBytes << " bytes behind its end record";
  out << "\n";
  if (check.trailingBytes > 0) {
    // Signing pads the file with up to 7 zeros in front of the table; anything else behind the
    // end record reaches uztemp.zip, where the stub takes the last end record it finds.
    const std::vector<uint8_t> tail = ReadRange(installerPath, archiveEnd - check.trailingBytes, check.trailingBytes);
    // Padding must meet all three conditions. Three zeros at the end of an unsigned installer are
    // therefore reported, as are 8 zeros in front of a certificate table.
    const bool padding =
        archiveEnd < size && tail.size() < 8 && std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; });
    if (!padding) {
      behind.insert(behind.begin(), std::to_string(check.trailingBytes) +
                                        " bytes follow the archive's end record; the stub copies them with the "
                                        "archive and takes the last end record it finds");
    }
  }
  out << "  Method          Size      Packed  Modified             Attr   Name\n";
  // Entries that would be skipped get a row too, with the reason behind the name. Bit 0 of the
  // flags marks encryption.
  for (const CheckedEntry& e : check.entries) {
    out << "  " << std::left << std::setw(10) << MethodLabel(e.method) << std::right << std::setw(10)
        << e.uncompressedSize << "  " << std::setw(10) << e.compressedSize << "  " << DosDateTimeText(e.dosDateTime)
        << "  " << AttributeText(e.attributes) << "  " << tools::VisibleText(e.shown)
        << ((e.flags & 1) ? "  (encrypted)" : "") << tools::VisibleText(NameNote(e, codePage)) << "\n";
  }
  // Names from the archive appear in the messages too: nothing reaches the terminal raw.
  for (const std::string& w : check.warnings) out << "warning: " << tools::VisibleText(w) << "\n";
  for (const std::string& w : behind) out << "warning: " << tools::VisibleText(w) << "\n";
  for (const std::string& p : check.problems) out << "problem: " << tools::VisibleText(p) << "\n";
  // A single problem turns both this verdict and the exit code; warnings change neither.
  out << (check.problems.empty() ? "The stub can install this archive.\n"
                                 : "The stub cannot install this archive as it is.\n");
  return check.problems.empty() ? kExitOk : kExitRefused;
}

}  // namespace morvik::pack
