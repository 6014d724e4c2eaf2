// Files and folders over kernel32 (ANSI).
#include "os/file.h"

#include "os/win32/win.h"

namespace os {

FileHandle OpenFile(const char* path, OpenMode mode, uint32_t* error) {
  // The base case reads a file that must already exist. Both other modes add write access, but
  // only CreateReadWrite makes a missing file, and it empties one that is there.
  DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
  if (mode != OpenMode::ReadShared) access |= GENERIC_WRITE;
  if (mode == OpenMode::CreateReadWrite) disposition = CREATE_ALWAYS;
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Read straight after the failed call, before another system call can replace the number.
    if (error) *error = GetLastError();
    return kNoFile;
  }
  if (error) *error = 0;
  return reinterpret_cast<FileHandle>(h);
}

// Reading at the end of a file succeeds with *got at 0, so the end shows in the count and not in
// the result.
bool ReadFile(FileHandle f, void* buffer, uint32_t n, uint32_t* got) {
  DWORD done = 0;
  const BOOL ok = ::ReadFile(reinterpret_cast<HANDLE>(f), buffer, n, &done, nullptr);
  *got = done;
  return ok != 0;
}

bool WriteFile(FileHandle f, const void* buffer, uint32_t n, uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(reinterpret_cast<HANDLE>(f), buffer, n, &done, nullptr);
  *written = done;
  return ok != 0;
}

// The position travels in two halves: 0x100000005 is sent as high 1 and low 5.
bool SeekFile(FileHandle f, uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  const DWORD low =
      SetFilePointer(reinterpret_cast<HANDLE>(f), static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  // 0xFFFFFFFF is also the proper low half of a position such as 0x1FFFFFFFF, so the last error
  // decides whether it means failure.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool FileLength(FileHandle f, uint64_t* length) {
  DWORD high = 0;
  const DWORD low = GetFileSize(reinterpret_cast<HANDLE>(f), &high);
  // The same ambiguity as in SeekFile: a file of 0xFFFFFFFF bytes gives this value without an
  // error. On failure *length keeps its old value.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *length = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

bool CloseFile(FileHandle f) { return CloseHandle(reinterpret_cast<HANDLE>(f)) != 0; }

uint32_t LastError() { return GetLastError(); }

// Takes local time, while the system stores UTC, hence the two conversions. An impossible date
// such as month 13 fails in the first one, before the file is touched. Creation and access times
// stay as they are.
bool SetLastWriteTime(FileHandle f, const LocalTime& t) {
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
  return SetFileTime(reinterpret_cast<HANDLE>(f), nullptr, nullptr, &utc) != 0;
}

bool DeleteFile(const char* path) { return DeleteFileA(path) != 0; }
// FALSE lets the copy replace an existing target.
bool CopyFile(const char* from, const char* to) { return CopyFileA(from, to, FALSE) != 0; }
uint32_t GetFileAttributes(const char* path) { return GetFileAttributesA(path); }
bool SetFileAttributes(const char* path, uint32_t attributes) { return SetFileAttributesA(path, attributes) != 0; }
bool CreateDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }
// Succeeds only for an empty folder.
bool RemoveDirectory(const char* path) { return RemoveDirectoryA(path) != 0; }
bool SetCurrentDirectory(const char* path) { return SetCurrentDirectoryA(path) != 0; }

namespace {
void Fill(const WIN32_FIND_DATAA& w, FindData* data) {
  data->attributes = w.dwFileAttributes;
  data->sizeLow = w.nFileSizeLow;
  CopyTruncated(data->name, w.cFileName, sizeof data->name);
}
}  // namespace

// *data is filled only when something matched. The handle belongs to the caller and goes back
// through FindClose, not CloseFile.
FindHandle FindFirst(const char* pattern, FindData* data) {
  WIN32_FIND_DATAA w;
  HANDLE h = FindFirstFileA(pattern, &w);
  if (h == INVALID_HANDLE_VALUE) return kNoFind;
  Fill(w, data);
  return reinterpret_cast<FindHandle>(h);
}

// False means the end of the listing as well as an error; LastError tells the two apart.
bool FindNext(FindHandle h, FindData* data) {
  WIN32_FIND_DATAA w;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(h), &w)) return false;
  Fill(w, data);
  return true;
}

void FindClose(FindHandle h) { ::FindClose(reinterpret_cast<HANDLE>(h)); }

}  // namespace os
