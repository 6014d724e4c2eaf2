/*
 * Builds an image in memory from filler, PE headers and field texts, and starts the built packer
 * for a test. The image is laid down in that order, so each later step overwrites filler. Running
 * the packer is left to RunProgram, which receives the arguments and the file size limit
 * unchanged.
 */
#include "tests/support/pack_test_files.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "driver/stub_fields.h"

namespace morvik::testing {

Bytes MakeFakeStub(size_t size) {
  Bytes stub(size, 0);
  for (size_t i = kFakeStubHeadersSize; i < size; ++i) stub[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  // The headers of an i386 GUI program: ".text" up to kFakeStubDataStart, ".data" to the end.
  const auto put16 = [&](size_t at, uint32_t v) {
    stub[at] = static_cast<uint8_t>(v);
    stub[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  stub[0] = 'M';
  stub[1] = 'Z';
  put32(0x3C, kFakeStubPeHeader);
  put32(kFakeStubPeHeader, 0x00004550);
  // With the PE signature at 0x100 these come to 0x104, 0x118 and 0x1F8: 4 bytes of signature, 20
  // of COFF header, 224 of optional header.
  const size_t coff = kFakeStubPeHeader + 4, optional = coff + 20, table = optional + 224;
  put16(coff, 0x014C);       // i386
  put16(coff + 2, 2);        // sections
  put16(coff + 16, 224);     // optional header size
  put16(coff + 18, 0x0102);  // executable, 32-bit
  put16(optional, 0x10B);    // PE32
  put16(optional + 68, 2);   // GUI
  // Sixteen data directories of 8 bytes follow this count and end the optional header: 92 + 4 +
  // 128 = 224, the length given above.
  put32(optional + 92, 16);
  // Each section gets the same start and length in memory as in the file, so an address relative
  // to the image base is also a file offset.
  const struct {
    const char* name;
    uint32_t start, end, characteristics;
  } sections[] = {{".text", 0x200, kFakeStubDataStart, 0x60000020},
                  {".data", kFakeStubDataStart, static_cast<uint32_t>(size), 0xC0000040}};
  for (size_t i = 0; i < 2; ++i) {
    const size_t h = table + 40 * i;
    memcpy(&stub[h], sections[i].name, strlen(sections[i].name));
    put32(h + 8, sections[i].end - sections[i].start);
    put32(h + 12, sections[i].start);
    put32(h + 16, sections[i].end - sections[i].start);
    put32(h + 20, sections[i].start);
    put32(h + 36, sections[i].characteristics);
  }
  const std::string fields[] = {MORVIK_INSTALL_DIR_AS_BUILT, MORVIK_PAYLOAD_OFFSET_AS_BUILT,
                                MORVIK_SETUP_COMMAND_AS_BUILT};
  // The default size of 16896 puts the first field at 8448 - 160 = 8288.
  size_t at = size / 2 - 160;
  for (const std::string& f : fields) {
    if (at + f.size() + 1 > size) throw std::runtime_error("fake stub too small");
    stub[at - 1] = 0;
    std::copy(f.begin(), f.end(), stub.begin() + static_cast<ptrdiff_t>(at));
    stub[at + f.size()] = 0;
    // Rounds text plus terminator up to a multiple of 32: 31 characters advance by 32, 32
    // characters by 64. The next field thus begins past this terminator.
    at += (f.size() + 1 + 31) / 32 * 32;
  }
  return stub;
}

std::string PackToolPath() { return std::string(MORVIK_BINARY_DIR) + "/bin/morvik-pack"; }

// PackToolPath lies under the folder RunProgram checks for, so a configured emulator applies here
// too.
ToolRun RunPackTool(const std::vector<std::string>& args, uint64_t fileSizeLimit, bool signalAtLimit) {
  std::vector<std::string> argv = {PackToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, fileSizeLimit, signalAtLimit);
}

}  // namespace morvik::testing
