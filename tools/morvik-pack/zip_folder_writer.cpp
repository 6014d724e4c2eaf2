/*
 * Packs a folder tree into a ZIP archive, written through a file descriptor from offset 0. Collect
 * gathers files and empty folders, and the list is checked and sorted by name. Each item then gets
 * a provisional local header, its data, and the header again with CRC and sizes. WriteDeflated
 * goes first for non-empty files; where it saves nothing, its output is cut off and WriteStored
 * takes over. The Written records kept on the way feed the central directory, and ArchiveFile's
 * position supplies the offsets stored.
 */
#include "zip_folder_writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "code_pages.h"
#include "pack_error.h"
#include "zip/entry_name.h"

namespace morvik::pack {

namespace {

constexpr uint16_t kVersionMadeBy = 20;  // host byte 0 (MS-DOS): the stub applies the attributes
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflated = 20;
constexpr uint16_t kFlagMaximumCompression = 0x0002;
constexpr uint8_t kDosReadOnly = 0x01;
constexpr uint8_t kDosDirectory = 0x10;
constexpr uint8_t kDosArchive = 0x20;
// The buffer size for reading and compressing; it has to fit zlib's uInt, to which byte counts are
// cast.
constexpr size_t kChunk = 1 << 16;

// Call it right after the failing call, before another one can change errno.
std::string Reason() { return strerror(errno); }

struct Item {
  std::string name;      // relative, "/" separators; directories end with "/"
  std::string hostPath;  // where to read it
  bool directory = false;
  uint64_t size = 0;
  uint32_t dosTime = 0;
  uint8_t attributes = 0;
};

// What the central directory repeats about an entry once its data is written. The name in `item`
// may differ from the host's here, as it can be converted to a code page.
struct Written {
  Item item;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;
};

bool IsPlainAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// The entry time of a host modification time: clamped to SOURCE_DATE_EPOCH and in UTC if set.
uint32_t EntryTime(int64_t modified, std::optional<int64_t> sourceDateEpoch) {
  // Without an epoch the result depends on the machine's time zone; with one, UTC takes the zone
  // out and newer times are lowered to the epoch.
  if (!sourceDateEpoch) return DosDateTimeOf(modified);
  return DosDateTimeOf(std::min(modified, *sourceDateEpoch), true);
}

// Collects every file and every empty folder below `hostDir`.
void Collect(const std::string& hostDir, const std::string& prefix, std::optional<int64_t> sourceDateEpoch,
             std::vector<Item>* items) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) FileFailure("cannot read the folder " + hostDir + ": " + Reason());
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and errno tells them apart: it is
  // cleared before the loop and saved before closedir can change it.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int readError = errno;
  closedir(dir);
  if (readError != 0) FileFailure("cannot read the folder " + hostDir + ": " + strerror(readError));

  // A folder with contents gets no entry, since the names below it imply it; an empty one would be
  // lost without its own. The top folder has an empty prefix and adds nothing, so the caller sees
  // an empty list and refuses.
  if (names.empty() && !prefix.empty()) {
    Item folder;
    folder.name = prefix;
    folder.hostPath = hostDir;
    folder.directory = true;
    struct stat st;
    if (stat(hostDir.c_str(), &st) != 0) FileFailure("cannot read " + hostDir + ": " + Reason());
    folder.dosTime = EntryTime(st.st_mtime, sourceDateEpoch);
    folder.attributes = kDosDirectory;
    items->push_back(folder);
    return;
  }
  for (const std::string& name : names) {
    const std::string path = hostDir + "/" + name;
    const std::string entryName = prefix + name;
    // The stub turns "/" into its folder separator "\": a "\" inside a host name would make
    // folders that are not there.
    if (name.find('\\') != std::string::npos) {
      Refuse("the name " + entryName + " contains \"\\\", which Windows reads as a folder separator");
    }
    struct stat st;
    // lstat reports the link itself. stat would follow it, and a link to a parent folder could
    // send the recursion round in circles.
    if (lstat(path.c_str(), &st) != 0) FileFailure("cannot read " + path + ": " + Reason());
    if (S_ISLNK(st.st_mode)) {
      Refuse(path + " is a symbolic link; replace it by what it points to (links are not packaged)");
    }
    if (S_ISDIR(st.st_mode)) {
      // The prefix grows with the depth: "a.txt" in "sub" becomes "sub/a.txt", and an empty "sub"
      // becomes the entry "sub/".
      Collect(path, entryName + "/", sourceDateEpoch, items);
    } else if (S_ISREG(st.st_mode)) {
      Item file;
      file.name = entryName;
      file.hostPath = path;
      // The writers compare the bytes they read with this size and refuse a file that has grown or
      // shrunk since.
      file.size = static_cast<uint64_t>(st.st_size);
      file.dosTime = EntryTime(st.st_mtime, sourceDateEpoch);
      // Read-only follows the owner's write permission: mode 0644 gives 0x20, mode 0444 gives
      // 0x21.
      file.attributes = kDosArchive | ((st.st_mode & S_IWUSR) ? 0 : kDosReadOnly);
      items->push_back(file);
    } else {
      Refuse(path + " is not a regular file or folder (device, pipe or socket)");
    }
  }
}

