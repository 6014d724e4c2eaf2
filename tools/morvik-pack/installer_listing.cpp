#include "installer_listing.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iomanip>
#include <sstream>

#include "archive_check.h"
#include "atomic_output.h"
#include "base/text.h"
#include "driver/stub_fields.h"
#include "pack_error.h"
#include "stub_fields_patch.h"
#include "zip/little_endian.h"

namespace morvik::pack {

namespace {

bool IsTextByte(uint8_t c) { return c >= 32 && c != 127; }
bool IsOffsetByte(uint8_t c) { return c == ' ' || (c >= '0' && c <= '9'); }

size_t Distance(size_t a, size_t b) { return a > b ? a - b : b - a; }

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

std::string DosDateTimeText(uint32_t dos) {
  const uint32_t date = dos >> 16, time = dos & 0xFFFF;
  std::ostringstream s;
  s << std::setfill('0') << std::setw(4) << 1980 + (date >> 9) << '-' << std::setw(2) << ((date >> 5) & 15) << '-'
    << std::setw(2) << (date & 31) << ' ' << std::setw(2) << (time >> 11) << ':' << std::setw(2) << ((time >> 5) & 63)
    << ':' << std::setw(2) << 2 * (time & 31);
  return s.str();
}

std::string AttributeText(uint16_t a) {
  std::string s;
  s += (a & 0x10) ? 'D' : '-';
  s += (a & 0x20) ? 'A' : '-';
  s += (a & 0x01) ? 'R' : '-';
  s += (a & 0x02) ? 'H' : '-';
  s += (a & 0x04) ? 'S' : '-';
  return s;
}

// Copies bytes [from, end of file) of `path` into `fd`, as the stub's splitter does.
void CopyTail(const std::string& path, uint64_t from, int fd) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) FileFailure("cannot open " + path + ": " + strerror(errno));
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t at = from;
  for (;;) {
    const ssize_t n = pread(in, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(in);
      FileFailure("cannot read " + path + ": " + strerror(errno));
    }
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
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

}  // namespace

InstallerFields FindInstallerFields(const std::vector<uint8_t>& head, uint64_t fileSize,
                                    const std::function<bool(uint64_t)>& startsRecord) {
  InstallerFields f;
  // Not packaged: the contents as built are still there.
  const size_t asBuiltOffset = FindOnce(head, MORVIK_PAYLOAD_OFFSET_AS_BUILT, kPayloadOffsetFieldLength);
  const size_t asBuiltDir = FindOnce(head, MORVIK_INSTALL_DIR_AS_BUILT, kInstallDirFieldLength);
  const size_t asBuiltSetup = FindOnce(head, MORVIK_SETUP_COMMAND_AS_BUILT, kSetupCommandFieldLength);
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
    if (head[p + kPayloadOffsetFieldLength] != 0 || (p > 0 && IsOffsetByte(head[p - 1]))) continue;
    uint64_t value = 0;
    if (!ParseOffsetField(&head[p], &value) || value == 0) continue;
    const uint64_t start = value - 1;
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
  for (size_t q = 0; q + kSetupCommandFieldLength < stubEnd;) {
    if (!IsTextByte(head[q])) {
      ++q;
      continue;
    }
    size_t end = q;
    while (end < stubEnd && IsTextByte(head[end])) ++end;
    if (end - q == kSetupCommandFieldLength && end < stubEnd && head[end] == 0) {
      const std::string text = TrimStubText(Raw(head, q, kSetupCommandFieldLength));
      const bool looksLikeFolder = text.empty() || text.back() == '\\';
      size_t& best = looksLikeFolder ? bestDir : bestSetup;
      // Several candidates: the one nearest to the offset field (the fields are built together).
      if (best == std::string::npos || Distance(q, f.payloadOffsetAt) < Distance(best, f.payloadOffsetAt)) best = q;
    }
    q = end;
  }
  if (bestDir == std::string::npos || bestSetup == std::string::npos) {
    Refuse("the destination and setup fields cannot be told apart: not an installer made by morvik-pack");
  }
  f.installDirAt = bestDir;
  f.setupCommandAt = bestSetup;
  f.installDir = Raw(head, bestDir, kInstallDirFieldLength);
  f.setupCommand = Raw(head, bestSetup, kSetupCommandFieldLength);
  return f;
}

SignatureSpan FindSignature(const std::vector<uint8_t>& head) {
  SignatureSpan span;
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return span;
  const uint32_t pe = Get32(&head[0x3C]);
  if (pe + 24 + 2 > head.size() || memcmp(&head[pe], "PE\0\0", 4) != 0) return span;
  const size_t optional = pe + 24;
  const uint16_t magic = Get16(&head[optional]);
  const size_t directories = optional + (magic == 0x20B ? 112 : 96);
  const size_t security = directories + 4 * 8;  // entry 4: the certificate table
  if (magic != 0x10B && magic != 0x20B) return span;
  if (security + 8 > head.size()) return span;
  span.offset = Get32(&head[security]);  // a file offset, unlike the other directories
  span.size = Get32(&head[security + 4]);
  return span;
}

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
  const auto startsRecord = [fd](uint64_t at) {
    uint8_t sig[4];
    if (pread(fd, sig, 4, static_cast<off_t>(at)) != 4) return false;
    return HasSignature(sig, 0x03, 0x04) || HasSignature(sig, 0x05, 0x06);
  };
  try {
    InstallerFields f = FindInstallerFields(head, size, startsRecord);
    close(fd);
    return f;
  } catch (...) {
    close(fd);
    throw;
  }
}

