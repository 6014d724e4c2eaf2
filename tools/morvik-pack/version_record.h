// The version record (VS_VERSIONINFO) that Explorer's Details tab and Windows' installer
// detection read: the fixed file information and one string table, US English in the Unicode
// code page (key "040904B0", translation 0x0409 1200), the table Explorer looks up first.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvik::pack {

// Up to four numbers of 0..65535 separated by dots ("1.2", "1.2.3.4"); missing ones are 0.
// Anything else gives nothing.
std::optional<uint64_t> ParseNumericVersion(const std::string& text);

struct VersionRecord {
  uint64_t fileVersion = 0;  // the fixed file information: four 16-bit parts, most significant first
  uint64_t productVersion = 0;
  std::vector<std::pair<std::string, std::string>> strings;  // key, value (UTF-8), in this order
};

// The resource bytes of the record.
std::vector<uint8_t> BuildVersionResource(const VersionRecord& record);

// The strings and versions of an existing record, so that what a publisher does not set stays as
// the stub had it. Gives nothing for a record it cannot read.
std::optional<VersionRecord> ReadVersionResource(const std::vector<uint8_t>& data);

// UTF-8 to UTF-16; refuses (naming `what`) text that is not valid UTF-8.
std::u16string Utf16Of(const std::string& utf8, const std::string& what);

}  // namespace morvik::pack