void Put16(std::string* b, uint32_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, which gives ZIP's little-endian order: 0x04034B50 becomes the bytes 50
// 4B 03 04.
void Put32(std::string* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Sequential and positioned writes to the archive file, with its running length.
class ArchiveFile {
 public:
  ArchiveFile(int fd, const std::string& displayPath) : fd_(fd), display_(displayPath) {}
  uint64_t position() const { return position_; }

  void Append(const void* data, size_t size) {
    // WriteAt leaves the position alone, so rewriting an earlier header does not disturb where the
    // next Append goes.
    WriteAt(position_, data, size);
    position_ += size;
  }
  void Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }

  void WriteAt(uint64_t at, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // pwrite may take less than asked, so the loop goes on with the rest. An interrupted call is
      // repeated; a result of 0 counts as a failure, as repeating it might never end.
      const ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) FileFailure("cannot write " + display_ + ": " + (n < 0 ? Reason() : "nothing written"));
      p += n;
      at += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
  }

  // Drops everything from `at` on (a Deflate attempt that did not pay).
  void CutBackTo(uint64_t at) {
    // File length and position move back together, so the next Append starts at `at` with nothing
    // left over behind it.
    if (ftruncate(fd_, static_cast<off_t>(at)) != 0) FileFailure("cannot write " + display_ + ": " + Reason());
    position_ = at;
  }

 private:
  int fd_;
  std::string display_;
  uint64_t position_ = 0;
};

