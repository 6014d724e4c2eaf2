/*
 * Turns the text of SOURCE_DATE_EPOCH into seconds that fit an unsigned 32-bit time stamp; the
 * environment reader hands getenv's result, null included, straight to the parser.
 */
#include "source_date.h"

#include <stdlib.h>

#include <string>

#include "pack_error.h"

namespace morvik::pack {

std::optional<int64_t> ParseSourceDateEpoch(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string value = text;
  uint64_t seconds = 0;
  for (char c : value) {
    // The bound is tested before multiplying, so the sum stays below 2^36 and cannot wrap; a bad
    // character reaches the same error through UINT64_MAX.
    if (c < '0' || c > '9' || seconds > 0xFFFFFFFFull) {
      seconds = UINT64_MAX;
      break;
    }
    seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
  }
  if (seconds > 0xFFFFFFFFull) {
    UsageFailure("SOURCE_DATE_EPOCH is \"" + value +
                 "\"; it must be a whole number of seconds since 1970-01-01 00:00:00 UTC, at most 4294967295");
  }
  return static_cast<int64_t>(seconds);
}

std::optional<int64_t> SourceDateEpochFromEnvironment() { return ParseSourceDateEpoch(getenv("SOURCE_DATE_EPOCH")); }

}  // namespace morvik::pack
