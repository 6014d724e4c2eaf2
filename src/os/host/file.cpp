// Files and folders over POSIX, with Windows error numbers and "\" separators.
#include "os/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/host/host_hooks.h"
#include "os/host/local_time.h"

namespace os {
namespace {

thread_local uint32_t g_lastError = 0;
// A "not found" whose Windows number (file or path not found) is worked out only when a caller
// asks for it: telling the two apart costs a look at the parent folder, and the caller that only
// wants to know whether a file exists never asks.
thread_local bool g_pending = false;
thread_local int g_pendingErrno = 0;
thread_local std::string g_pendingPath;
std::function<unsigned(unsigned)> g_writeCap;
// What this backend knows of each open file, indexed by the file's number.
struct HandleInfo {
  // Where the next read or write starts, for files moved by SeekFile (-1: at the system's own
  // position). A move costs no system call: reads from there on are positioned reads, and only a
  // write moves the system's position first. Reading a run of entries costs one call per entry
  // instead of two.
  int64_t readAt = -1;
  uint64_t serial = 0;  // when it was opened (a count of opens)
  bool readOnly = false;
  bool createdNew = false;  // created as a new file: nothing was at its path
};
std::vector<HandleInfo> g_handles;
uint64_t g_openSerial = 0;

HandleInfo InfoOf(int fd) {
  return fd >= 0 && static_cast<size_t>(fd) < g_handles.size() ? g_handles[static_cast<size_t>(fd)] : HandleInfo();
}

HandleInfo& InfoFor(int fd) {
  if (static_cast<size_t>(fd) >= g_handles.size()) g_handles.resize(static_cast<size_t>(fd) + 1);
  return g_handles[static_cast<size_t>(fd)];
}

int64_t PendingPosition(int fd) { return InfoOf(fd).readAt; }

void SetPendingPosition(int fd, int64_t position) {
  if (fd < 0 || (position < 0 && static_cast<size_t>(fd) >= g_handles.size())) return;
  InfoFor(fd).readAt = position;
}

// Small positioned reads of a file opened for reading are served from one larger read kept here:
// extracting a run of small entries reads each local header with its data, and most of them are
// then in memory already. The bytes kept are the file's as long as nothing this process does can
// have changed it: a write through a handle that could reach the file drops them, as does the
// opening of a file for writing that was there before (truncated, or written through later) and
// a copy onto a file. A handle created as a new file (CreateReadWrite that found nothing at its
// path) after the kept file was opened cannot reach it (the kept handle holds its file alive, so
// its identity is not reused): its writes leave the bytes alone. Other processes may change the
// file meanwhile, as they may between any two reads.
constexpr uint32_t kReadKeepSize = 65536;
// Reads this large go to the file directly: they gain nothing from a larger read.
constexpr uint32_t kReadKeepBelow = 32768;
struct KeptRead {
  int fd = -1;
  int64_t at = 0;       // file position of bytes[0]
  uint32_t length = 0;  // bytes kept
  uint64_t openSerial = 0;
  uint8_t bytes[kReadKeepSize];
};
KeptRead g_kept;

// Set by anything that could have changed a file this process reads, cleared by the creation of a
// new file: while set, small reads are not kept. Extracting over files that are there drops every
// kept read at the next output, and the larger read would only cost more than the small one.
bool g_changing = false;
// After a creation finds a file there, the next ones replace theirs without trying for a new file
// first (a failed open each), and every kReplaceStreak-th tries again.
constexpr unsigned kReplaceStreak = 16;
unsigned g_replacingFor = 0;

void DropKeptRead() { g_kept.fd = -1; }

void ChangeMayReachKept() {
  DropKeptRead();
  g_changing = true;
}

// A write through `fd` could change the kept file unless `fd` is a file created new after it.
void WritingThrough(int fd) {
  const HandleInfo h = InfoOf(fd);
  if (h.createdNew && (g_kept.fd < 0 || h.serial > g_kept.openSerial)) return;
  ChangeMayReachKept();
}

// Serves n bytes at `at` from the kept read, refilling it first when they are not all there and
// the read is small. False when the caller must read the file itself: a large read, a file not
// opened for reading only, or a refill that failed or ended before the n bytes (the caller's own
// read then meets the same end or failure as always).
bool ReadKept(int fd, int64_t at, void* buffer, uint32_t n) {
  if (n >= kReadKeepBelow || at < 0) return false;
  const HandleInfo h = InfoOf(fd);
  if (!h.readOnly) return false;
  const bool inside = g_kept.fd == fd && at >= g_kept.at && at + n <= g_kept.at + g_kept.length;
  if (!inside) {
    DropKeptRead();
    if (g_changing) return false;
    uint32_t got = 0;
    while (got < kReadKeepSize) {
      const ssize_t r = pread(fd, g_kept.bytes + got, kReadKeepSize - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<uint32_t>(r);
    }
    if (got < n) return false;
    g_kept.fd = fd;
    g_kept.at = at;
    g_kept.length = got;
    g_kept.openSerial = h.serial;
  }
  memcpy(buffer, g_kept.bytes + (at - g_kept.at), n);
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The Windows error number for errno, as the stub's callers expect to see it.
uint32_t WindowsError(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return IsFolder(ParentOf(path)) ? 2 : 3;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;
    case EMFILE:
    case ENFILE: return 4;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return 206;
    case EEXIST: return 183;
    case ENOTEMPTY: return 145;
    default: return 31;
  }
}

bool Fail(int err, const std::string& path) {
  g_pending = false;
  g_lastError = WindowsError(err, path);
  return false;
}

void FailLater(int err, const std::string& path) {
  g_pending = true;
  g_pendingErrno = err;
  g_pendingPath = path;
}

}  // namespace

namespace host {
void SetWriteCapHandler(std::function<unsigned(unsigned)> handler) { g_writeCap = std::move(handler); }

std::string HostPath(const char* path) {
  std::string p(path ? path : "");
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}
}  // namespace host

using host::HostPath;

namespace {

// The folder SetCurrentDirectory last entered: its name with a trailing '/' and a handle to it,
// or an empty name. Files are created in the folder just entered; naming them relative to that
// handle saves the kernel the walk down the whole path on each call (a few per cent of an
// extraction's time), and does not depend on the process's current folder.
std::string g_enteredName;
int g_enteredFolder = -1;

void RememberEnteredFolder(const std::string& p) {
  if (g_enteredFolder >= 0) close(g_enteredFolder);
  g_enteredFolder = -1;
  g_enteredName.clear();
  // Only an absolute name without "." or ".." steps names the folder in every later path.
  if (p[0] != '/' || p.find("/.") != std::string::npos) return;
  g_enteredFolder = open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (g_enteredFolder >= 0) g_enteredName = p.back() == '/' ? p : p + '/';
}

// The name of `p` in the entered folder where it names something directly inside it, else null.
const char* NameInEnteredFolder(const std::string& p) {
  const size_t n = g_enteredName.size();
  if (n == 0 || p.size() <= n || p.compare(0, n, g_enteredName) != 0) return nullptr;
  const char* name = p.c_str() + n;
  if (strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) return nullptr;
  return name;
}

// open() and stat() of `p`, through the entered folder where it lies there. A folder that was
// removed since (ENOENT there) is left to the whole path, which then decides.
int OpenPath(const std::string& p, int flags, mode_t mode) {
  if (const char* name = NameInEnteredFolder(p)) {
    const int fd = openat(g_enteredFolder, name, flags, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return open(p.c_str(), flags, mode);
}

int StatPath(const std::string& p, struct stat* st) {
  if (const char* name = NameInEnteredFolder(p)) {
    const int r = fstatat(g_enteredFolder, name, st, 0);
    if (r == 0 || errno != ENOENT) return r;
  }
  return stat(p.c_str(), st);
}

}  // namespace

FileHandle OpenFile(const char* path, OpenMode mode, uint32_t* error) {
  const std::string p = HostPath(path);
  int flags = O_CLOEXEC;
  if (mode == OpenMode::ReadShared) flags |= O_RDONLY;
  if (mode == OpenMode::ReadWriteExisting) flags |= O_RDWR;
  if (mode == OpenMode::CreateReadWrite) flags |= O_RDWR | O_CREAT | O_TRUNC;
  int fd = -1;
  bool createdNew = false;
  // Windows refuses to open a folder as a file with "access denied". Opened for writing, a folder
  // fails here with EISDIR, which reads the same; only a read-only open needs the look first.
  if (mode == OpenMode::ReadShared && IsFolder(p)) {
    errno = EACCES;
  } else if (mode == OpenMode::CreateReadWrite) {
    // A new file first: one that is there already is then opened (and truncated) as asked, and
    // could be a file whose bytes are kept.
    if (g_replacingFor == 0) {
      fd = OpenPath(p, (flags & ~O_TRUNC) | O_EXCL, 0666);
      createdNew = fd >= 0;
      if (createdNew) g_changing = false;
    }
    if (!createdNew && (g_replacingFor > 0 || errno == EEXIST)) {
      g_replacingFor = g_replacingFor > 0 ? g_replacingFor - 1 : kReplaceStreak - 1;
      ChangeMayReachKept();
      fd = OpenPath(p, flags, 0666);
    }
  } else {
    fd = OpenPath(p, flags, 0666);
  }
  if (fd < 0) {
    Fail(errno, p);
    if (error) *error = g_lastError;
    return kNoFile;
  }
  InfoFor(fd) = HandleInfo{-1, ++g_openSerial, mode == OpenMode::ReadShared, createdNew};
  if (error) *error = 0;
  return fd;
}

bool ReadFile(FileHandle f, void* buffer, uint32_t n, uint32_t* got) {
  *got = 0;
  const int fd = static_cast<int>(f);
  const int64_t at = PendingPosition(fd);
  if (ReadKept(fd, at, buffer, n)) {
    *got = n;
    SetPendingPosition(fd, at + n);
    return true;
  }
  while (*got < n) {
    char* into = static_cast<char*>(buffer) + *got;
    const ssize_t r = at < 0 ? read(fd, into, n - *got) : pread(fd, into, n - *got, static_cast<off_t>(at + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, "");
    }
    if (r == 0) break;
    *got += static_cast<uint32_t>(r);
  }
  if (at >= 0) SetPendingPosition(fd, at + *got);
  return true;
}

bool WriteFile(FileHandle f, const void* buffer, uint32_t n, uint32_t* written) {
  *written = 0;
  if (g_writeCap) {
    const uint32_t cap = g_writeCap(n);
    if (cap < n) n = cap;
  }
  WritingThrough(static_cast<int>(f));
  const int64_t at = PendingPosition(static_cast<int>(f));
  if (at >= 0) {
    if (lseek(static_cast<int>(f), static_cast<off_t>(at), SEEK_SET) < 0) return Fail(errno, "");
    SetPendingPosition(static_cast<int>(f), -1);
  }
  while (*written < n) {
    const ssize_t r = write(static_cast<int>(f), static_cast<const char*>(buffer) + *written, n - *written);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, "");
    }
    *written += static_cast<uint32_t>(r);
  }
  return true;
}

bool SeekFile(FileHandle f, uint64_t position) {
  if (f < 0) return Fail(EBADF, "");
  if (position > static_cast<uint64_t>(INT64_MAX)) return Fail(EINVAL, "");
  SetPendingPosition(static_cast<int>(f), static_cast<int64_t>(position));
  return true;
}

bool FileLength(FileHandle f, uint64_t* length) {
  struct stat st;
  if (fstat(static_cast<int>(f), &st) != 0) return Fail(errno, "");
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CloseFile(FileHandle f) {
  if (g_kept.fd == static_cast<int>(f)) DropKeptRead();
  if (f >= 0 && static_cast<size_t>(f) < g_handles.size()) g_handles[static_cast<size_t>(f)] = HandleInfo();
  return close(static_cast<int>(f)) == 0 || Fail(errno, "");
}

uint32_t LastError() {
  if (g_pending) Fail(g_pendingErrno, g_pendingPath);
  return g_lastError;
}

bool SetLastWriteTime(FileHandle f, const LocalTime& t) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
    return false;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.day > kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0)) return false;
  const time_t when = host::LocalToSystemTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (when == static_cast<time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return futimens(static_cast<int>(f), times) == 0 || Fail(errno, "");
}

bool DeleteFile(const char* path) {
  const std::string p = HostPath(path);
  if (IsFolder(p)) return Fail(EACCES, p);
  // Windows refuses to delete a read-only file.
  if (access(p.c_str(), F_OK) == 0 && access(p.c_str(), W_OK) != 0 && geteuid() != 0) return Fail(EACCES, p);
  struct stat st;
  if (lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return Fail(EACCES, p);
  return unlink(p.c_str()) == 0 || Fail(errno, p);
}

bool CopyFile(const char* from, const char* to) {
  const std::string src = HostPath(from), dst = HostPath(to);
  ChangeMayReachKept();  // `to` could be the kept file
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(errno, src);
  struct stat st;
  fstat(in, &st);
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return Fail(errno, dst);
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t r = read(in, buffer, sizeof buffer);
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    if (write(out, buffer, static_cast<size_t>(r)) != r) {
      ok = false;
      break;
    }
  }
  close(in);
  close(out);
  return ok;
}

uint32_t GetFileAttributes(const char* path) {
  const std::string p = HostPath(path);
  struct stat st;
  if (p.empty() || lstat(p.c_str(), &st) != 0) {
    FailLater(errno, p);
    return kInvalidAttributes;
  }
  uint32_t a = 0;
  if (S_ISLNK(st.st_mode)) {
    a |= kAttrReparsePoint;
    struct stat target;
    if (stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) a |= kAttrDirectory;
  } else if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  }
  if (!(a & kAttrDirectory)) a |= kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  return a;
}

