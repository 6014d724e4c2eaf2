// The three fixed-width text fields in the stub image. The packager overwrites them in place
// (it finds each by its contents as built, which occur exactly once in the file) and never
// changes their length, so every read sees all their characters, filler included.
#pragma once

#include <stdint.h>

#include "base/text.h"

namespace morvik {

constexpr size_t kPayloadOffsetFieldLength = 6;
constexpr size_t kInstallDirFieldLength = 128;
constexpr size_t kSetupCommandFieldLength = 128;

// Contents as built.
#define MORVIK_PAYLOAD_OFFSET_AS_BUILT "493609"
#define MORVIK_INSTALL_DIR_AS_BUILT \
  "INSTALL"                         \
  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
#define MORVIK_SETUP_COMMAND_AS_BUILT \
  "SETUP.EXE"                         \
  "                                                                                                                       "

// The raw field texts, every character included.
Text PayloadOffsetFieldText();
Text InstallDirFieldText();
Text SetupCommandFieldText();

// Whole-field conversion to a signed 32-bit number: leading blanks, a sign and leading zeros
// are accepted; anything else (a trailing blank, a letter, no digit at all) fails.
bool ConvertFieldNumber(const Text& text, int32_t* value);
// The payload offset as a number; a field that does not convert ends the run with the
// conversion error ("'<field>' is not a valid integer value").
int32_t PayloadOffsetValue();

// The program of the direct-extract mode: drops the prefix through the first "|", then the
// first remaining "*", then trims.
Text ParseSetupCommand(const Text& field);
// 2 when the raw field contains "*" (start without asking), else 1.
int GetRunPromptMode(const Text& field);

}  // namespace morvik