class InputFile {
 public:
  explicit InputFile(const std::string& path) : path_(path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) FileFailure("cannot open " + path + ": " + Reason());
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  size_t Read(uint8_t* buffer, size_t size) {
    // Returns 0 at the end of the file and may return less than asked before that, so callers loop
    // until they get 0.
    for (;;) {
      const ssize_t n = read(fd_, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FileFailure("cannot read " + path_ + ": " + Reason());
      return static_cast<size_t>(n);
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

[[noreturn]] void RefuseChanged(const Item& item) {
  Refuse(item.hostPath + " changed while it was packed; pack again when nothing writes to the folder");
}

// Copies the file as it is; returns its CRC. The size must be the one collected.
uint32_t WriteStored(const Item& item, ArchiveFile* out) {
  InputFile in(item.hostPath);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t total = 0;
  for (;;) {
    const size_t n = in.Read(buffer.get(), kChunk);
    if (n == 0) break;
    total += n;
    // Tested before the block is written, so a file that keeps growing is refused at once instead
    // of being copied without end. The test after the loop catches one that shrank.
    if (total > item.size) RefuseChanged(item);
    crc = crc32(crc, buffer.get(), static_cast<uInt>(n));
    out->Append(buffer.get(), n);
  }
  if (total != item.size) RefuseChanged(item);
  return static_cast<uint32_t>(crc);
}

// Deflates the file; returns false (having written nothing that stays) as soon as the
// compressed data would not be smaller than the file.
bool WriteDeflated(const Item& item, ArchiveFile* out, uint32_t* crcOut, uint64_t* compressedOut) {
  z_stream z;
  memset(&z, 0, sizeof z);
  // Raw Deflate (no zlib header), the largest window and memory level: ZIP's method 8.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib cannot start a Deflate stream");
  }
  // Frees zlib's state on the early return, on exceptions and at the normal end. It is set up
  // after deflateInit2 has succeeded, so there is a state to free.
  struct Ender {
    z_stream* z;
    ~Ender() { deflateEnd(z); }
  } ender{&z};

  InputFile in(item.hostPath);
  std::unique_ptr<uint8_t[]> input(new uint8_t[kChunk]);
  std::unique_ptr<uint8_t[]> output(new uint8_t[kChunk]);
  const uint64_t start = out->position();
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t total = 0, compressed = 0;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = in.Read(input.get(), kChunk);
    total += n;
    if (total > item.size) RefuseChanged(item);
    crc = crc32(crc, input.get(), static_cast<uInt>(n));
    // A read of 0 bytes marks the end of the file, so the last round has no new input and Z_FINISH
    // makes zlib write out what it still holds.
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = input.get();
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer can mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = output.get();
      z.avail_out = static_cast<uInt>(kChunk);
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib Deflate stream error");
      const size_t produced = kChunk - z.avail_out;
      compressed += produced;
      // Tested before Append, so a failed attempt puts fewer than item.size bytes into the
      // archive. Equal counts as failed: a 100-byte file that reaches 100 compressed bytes is
      // stored, which costs no more space.
      if (compressed >= item.size && item.size > 0) {
        out->CutBackTo(start);
        return false;
      }
      out->Append(output.get(), produced);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  if (total != item.size) RefuseChanged(item);
  // Covers a size of 0, which the test inside the loop leaves out.
  if (compressed >= item.size) {
    out->CutBackTo(start);
    return false;
  }
  *crcOut = static_cast<uint32_t>(crc);
  *compressedOut = compressed;
  return true;
}

// Takes 30 bytes plus the name. It is built twice per entry, and the second must be as long as the
// first, so the name has to be final before the first call.
std::string LocalHeader(const Written& w) {
  std::string h;
  Put32(&h, 0x04034B50);
  Put16(&h, w.method == 8 ? kVersionDeflated : kVersionStored);
  Put16(&h, w.flags);
  Put16(&h, w.method);
  // The date sits in the upper half, so writing the low half first puts the time before the date,
  // as ZIP has it.
  Put32(&h, w.item.dosTime);
  Put32(&h, w.crc);
  Put32(&h, w.compressedSize);
  Put32(&h, w.uncompressedSize);
  Put16(&h, static_cast<uint32_t>(w.item.name.size()));
  Put16(&h, 0);
  h += w.item.name;
  return h;
}

std::string CentralHeader(const Written& w) {
  std::string h;
  Put32(&h, 0x02014B50);
  Put16(&h, kVersionMadeBy);
  Put16(&h, w.method == 8 ? kVersionDeflated : kVersionStored);
  Put16(&h, w.flags);
  Put16(&h, w.method);
  Put32(&h, w.item.dosTime);
  Put32(&h, w.crc);
  Put32(&h, w.compressedSize);
  Put32(&h, w.uncompressedSize);
  Put16(&h, static_cast<uint32_t>(w.item.name.size()));
  Put16(&h, 0);  // extra field
  Put16(&h, 0);  // comment
  Put16(&h, 0);  // disk
  Put16(&h, 0);  // internal attributes
  // The DOS attributes fill the low byte and the rest stays 0, in keeping with the MS-DOS host
  // byte in kVersionMadeBy.
  Put32(&h, w.item.attributes);
  Put32(&h, w.localHeaderOffset);
  h += w.item.name;
  return h;
}

void CheckOffset(uint64_t offset) {
  if (offset > kMaxArchiveOffset) {
    Refuse("the archive would grow beyond 2 GiB; the stub reads offsets as signed 32-bit numbers");
  }
}

}  // namespace

uint32_t DosDateTimeOf(int64_t unixTime, bool universal) {
  const time_t t = static_cast<time_t>(unixTime);
  struct tm local;
  // A time that cannot be converted or lies before 1980 becomes 1980-01-01 00:00:00, the earliest
  // valid DOS date.
  if ((universal ? gmtime_r(&t, &local) : localtime_r(&t, &local)) == nullptr || local.tm_year < 80)
    return (0u << 25) | (1u << 21) | (1u << 16);
  // The year has seven bits counted from 1980, so anything after 2107 becomes 2107-12-31 23:59:58.
  if (local.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  // 2024-03-15 12:34:56 has tm_year 124, so the date is 44 << 9 | 3 << 5 | 15 = 0x586F; the time
  // is 12 << 11 | 34 << 5 | 28 = 0x645C, together 0x586F645C.
  const uint32_t date = (static_cast<uint32_t>(local.tm_year - 80) << 9) |
                        (static_cast<uint32_t>(local.tm_mon + 1) << 5) | static_cast<uint32_t>(local.tm_mday);
  // Seconds are kept in steps of two. A leap second of 60 is lowered to 59 first, since 30 would
  // be outside the field's range of 0 to 29.
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
  return (date << 16) | time;
}

FolderArchiveReport WriteFolderArchive(const std::string& folder, int fd, const std::string& displayPath,
                                       std::optional<int64_t> sourceDateEpoch, unsigned codePage) {
  struct stat st;
  // stat follows links, so the folder named by the caller may itself be a symbolic link; links
  // found inside it are refused by Collect.
  if (stat(folder.c_str(), &st) != 0) FileFailure("cannot open the folder " + folder + ": " + Reason());
  if (!S_ISDIR(st.st_mode)) FileFailure(folder + " is not a folder");
  std::vector<Item> items;
  Collect(folder, "", sourceDateEpoch, &items);
  if (items.empty()) Refuse("the folder " + folder + " is empty: nothing to pack");
  // The end record has 16-bit entry counts, which would cut off a larger number.
  if (items.size() > kMaxEntries) {
    Refuse("the folder holds " + std::to_string(items.size()) + " entries; an archive without ZIP64 holds at most " +
           std::to_string(kMaxEntries));
  }
  // readdir promises no order; sorting makes the entry order independent of the file system. Names
  // are compared as host bytes, before any code page conversion.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

  FolderArchiveReport report;
  ArchiveFile out(fd, displayPath);
  std::vector<Written> written;
  written.reserve(items.size());
  for (const Item& item : items) {
    if (item.size > kMaxEntrySize) {
      Refuse(item.hostPath + " is " + std::to_string(item.size) +
             " bytes; the stub extracts files of less than 2 GiB (signed 32-bit sizes)");
    }
    Written w;
    w.item = item;
    w.uncompressedSize = static_cast<uint32_t>(item.size);
    w.localHeaderOffset = static_cast<uint32_t>(out.position());
    // Bounds the offset just narrowed to 32 bits. An entry whose data runs past the limit is
    // caught here at the next entry, or by the check before the central directory.
    CheckOffset(out.position());
    if (!IsPlainAscii(item.name) && codePage == 0) {
      // The stub converts a flagged name into the system's code page (the check warns where it cannot).
      w.flags |= kFlagUtf8Name;
    } else if (!IsPlainAscii(item.name)) {
      std::string stored;
      if (NameOnCodePage(item.name, kFlagUtf8Name, codePage, &stored) != kNameReady) {
        Refuse("the name " + item.name + " has no form in code page " + std::to_string(codePage) +
               " (a character it does not hold, or not UTF-8); rename it or leave --codepage out");
      }
      // Changes the copy in `w`, while `item` keeps the host's name. The UTF-8 flag stays off,
      // because the stored bytes are now in the code page.
      w.item.name = stored;
    }
    // Header first with the sizes still open; it is rewritten once they are known.
    const uint64_t headerAt = out.position();
    // Empty files and folders are stored, as a Deflate stream takes some bytes even for no input.
    w.method = item.directory || item.size == 0 ? 0 : 8;
    if (w.method == 8) w.flags |= kFlagMaximumCompression;
    out.Append(LocalHeader(w));
    if (w.method == 8) {
      uint64_t compressed = 0;
      if (WriteDeflated(item, &out, &w.crc, &compressed)) {
        // The compressed size is below item.size here, so it fits 32 bits as well.
        w.compressedSize = static_cast<uint32_t>(compressed);
      } else {
        // The header must describe the data that really follows, so method and flag are taken back
        // and the file is read again from its start below. report.stored counts these fallbacks,
        // not empty files.
        w.method = 0;
        w.flags &= static_cast<uint16_t>(~kFlagMaximumCompression);
        ++report.stored;
      }
    }
    if (w.method == 0 && !item.directory) {
      w.crc = WriteStored(item, &out);
      w.compressedSize = w.uncompressedSize;
    }
    // Just fixed-width fields have changed, so the new header ends exactly where the data begins.
    const std::string header = LocalHeader(w);
    out.WriteAt(headerAt, header.data(), header.size());
    if (item.directory) {
      ++report.folders;
    } else {
      ++report.files;
      report.bytesIn += item.size;
    }
    written.push_back(w);
  }

  // With one file "a.txt" whose 10 bytes stay stored, the local header takes 35 bytes and this is
  // 45; the central directory adds 46 + 5 = 51, and the 22-byte end record brings the archive to
  // 118.
  const uint64_t centralStart = out.position();
  CheckOffset(centralStart);
  for (const Written& w : written) out.Append(CentralHeader(w));
  const uint64_t centralSize = out.position() - centralStart;
  // The directory itself may have crossed the limit, so the position is checked again before the
  // end record is written.
  CheckOffset(out.position());
  std::string end;
  Put32(&end, 0x06054B50);
  Put16(&end, 0);
  Put16(&end, 0);
  // The entry count appears twice, for this disk and for the whole archive; with a single disk
  // both are the same.
  Put16(&end, static_cast<uint32_t>(written.size()));
  Put16(&end, static_cast<uint32_t>(written.size()));
  Put32(&end, static_cast<uint32_t>(centralSize));
  // Offsets count from the archive's own first byte, not from the start of a stub placed in front
  // of it.
  Put32(&end, static_cast<uint32_t>(centralStart));
  Put16(&end, 0);
  out.Append(end);
  report.archiveSize = out.position();
  return report;
}

}  // namespace morvik::pack
