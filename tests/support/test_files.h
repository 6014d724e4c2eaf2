// Files for tests: writing inputs, reading results back, and what is where.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text);

// Host paths, taken as they are (a "\" is part of a name). The reads throw when the file
// cannot be read, the writes when it cannot be written.
void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadBytes(const std::string& path);
// A file of `size` bytes that takes no disk space.
void MakeSparseFile(const std::string& path, uint64_t size);
// Every file and folder below `root`, as relative paths ("a/", "a/b.txt"), sorted.
std::vector<std::string> ListTree(const std::string& root);

// Paths as the host or as the stub forms them: "\" and "/" both separate. Links are not followed.
void PutFile(const std::string& path, const std::string& bytes);
std::string FileBytes(const std::string& path);  // empty when it cannot be read
bool FileExists(const std::string& path);        // a regular file
bool FolderExists(const std::string& path);      // a folder (a link to one does not count)
bool AnythingAt(const std::string& path);        // a file, folder or link, even a dangling one
void MakeFolder(const std::string& path);        // with its parents
void MakeReadOnly(const std::string& path);

}  // namespace morvik::testing
