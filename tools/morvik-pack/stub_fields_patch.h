// Finding the three fixed-width fields in a stub file and writing a packaged installer's values
// into them. The stub reads the fields as text of fixed length, so every value written here keeps
// that length: the offset right-aligned behind zeros, the texts padded with blanks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::pack {

// Byte positions of the fields in the stub file.
struct StubFieldPositions {
  size_t payloadOffset = 0;
  size_t installDir = 0;
  size_t setupCommand = 0;
};

// The full-length texts to write.
struct StubFieldValues {
  std::string payloadOffset;  // 6 characters
  std::string installDir;     // 128 characters
  std::string setupCommand;   // 128 characters
};

// Finds each field by its contents as built. Each must occur exactly once; otherwise the file is
// not a stub we can patch (or was packaged already) and the call refuses.
StubFieldPositions LocateStubFields(const std::vector<uint8_t>& stub);

// The largest stub the six-digit offset field can describe (the field holds size + 1).
constexpr uint64_t kMaxStubSize = 999998;

// "016897" for a stub of 16896 bytes: the 1-based position of the archive's first byte.
std::string FormatPayloadOffsetField(uint64_t stubSize);

// The setup field's value before padding: [prefix "|"] ["*"] program. Refuses markers or control
// characters inside the parts, an empty program and a result longer than the field.
std::string ComposeSetupCommand(const std::string& prefix, bool startWithoutAsking, const std::string& program);

// The destination folder as the stub needs it: trimmed, and with the trailing backslash the stub
// relies on when it joins file names to it. Empty stays empty ("the archive's folder").
std::string NormalizeInstallDir(const std::string& folder);
// True when the destination folder does not say where it lies by itself: neither "<WINDIR>" nor a
// drive with its root ("C:\") nor a network path ("\\server\share") starts it. The "123" mode
// resolves such a folder against the folder its caller starts it in.
bool InstallDirDependsOnCaller(const std::string& folder);

// Pads a text with blanks to the field's length; refuses a text that does not fit.
std::string PadTextField(const std::string& text, size_t length, const char* fieldName);

// Overwrites the fields in place.
void PatchStubFields(std::vector<uint8_t>* stub, const StubFieldPositions& at, const StubFieldValues& values);

// The stub's own trimming rule: every leading and trailing byte of code 32 or less goes.
std::string TrimStubText(const std::string& text);

}  // namespace morvik::pack
