/*
 * Prepares inputs for tests: a user TEMP value in the host registry, a stub with an archive behind
 * it, the matching offset text and a small ZIP.
 */
#include "tests/support/modes_support.h"

#include <stdio.h>

#include "os/host/registry_hooks.h"
#include "os/host/trace_hooks.h"
#include "tests/support/sample_data.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_layout.h"

namespace morvik::testing {

void SetUserTemp(const std::string& folder) {
  // The terminating NUL is part of the stored string data and must be added explicitly.
  os::host::PutRegistryValue(os::kHkeyCurrentUser, "Environment", "TEMP", os::kRegSz, folder + std::string(1, '\0'));
}

std::vector<std::string> TraceLines() { return os::host::Trace(); }

std::string StubWithArchive(size_t prefixLength, const std::vector<uint8_t>& archive) {
  // `prefixLength` counts the "MZ", so it must be at least 2 or the subtraction wraps.
  std::string stub = "MZ" + std::string(prefixLength - 2, '\x90');
  return stub + std::string(archive.begin(), archive.end());
}

std::string OffsetField(size_t prefixLength) {
  char field[16];
  // One more than the prefix length, padded to six digits: 1000 gives "001001".
  snprintf(field, sizeof field, "%06zu", prefixLength + 1);
  return field;
}

std::vector<uint8_t> SmallArchive(int extra) {
  std::vector<ZipEntryLayout> entries(2);
  entries[0].name = "SETUP.EXE";
  entries[0].content = BytesOf("MZ setup program");
  entries[1].name = "docs/readme.txt";
  entries[1].content = PatternBytes(5000);
  entries[1].method = 8;
  for (int i = 0; i < extra; ++i) {
    ZipEntryLayout more;
    more.name = "more" + std::to_string(i) + ".txt";
    more.content = BytesOf("more");
    entries.push_back(more);
  }
  return BuildZip(entries).bytes;
}

}  // namespace morvik::testing
