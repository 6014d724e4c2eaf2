// Reading a packaged installer back: where its fields are, what they say, and the archive
// behind the stub.
//
// A packaged stub no longer holds the fields' contents as built, so they are found by their
// shape: the offset field is six digits (zeros or blanks in front) followed by its terminating
// zero, whose value minus 1 points at a ZIP record; the two text fields are runs of exactly 128
// text characters between zero bytes, the destination blank or ending in "\", the setup command
// not. That is how this packer writes them; installers made otherwise may not be recognised.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace morvik::pack {

struct InstallerFields {
  bool packaged = false;  // false: the fields still hold their contents as built
  size_t payloadOffsetAt = 0, installDirAt = 0, setupCommandAt = 0;
  std::string payloadOffset;  // the raw 6 characters
  std::string installDir;     // the raw 128 characters
  std::string setupCommand;   // the raw 128 characters
  uint64_t archiveStart = 0;  // payload offset - 1
};

// `head` is the start of the file (at least the whole stub), `fileSize` its full size, and
// `startsRecord(pos)` tells whether a ZIP record begins at `pos` of the file.
InstallerFields FindInstallerFields(const std::vector<uint8_t>& head, uint64_t fileSize,
                                    const std::function<bool(uint64_t)>& startsRecord);

InstallerFields ReadInstallerFields(const std::string& installerPath);

// Prints the fields and the archive of an installer (for --list): the archive exactly as the
// stub splits it off (from the offset field's position up to the certificate table of a signed
// installer, else to the end), and a warning for anything but a signature behind it. Returns the exit status: 0
// when the stub can install the archive, 1 when the check finds problems (they are listed).
// With a `codePage` (not 0) the names are shown as the stub on a Windows with that ANSI code
// page creates them, or as skipped.
int RunList(const std::string& installerPath, unsigned codePage, std::ostream& out);

}  // namespace morvik::pack