bool SetFileAttributes(const char* path, uint32_t attributes) {
  const std::string p = HostPath(path);
  struct stat st;
  if (StatPath(p, &st) != 0) return Fail(errno, p);
  mode_t mode = st.st_mode & 07777;
  const mode_t before = mode;
  if (attributes & kAttrReadOnly)
    mode &= static_cast<mode_t>(~0222);
  else
    mode |= S_IWUSR;
  // Most files already are what the attributes ask for (writable): no call to change nothing.
  return mode == before || chmod(p.c_str(), mode) == 0 || Fail(errno, p);
}

bool CreateDirectory(const char* path) {
  const std::string p = HostPath(path);
  return mkdir(p.c_str(), 0777) == 0 || Fail(errno, p);
}

bool RemoveDirectory(const char* path) {
  std::string p = HostPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return unlink(p.c_str()) == 0 || Fail(errno, p);
  return rmdir(p.c_str()) == 0 || Fail(errno, p);
}

bool SetCurrentDirectory(const char* path) {
  const std::string p = HostPath(path);
  if (!p.empty() && chdir(p.c_str()) == 0) {
    RememberEnteredFolder(p);
    return true;
  }
  // Creating folders tries to enter each first and needs no more than "not there".
  FailLater(p.empty() ? ENOENT : errno, p);
  return false;
}