int RunList(const std::string& installerPath, std::ostream& out) {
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
  const std::string program = ParseSetupCommand(Text(f.setupCommand.c_str())).c_str();
  const bool noPrompt = GetRunPromptMode(Text(f.setupCommand.c_str())) == 2;
  out << "Payload offset field: " << Quote(f.payloadOffset) << " (archive from byte " << f.archiveStart << ", "
      << size - f.archiveStart << " bytes to the end of the file)\n";
  out << "Destination field:    "
      << (dir.empty() ? std::string("blank (direct-extract mode: the archive's own folder)") : Quote(dir)) << "\n";
  out << "Setup command field:  " << Quote(setup) << "\n";
  out << "  install run starts:  " << Quote(setup) << (setup != program ? " (markers are not interpreted)" : "")
      << "\n";
  out << "  direct-extract mode: " << Quote(program) << (noPrompt ? ", started without asking" : ", after asking")
      << "\n";

  std::vector<uint8_t> head(std::min<uint64_t>(size, 4096));
  {
    const int fd = open(installerPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) head.clear();
      close(fd);
    }
  }
  const SignatureSpan signature = FindSignature(head);
  if (signature.size > 0) {
    out << "Authenticode signature: " << signature.size << " bytes at byte " << signature.offset
        << " (behind the archive; the stub copies it into uztemp.zip too)\n";
  }

  // The archive exactly as the stub splits it off.
  const char* tmp = getenv("TMPDIR");
  ScratchFile split(std::string(tmp && *tmp ? tmp : "/tmp") + "/uztemp.zip", "morvik-pack-list");
  CopyTail(installerPath, f.archiveStart, split.fd());
  split.Close();
  ArchiveCheckInput input;
  input.zipPath = split.path();
  const size_t slash = installerPath.find_last_of('/');
  input.installerName = slash == std::string::npos ? installerPath : installerPath.substr(slash + 1);
  input.installDir = dir;
  input.setupProgram = program;
  const ArchiveCheckResult check = CheckArchive(input);

  out << "Archive: " << check.entries.size() << " entries";
  if (check.trailingBytes > 0) out << ", " << check.trailingBytes << " bytes behind its end record";
  out << "\n";
  out << "  Method          Size      Packed  Modified             Attr   Name\n";
  for (const CheckedEntry& e : check.entries) {
    out << "  " << std::left << std::setw(10) << MethodName(e.method) << std::right << std::setw(10)
        << e.uncompressedSize << "  " << std::setw(10) << e.compressedSize << "  " << DosDateTimeText(e.dosDateTime)
        << "  " << AttributeText(e.attributes) << "  " << e.name << ((e.flags & 1) ? "  (encrypted)" : "") << "\n";
  }
  for (const std::string& w : check.warnings) out << "warning: " << w << "\n";
  for (const std::string& p : check.problems) out << "problem: " << p << "\n";
  out << (check.problems.empty() ? "The stub can install this archive.\n"
                                 : "The stub cannot install this archive as it is.\n");
  return check.problems.empty() ? kExitOk : kExitRefused;
}

}  // namespace morvik::pack
