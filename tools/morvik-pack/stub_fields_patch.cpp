/*
 * Finds three fixed-width text fields in a stub's bytes, builds the texts that go into them and
 * overwrites them in place. LocateStubFields has to run on the stub as built, because a patched
 * field may no longer match its search text. The composing functions check and join the values,
 * PadTextField brings a text to full width, and PatchStubFields copies the finished texts to the
 * positions found. The stub's size stays the same, so positions found before patching still hold
 * after it.
 */
#include "stub_fields_patch.h"

#include <ctype.h>
#include <string.h>

#include "driver/stub_fields.h"
#include "pack_error.h"

namespace morvik::pack {

namespace {

// Every position where `needle` starts in `haystack`.
std::vector<size_t> FindAll(const std::vector<uint8_t>& haystack, const char* needle, size_t length) {
  std::vector<size_t> hits;
  if (haystack.size() < length) return hits;
  const uint8_t* data = haystack.data();
  for (size_t i = 0; i + length <= haystack.size();) {
    const void* hit = memmem(data + i, haystack.size() - i, needle, length);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    hits.push_back(at);
    // Moving on by one byte, not by the needle's length, also counts overlapping hits: "aa" in
    // "aaa" gives 0 and 1. LocateOne needs the full count to tell a unique field from an ambiguous
    // one.
    i = at + 1;
  }
  return hits;
}

size_t LocateOne(const std::vector<uint8_t>& stub, const char* contents, size_t length, const char* fieldName) {
  const std::vector<size_t> hits = FindAll(stub, contents, length);
  if (hits.empty()) {
    Refuse(std::string("the stub has no ") + fieldName +
           " as built: this is not a Morvik stub, or it has been packaged already");
  }
  if (hits.size() > 1) {
    Refuse(std::string("the stub holds the contents of the ") + fieldName + " " + std::to_string(hits.size()) +
           " times, so the field cannot be told apart from the copies");
  }
  return hits[0];
}

void RefuseControlCharacters(const std::string& text, const char* what) {
  // Read as unsigned char, bytes of 128 and above pass, so UTF-8 text is accepted; as signed
  // values they would be negative and count as below 32.
  for (unsigned char c : text) {
    if (c < 32 || c == 127) Refuse(std::string(what) + " contains a control character");
  }
}

}  // namespace

StubFieldPositions LocateStubFields(const std::vector<uint8_t>& stub) {
  StubFieldPositions at;
  at.payloadOffset = LocateOne(stub, MORVIK_PAYLOAD_OFFSET_AS_BUILT, kPayloadOffsetFieldLength, "payload offset field");
  at.installDir = LocateOne(stub, MORVIK_INSTALL_DIR_AS_BUILT, kInstallDirFieldLength, "install folder field");
  at.setupCommand = LocateOne(stub, MORVIK_SETUP_COMMAND_AS_BUILT, kSetupCommandFieldLength, "setup command field");
  return at;
}

std::string FormatPayloadOffsetField(uint64_t stubSize) {
  // With the limit checked first, size + 1 has at most six digits and the count of zeros below
  // cannot wrap: 999998 gives "999999" without a zero, 999999 is refused.
  if (stubSize > kMaxStubSize) {
    Refuse("the stub is " + std::to_string(stubSize) + " bytes; the six-digit offset field can only place an " +
           "archive behind a stub of at most " + std::to_string(kMaxStubSize) + " bytes");
  }
  std::string digits = std::to_string(stubSize + 1);
  return std::string(kPayloadOffsetFieldLength - digits.size(), '0') + digits;
}

std::string TrimStubText(const std::string& text) {
  // The casts below keep bytes of 128 and above even where char is signed. A text of nothing but
  // blanks leaves both ends equal and yields an empty string.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string ComposeSetupCommand(const std::string& prefix, bool startWithoutAsking, const std::string& program) {
  // Trimming comes first, so a tab or line break at either end is dropped while one inside the
  // program text is refused. The prefix is not trimmed.
  const std::string trimmedProgram = TrimStubText(program);
  if (trimmedProgram.empty()) Refuse("the setup program is empty");
  RefuseControlCharacters(trimmedProgram, "the setup program");
  RefuseControlCharacters(prefix, "the prefix");
  // The direct-extract mode cuts the field at the first "|" and drops the first "*" behind it, and
  // any "*" at all means "start without asking": inside the parts they would change the meaning.
  if (trimmedProgram.find_first_of("|*") != std::string::npos) {
    Refuse("the setup program \"" + trimmedProgram + "\" contains \"|\" or \"*\", which the stub reads as markers");
  }
  if (prefix.find_first_of("|*") != std::string::npos) {
    Refuse("the prefix \"" + prefix + "\" contains \"|\" or \"*\", which the stub reads as markers");
  }
  // Prefix "p", startWithoutAsking and program " setup.exe " give "p|*setup.exe"; without prefix
  // and flag the field is just "setup.exe". The markers count towards the length checked below.
  std::string field;
  if (!prefix.empty()) field = prefix + "|";
  if (startWithoutAsking) field += "*";
  field += trimmedProgram;
  if (field.size() > kSetupCommandFieldLength) {
    Refuse("the setup command \"" + field + "\" is " + std::to_string(field.size()) + " characters; the field holds " +
           std::to_string(kSetupCommandFieldLength));
  }
  return field;
}

std::string NormalizeInstallDir(const std::string& folder) {
  std::string dir = TrimStubText(folder);
  if (dir.empty()) return dir;
  RefuseControlCharacters(dir, "the destination folder");
  if (dir.find('/') != std::string::npos) {
    Refuse("the destination folder \"" + dir + "\" contains \"/\"; the stub splits folders at \"\\\" only");
  }
  // The stub joins the program name to this folder without a separator.
  if (dir.back() != '\\') dir += '\\';
  // Measured after the backslash is added: with a field of 128, a folder of 127 characters lacking
  // the backslash still fits, and one of 128 lacking it is refused.
  if (dir.size() > kInstallDirFieldLength) {
    Refuse("the destination folder \"" + dir + "\" is " + std::to_string(dir.size()) + " characters; the field holds " +
           std::to_string(kInstallDirFieldLength));
  }
  return dir;
}

bool InstallDirDependsOnCaller(const std::string& folder) {
  if (folder.empty()) return false;  // the archive's own folder
  // Upper-casing a copy of the first eight characters lets "<windir>\App" match too; a shorter
  // folder gives a shorter marker, which cannot match.
  std::string marker = folder.substr(0, 8);
  for (char& c : marker) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (marker == "<WINDIR>") return false;
  // The backslash is part of the test: "C:temp" is relative to the drive's current folder, so it
  // falls through and returns true, as does "\temp" with its single leading backslash.
  if (folder.size() >= 3 && isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' && folder[2] == '\\')
    return false;
  return folder.compare(0, 2, "\\\\") != 0;
}

std::string PadTextField(const std::string& text, size_t length, const char* fieldName) {
  // Has to come before the unsigned subtraction below, which would wrap to a huge number of blanks
  // for a text that is too long.
  if (text.size() > length) {
    Refuse(std::string("the ") + fieldName + " \"" + text + "\" is " + std::to_string(text.size()) +
           " characters; the field holds " + std::to_string(length));
  }
  return text + std::string(length - text.size(), ' ');
}

void PatchStubFields(std::vector<uint8_t>* stub, const StubFieldPositions& at, const StubFieldValues& values) {
  // The text is held by reference, so the table is valid just as long as `values`, which outlives
  // it within this call.
  struct Write {
    size_t position;
    const std::string& text;
    size_t length;
  };
  const Write writes[] = {
      {at.payloadOffset, values.payloadOffset, kPayloadOffsetFieldLength},
      {at.installDir, values.installDir, kInstallDirFieldLength},
      {at.setupCommand, values.setupCommand, kSetupCommandFieldLength},
  };
  for (const Write& w : writes) {
    // A value of any other length would shift or cut the stub's field: a bug here, not bad input.
    if (w.text.size() != w.length || w.position + w.length > stub->size()) {
      throw std::logic_error("field value of the wrong length or position");
    }
    memcpy(stub->data() + w.position, w.text.data(), w.length);
  }
}

}  // namespace morvik::pack
