#include "driver/stub_fields.h"

#include "os/fatal.h"

namespace morvik {

// Volatile, so the optimiser keeps each field whole and in one place: it may neither fold a
// read into code nor merge the bytes with another constant. The declarations in the header give
// them external linkage (a const object would otherwise be private to this file).
extern "C" {
volatile const char kPayloadOffsetField[kPayloadOffsetFieldLength + 1] = MORVIK_PAYLOAD_OFFSET_AS_BUILT;
volatile const char kInstallDirField[kInstallDirFieldLength + 1] = MORVIK_INSTALL_DIR_AS_BUILT;
volatile const char kSetupCommandField[kSetupCommandFieldLength + 1] = MORVIK_SETUP_COMMAND_AS_BUILT;
}

static_assert(sizeof(MORVIK_PAYLOAD_OFFSET_AS_BUILT) == kPayloadOffsetFieldLength + 1, "offset field length");
static_assert(sizeof(MORVIK_INSTALL_DIR_AS_BUILT) == kInstallDirFieldLength + 1, "install dir field length");
static_assert(sizeof(MORVIK_SETUP_COMMAND_AS_BUILT) == kSetupCommandFieldLength + 1, "setup field length");

namespace {
Text ReadField(const volatile char* field, size_t length) {
  Text t;
  char* out = t.resize(length);
  for (size_t i = 0; i < length; ++i) out[i] = field[i];
  return t;
}
}  // namespace

Text PayloadOffsetFieldText() { return ReadField(kPayloadOffsetField, kPayloadOffsetFieldLength); }
Text InstallDirFieldText() { return ReadField(kInstallDirField, kInstallDirFieldLength); }
Text SetupCommandFieldText() { return ReadField(kSetupCommandField, kSetupCommandFieldLength); }

StubFields ImageStubFields() {
  // Each field's text made in its place, not made and moved.
  return StubFields{PayloadOffsetFieldText(), InstallDirFieldText(), SetupCommandFieldText()};
}

bool ConvertFieldNumber(const Text& text, int32_t* value) {
  // Blanks in front let a shorter number stand right-aligned; nothing may follow the digits.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  // The magnitude in 32 bits: it may not pass 2^31 (the least value's), tested before each step.
  uint32_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint32_t digit = static_cast<uint32_t>(text[i] - '0');
    if (n > 0x80000000u / 10 || n * 10 > 0x80000000u - digit) return false;
    n = n * 10 + digit;
  }
  if (!negative && n > 0x7FFFFFFFu) return false;
  *value = static_cast<int32_t>(negative ? 0u - n : n);
  return true;
}

int32_t ConvertPayloadOffset(const Text& field) {
  int32_t value = 0;
  if (!ConvertFieldNumber(field, &value)) RaiseConvertError(field);
  return value;
}

int32_t PayloadOffsetValue() { return ConvertPayloadOffset(PayloadOffsetFieldText()); }

Text ParseSetupCommand(const Text& field) {
  const size_t bar = field.find('|');
  const size_t from = bar == Text::npos ? 0 : bar + 1;
  // The part behind the bar without its first star: the bytes around the star appended to one text.
  const size_t star = field.find('*', from);
  const size_t until = star == Text::npos ? field.size() : star;
  Text command(field.c_str() + from, until - from);
  if (star != Text::npos) command.append(field.c_str() + star + 1, field.size() - star - 1);
  return Trim(command);
}

int GetRunPromptMode(const Text& field) { return field.find('*') == Text::npos ? 1 : 2; }

}  // namespace morvik
