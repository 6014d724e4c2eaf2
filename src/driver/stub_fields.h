// The three fixed-width text fields in the stub image. The packager overwrites them in place
// (it finds each by its contents as built, which occur exactly once in the file) and never
// changes their length, so every read sees all their characters, filler included.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/text.h"

namespace morvik {

constexpr size_t kPayloadOffsetFieldLength = 6;
constexpr size_t kInstallDirFieldLength = 128;
constexpr size_t kSetupCommandFieldLength = 128;

// Contents as built.
#define MORVIK_PAYLOAD_OFFSET_AS_BUILT "493609"
#define MORVIK_INSTALL_DIR_AS_BUILT                                                                                    \
  "INSTALL"                                                                                                            \
  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000" \
  "0000000"
#define MORVIK_SETUP_COMMAND_AS_BUILT                                                                                  \
  "SETUP.EXE"                                                                                                          \
  "                                                                                                                  " \
  "     "

// The fields themselves. Volatile so that no read is folded into code; external so that the
// dispatcher can hold on to them (the linker drops what nothing references).
extern "C" {
extern volatile const char kPayloadOffsetField[kPayloadOffsetFieldLength + 1];
extern volatile const char kInstallDirField[kInstallDirFieldLength + 1];
extern volatile const char kSetupCommandField[kSetupCommandFieldLength + 1];
}

// The stub fields as one run of a mode reads them. The modes take them as a value so that tests
// and tools can run a mode with fields other than this image's.
struct StubFields {
  Text payloadOffset;  // every character of each field, filler included
  Text installDir;
  Text setupCommand;
};

// The fields of this image. Never inlined: the two modes that read them would each hold a copy.
__attribute__((noinline)) StubFields ImageStubFields();

// The raw field texts, every character included.
Text PayloadOffsetFieldText();
Text InstallDirFieldText();
Text SetupCommandFieldText();

// Whole-text conversion to a signed 32-bit number: leading blanks (spaces), one sign and leading
// zeros are accepted; anything else (a trailing blank, a tab, a NUL, a letter, no digit at all,
// a value outside 32 bits) fails.
bool ConvertFieldNumber(const Text& text, int32_t* value);
// A payload offset field's text as a number; a text that does not convert ends the run with the
// conversion error ("'<field>' is not a valid integer value").
int32_t ConvertPayloadOffset(const Text& field);
// The same for the field in this image.
int32_t PayloadOffsetValue();

// The program of the direct-extract mode: drops the prefix through the first "|", then the
// first remaining "*", then trims.
Text ParseSetupCommand(const Text& field);
// 2 when the raw field contains "*" (start without asking), else 1.
int GetRunPromptMode(const Text& field);

}  // namespace morvik
