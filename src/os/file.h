// Files and folders, as the stub and the engine need them. Paths are ANSI texts with "\" as the
// separator; the host backend maps "\" to "/" so the same code runs on Linux.
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace os {

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;

// System error numbers the callers test for.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;

enum class OpenMode {
  ReadShared,         // existing file, read only; others may read and write meanwhile
  ReadWriteExisting,  // existing file, read and write; shared for reading and writing
  CreateReadWrite,    // create or truncate, read and write; shared for reading and writing
};

// Opens a file; on failure returns kNoFile and stores the system error number in *error.
FileHandle OpenFile(const char* path, OpenMode mode, uint32_t* error);
// Reads up to n bytes; *got receives the count. False on an I/O error.
bool ReadFile(FileHandle f, void* buffer, uint32_t n, uint32_t* got);
// Writes n bytes; *written receives the count. False on an I/O error.
bool WriteFile(FileHandle f, const void* buffer, uint32_t n, uint32_t* written);
// Moves to an absolute position.
bool SeekFile(FileHandle f, uint64_t position);
// The file's length in bytes.
bool FileLength(FileHandle f, uint64_t* length);
// False when the system reports a failure closing the file.
bool CloseFile(FileHandle f);
// The system error number of the last failed call on this thread. Never inlined (nor
// GetFileAttributes below): one call of the import for all callers, where each inlined call is
// an import address the loader relocates in the stub.
__attribute__((noinline)) uint32_t LastError();

// Sets the last-write time from local calendar parts; false when they do not form a valid time.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
bool SetLastWriteTime(FileHandle f, const LocalTime& t);

bool DeleteFile(const char* path);
bool CopyFile(const char* from, const char* to);                         // replaces an existing target
__attribute__((noinline)) uint32_t GetFileAttributes(const char* path);  // kInvalidAttributes on failure
bool SetFileAttributes(const char* path, uint32_t attributes);
bool CreateDirectory(const char* path);
bool RemoveDirectory(const char* path);
bool SetCurrentDirectory(const char* path);

// Directory search with every kind of entry included ("." and ".." too).
struct FindData {
  uint32_t attributes;
  // The size's low 32 bits, all the size report reads. (A 64-bit member would make the structure
  // 8-byte aligned on i686, and every function with one on its stack realign its frame.)
  uint32_t sizeLow;
  char name[260];
};
using FindHandle = intptr_t;
constexpr FindHandle kNoFind = -1;
FindHandle FindFirst(const char* pattern, FindData* data);
bool FindNext(FindHandle h, FindData* data);
void FindClose(FindHandle h);

}  // namespace os
