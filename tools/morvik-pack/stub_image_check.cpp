/*
 * Checks a stub's PE image from the outside in: headers, machine, optional header, section table,
 * section data, then the place of each patch field. Later steps read at offsets that earlier ones
 * have bounded, so the order matters. A structural problem ends the check with that one reason,
 * while field problems are collected, so up to three can come back together.
 */
#include "stub_image_check.h"

#include "driver/payload_bounds.h"
#include "driver/stub_fields.h"
#include "pe_image.h"
#include "stream/little_endian.h"

namespace morvik::pack {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kCode = 0x00000020;
constexpr uint32_t kExecute = 0x20000000;

// Where a section's raw data ends in the file.
uint64_t RawEnd(const PeSection& s) { return static_cast<uint64_t>(s.rawPointer) + s.rawSize; }

}  // namespace

std::vector<std::string> StubImageProblems(const std::vector<uint8_t>& image, const StubFieldPositions& at) {
  std::vector<std::string> problems;
  const uint64_t size = image.size();
  // Adds the reason and returns the list, so that a failed step can leave the function in one
  // statement.
  const auto fail = [&](const std::string& why) {
    problems.push_back("the stub is not a whole Windows program: " + why);
    return problems;
  };
  PeHeaders h;
  switch (FindPeHeaders(image.data(), image.size(), &h)) {
    case kPeNoMsDosHeader: return fail("no MS-DOS header");
    case kPeNoPeSignature: return fail("no PE header where the MS-DOS header points");
    case kPeHeadersFound: break;
  }
  const uint8_t* coff = &image[h.fileHeader];
  const uint16_t machine = Get16(coff);
  const uint16_t sections = Get16(coff + 2);
  const uint16_t characteristics = Get16(coff + 18);
  if (machine != kMachineI386 && machine != kMachineAmd64) return fail("made for neither i386 nor x86-64");
  // DLLs carry the executable-image flag as well, so the DLL flag has to be tested separately.
  if ((characteristics & kExecutableImage) == 0 || (characteristics & kDll) != 0) {
    return fail("not an executable program (a DLL or an object file)");
  }
  const uint64_t optional = h.optionalHeader;
  // The subsystem is the 16-bit value at offset 68 of the optional header, so 70 bytes must be
  // there before it is read.
  if (optional + h.optionalLength > size || h.optionalLength < 70) return fail("its optional header is cut short");
  if (h.magic != (machine == kMachineI386 ? kMagicPe32 : kMagicPe32Plus)) {
    return fail("its optional header does not match its machine");
  }
  if (Get16(&image[optional + 68]) != kSubsystemGui) return fail("not a Windows GUI program");
  std::vector<PeSection> found;
  if (sections == 0 || !ReadSectionTable(image, h, &found)) return fail("its section table is missing or cut short");
  for (const PeSection& s : found) {
    // A section without raw data occupies no bytes in the file, so its pointer is not judged.
    // RawEnd adds in 64 bits: 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and pass.
    if (s.rawSize > 0 && RawEnd(s) > size) {
      return fail(std::string("section \"") + s.name + "\" ends at byte " + std::to_string(RawEnd(s)) +
                  " of a file of " + std::to_string(size) + " bytes (cut short?)");
    }
  }
  const struct {
    size_t position;
    size_t length;
    const char* name;
  } fields[] = {
      {at.payloadOffset, kPayloadOffsetFieldLength, "payload offset field"},
      {at.installDir, kInstallDirFieldLength, "install folder field"},
      {at.setupCommand, kSetupCommandFieldLength, "setup command field"},
  };
  for (const auto& f : fields) {
    const PeSection* home = nullptr;
    for (const PeSection& s : found) {
      // One byte behind the field must lie in the section too: a 6-byte field at 0x1000 needs raw
      // data up to at least 0x1007.
      if (f.position >= s.rawPointer && f.position + f.length + 1 <= RawEnd(s)) home = &s;
    }
    // A section flagged as both data and code or executable is rejected. Writability is not asked
    // for, so read-only data qualifies.
    const bool inData = home != nullptr && (home->characteristics & kInitializedData) != 0 &&
                        (home->characteristics & (kCode | kExecute)) == 0;
    if (!inData) {
      problems.push_back(std::string("the stub's ") + f.name +
                         " does not lie in its initialised data: not a Morvik stub, or one whose texts were pasted in");
    }
  }
  return problems;
}

}  // namespace morvik::pack