namespace {

struct Search {
  DIR* dir;
  std::string folder;
  std::string pattern;
};

bool NextMatch(Search* s, FindData* data) {
  while (dirent* e = readdir(s->dir)) {
    const bool all = s->pattern == "*.*" || s->pattern == "*";
    if (!all && fnmatch(s->pattern.c_str(), e->d_name, 0) != 0) continue;
    const std::string full = s->folder + "/" + e->d_name;
    const uint32_t a = GetFileAttributes(full.c_str());
    data->attributes = a == kInvalidAttributes ? kAttrArchive : a;
    struct stat st;
    data->sizeLow = (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? static_cast<uint32_t>(st.st_size) : 0;
    strncpy(data->name, e->d_name, sizeof data->name - 1);
    data->name[sizeof data->name - 1] = '\0';
    return true;
  }
  return false;
}

}  // namespace

FindHandle FindFirst(const char* pattern, FindData* data) {
  const std::string p = HostPath(pattern);
  const size_t slash = p.find_last_of('/');
  auto* s = new Search{nullptr, slash == std::string::npos ? "." : (slash == 0 ? "" : p.substr(0, slash)),
                       slash == std::string::npos ? p : p.substr(slash + 1)};
  s->dir = opendir(s->folder.empty() ? "/" : s->folder.c_str());
  if (!s->dir || !NextMatch(s, data)) {
    if (s->dir) closedir(s->dir);
    Fail(ENOENT, p);
    delete s;
    return kNoFind;
  }
  return reinterpret_cast<FindHandle>(s);
}

bool FindNext(FindHandle h, FindData* data) { return NextMatch(reinterpret_cast<Search*>(h), data); }

void FindClose(FindHandle h) {
  auto* s = reinterpret_cast<Search*>(h);
  closedir(s->dir);
  delete s;
}

}  // namespace os
