#include "stub_image_check.h"

#include "driver/stub_fields.h"
#include "stream/little_endian.h"

namespace morvik::pack {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kCode = 0x00000020;
constexpr uint32_t kExecute = 0x20000000;

struct Section {
  std::string name;
  uint64_t start = 0, end = 0;  // raw data in the file
  uint32_t characteristics = 0;
};

}  // namespace

std::vector<std::string> StubImageProblems(const std::vector<uint8_t>& image, const StubFieldPositions& at) {
  std::vector<std::string> problems;
  const uint64_t size = image.size();
  const auto fail = [&](const std::string& why) {
    problems.push_back("the stub is not a whole Windows program: " + why);
    return problems;
  };
  if (size < 0x40 || image[0] != 'M' || image[1] != 'Z') return fail("no MS-DOS header");
  const uint64_t pe = Get32(&image[0x3C]);
  if (pe + 24 > size || Get32(&image[pe]) != 0x00004550) return fail("no PE header where the MS-DOS header points");
  const uint8_t* coff = &image[pe + 4];
  const uint16_t machine = Get16(coff);
  const uint16_t sections = Get16(coff + 2);
  const uint16_t optionalSize = Get16(coff + 16);
  const uint16_t characteristics = Get16(coff + 18);
  if (machine != kMachineI386 && machine != kMachineAmd64) return fail("made for neither i386 nor x86-64");
  if ((characteristics & kExecutableImage) == 0 || (characteristics & kDll) != 0) {
    return fail("not an executable program (a DLL or an object file)");
  }
  const uint64_t optional = pe + 24;
  if (optional + optionalSize > size || optionalSize < 70) return fail("its optional header is cut short");
  const uint16_t magic = Get16(&image[optional]);
  if (magic != (machine == kMachineI386 ? kMagicPe32 : kMagicPe32Plus)) {
    return fail("its optional header does not match its machine");
  }
  if (Get16(&image[optional + 68]) != kSubsystemGui) return fail("not a Windows GUI program");
  const uint64_t table = optional + optionalSize;
  if (sections == 0 || table + static_cast<uint64_t>(sections) * kSectionHeaderSize > size) {
    return fail("its section table is missing or cut short");
  }
  std::vector<Section> found;
  for (uint16_t i = 0; i < sections; ++i) {
    const uint8_t* h = &image[table + static_cast<uint64_t>(i) * kSectionHeaderSize];
    Section s;
    for (int k = 0; k < 8 && h[k] != 0; ++k) s.name += static_cast<char>(h[k]);
    s.start = Get32(h + 20);
    s.end = s.start + Get32(h + 16);
    s.characteristics = Get32(h + 36);
    if (s.end > s.start && s.end > size) {
      return fail("section \"" + s.name + "\" ends at byte " + std::to_string(s.end) + " of a file of " +
                  std::to_string(size) + " bytes (cut short?)");
    }
    found.push_back(s);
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
    const Section* home = nullptr;
    for (const Section& s : found) {
      if (f.position >= s.start && f.position + f.length + 1 <= s.end) home = &s;
    }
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
