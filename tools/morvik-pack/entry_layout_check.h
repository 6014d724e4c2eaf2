// Where each entry's bytes lie, as the local headers say, against what the central directory
// says. The stub reads each entry through its local header; other tools read the directory. Where
// the two disagree, what the publisher tested elsewhere is not what the stub installs; where
// entries share bytes, a small archive can expand to far more than it seems to hold.
#pragma once

#include <string>
#include <vector>

#include "archive_check.h"

namespace morvik::pack {

// Problems (reasons to refuse): a local header whose method, flags, CRC or sizes differ from its
// central header, and entries whose local header, data or data descriptor overlap another's.
// Entries whose local header cannot be read are left to the test decode, which reports them.
std::vector<std::string> CheckEntryLayout(const std::string& zipPath, const std::vector<CheckedEntry>& entries);

}  // namespace morvik::pack
