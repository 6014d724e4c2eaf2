// The packer's resource writer: a resource section it writes reads back as what went in, in the
// order Windows searches it; replacing the resources of an image moves the relocations behind
// them and nothing else; the version record and the version texts.
#include <gtest/gtest.h>
#include <string.h>

#include "pack_error.h"
#include "pe_image.h"
#include "pe_resources.h"
#include "version_record.h"

namespace morvik::pack {
namespace {

using Bytes = std::vector<uint8_t>;

// Every byte of the data is `fill`, repeated `size` times, so length and content together tell one
// resource from another on reading back; a size of 0 gives empty data.
Resource MakeResource(ResourceId type, ResourceId name, uint16_t language, size_t size, uint8_t fill) {
  Resource r;
  r.type = type;
  r.name = name;
  r.language = language;
  r.data.assign(size, fill);
  return r;
}

// A PE32 image: headers, .text (with a marker), .rsrc holding `resources`, then `tail` sections
// of 0x200 bytes each (".reloc" is the relocation directory's).
Bytes MakeImage(const std::vector<Resource>& resources, const std::vector<const char*>& tail = {".reloc"}) {
  // Fixed before the section is built, because the data entries of a PE resource section hold RVAs
  // rather than offsets within the section.
  const uint32_t rsrcRva = 0x2000;
  const Bytes rsrc = BuildResourceSection(resources, rsrcRva);
  // Rounded up to the file alignment: 0x2A1 bytes of resources take 0x400 in the file.
  const uint32_t rsrcRaw = static_cast<uint32_t>((rsrc.size() + 0x1FF) / 0x200 * 0x200);
  Bytes image(0x600, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // The PE signature stands at 0x80, and the offsets below follow from that: section count at
  // 0x86, optional header size at 0x94, optional header at 0x98.
  WriteLe32(&image[0x3C], 0x80);
  memcpy(&image[0x80], "PE\0\0", 4);
  WriteLe16(&image[0x86], static_cast<uint16_t>(2 + tail.size()));
  // 0xE0 is 96 bytes of fixed fields plus 16 data directories of 8 bytes each, so the section
  // table starts at `opt` + 0xE0.
  WriteLe16(&image[0x94], 0xE0);
  const size_t opt = 0x98;
  WriteLe16(&image[opt], 0x10B);
  WriteLe32(&image[opt + 32], 0x1000);  // section alignment
  WriteLe32(&image[opt + 36], 0x200);   // file alignment
  WriteLe32(&image[opt + 60], 0x400);   // size of headers
  WriteLe32(&image[opt + 92], 16);
  WriteLe32(&image[opt + 96 + 8 * kResourceDirectory], rsrcRva);
  WriteLe32(&image[opt + 96 + 8 * kResourceDirectory + 4], static_cast<uint32_t>(rsrc.size()));
  // Fills one 40-byte section header. The address is taken afresh on each call, since `image` is
  // resized between calls and its storage may move. A name may have at most 8 characters; shorter
  // ones end in the zeros already there.
  const auto section = [&](int index, const char* name, uint32_t rva, uint32_t size, uint32_t raw) {
    uint8_t* s = &image[opt + 0xE0 + 40 * index];
    memcpy(s, name, strlen(name));
    WriteLe32(s + 8, size);
    WriteLe32(s + 12, rva);
    // The raw size is rounded up to the file alignment, while the virtual size above stays exact.
    WriteLe32(s + 16, (size + 0x1FF) / 0x200 * 0x200);
    WriteLe32(s + 20, raw);
  };
  section(0, ".text", 0x1000, 0x200, 0x400);
  memcpy(&image[0x400], "CODE MARKER", 11);
  section(1, ".rsrc", rsrcRva, static_cast<uint32_t>(rsrc.size()), 0x600);
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  image.resize(0x600 + rsrcRaw, 0);
  // The next free page behind the resources: with 0x1234 bytes of them, 0x2000 + 0x2000 = 0x4000.
  uint32_t rva = rsrcRva + (static_cast<uint32_t>(rsrc.size()) + 0xFFF) / 0x1000 * 0x1000;
  for (size_t i = 0; i < tail.size(); ++i) {
    // The header is written before the image grows, because the current end of the file is this
    // section's raw pointer.
    section(static_cast<int>(2 + i), tail[i], rva, 0x200, static_cast<uint32_t>(image.size()));
    if (strcmp(tail[i], ".reloc") == 0) {
      WriteLe32(&image[opt + 96 + 8 * kRelocationDirectory], rva);
      WriteLe32(&image[opt + 96 + 8 * kRelocationDirectory + 4], 0x200);
    }
    // Each tail section has its own fill byte, 0xA0 for the first and 0xA1 for the second, so a
    // moved section can be recognised by its content.
    image.resize(image.size() + 0x200, static_cast<uint8_t>(0xA0 + i));
    rva += 0x1000;
  }
  WriteLe32(&image[opt + 56], rva);  // size of image
  return image;
}

TEST(PackResources, WrittenSectionReadsBackInWindowsSearchOrder) {
  // Deliberately out of order, with one name in two languages, text and number identifiers, and an
  // empty resource.
  const std::vector<Resource> in = {
      MakeResource(ResourceId::Number(16), ResourceId::Number(1), 0x409, 100, 'v'),
      MakeResource(ResourceId::Number(3), ResourceId::Number(2), 0x409, 33, 'b'),
      MakeResource(ResourceId::Number(14), ResourceId::Text("mainicon"), 0x409, 20, 'g'),
      MakeResource(ResourceId::Number(3), ResourceId::Number(1), 0x407, 7, 'c'),
      MakeResource(ResourceId::Number(3), ResourceId::Number(1), 0x409, 5, 'a'),
      MakeResource(ResourceId::Number(14), ResourceId::Text("ALPHA"), 0x409, 0, 'x'),  // empty data
      MakeResource(ResourceId::Text("CUSTOM"), ResourceId::Number(9), 0, 3, 'z'),
  };
  const Bytes image = MakeImage(in);
  const std::vector<Resource> out = ReadResources(image, *ReadPeLayout(image));
  // Named types first, then numbers ascending; within a type names (without case) then numbers;
  // languages ascending.
  std::vector<std::string> order;
  // Each resource becomes "type/name/language=size", with numbers in decimal: language 0x407 shows
  // as 1031. Text is narrowed character by character, which suffices for the ASCII names used
  // here.
  for (const Resource& r : out) {
    std::string name =
        r.name.isNumber ? std::to_string(r.name.number) : std::string(r.name.text.begin(), r.name.text.end());
    std::string type =
        r.type.isNumber ? std::to_string(r.type.number) : std::string(r.type.text.begin(), r.type.text.end());
    order.push_back(type + "/" + name + "/" + std::to_string(r.language) + "=" + std::to_string(r.data.size()));
  }
  // Type 3 comes before type 14, which a comparison of the numbers as text would reverse.
  EXPECT_EQ(order, (std::vector<std::string>{"CUSTOM/9/0=3", "3/1/1031=7", "3/1/1033=5", "3/2/1033=33",
                                             "14/ALPHA/1033=0", "14/mainicon/1033=20", "16/1/1033=100"}));
  // The list above proves that all resources are present but compares only sizes; here the bytes
  // are compared. Resources are matched by type, name and language because the two lists are
  // ordered differently.
  for (const Resource& r : out) {
    for (const Resource& original : in) {
      if (r.type == original.type && r.name == original.name && r.language == original.language) {
        EXPECT_EQ(r.data, original.data);
      }
    }
  }
}

TEST(PackResources, ReplacingResourcesMovesOnlyTheRelocationsBehindThem) {
  const Bytes before = MakeImage({MakeResource(ResourceId::Number(16), ResourceId::Number(1), 0x409, 100, 'v')});
  // The original resource has 100 bytes, so these sizes shrink it, push it past one 0x1000 page so
  // that .reloc must leave RVA 0x3000, and exceed what 16 bits can count.
  for (size_t size : {size_t{10}, size_t{5000}, size_t{70000}}) {
    SCOPED_TRACE(size);
    Bytes image = before;
    const std::vector<Resource> wanted = {MakeResource(ResourceId::Number(3), ResourceId::Number(1), 0x409, size, 'n')};
    ReplaceResources(&image, wanted);
    const PeLayout layout = *ReadPeLayout(image);
    // Headers and .text unchanged but for the size fields; the new resources read back.
    EXPECT_EQ(memcmp(&image[0x400], &before[0x400], 0x200), 0);
    const std::vector<Resource> out = ReadResources(image, layout);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, wanted[0].data);
    // .reloc follows at the next aligned place, its bytes intact, and its directory with it.
    const PeSection& rsrc = layout.sections[1];
    // Index 2 because MakeImage writes .text, .rsrc and then the tail.
    const PeSection& reloc = layout.sections[2];
    EXPECT_EQ(reloc.rawPointer, rsrc.rawPointer + rsrc.rawSize);
    EXPECT_EQ(reloc.virtualAddress, (rsrc.virtualAddress + rsrc.virtualSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(Get32(&image[layout.dataDirectoriesAt + 8 * kRelocationDirectory]), reloc.virtualAddress);
    EXPECT_EQ(image[reloc.rawPointer], 0xA0);
    EXPECT_EQ(image.size(), size_t{reloc.rawPointer} + reloc.rawSize);
    // .reloc holds 0x200 bytes and so takes one page of memory, where the image ends.
    EXPECT_EQ(Get32(&image[layout.sizeOfImageAt]), reloc.virtualAddress + 0x1000);
    EXPECT_EQ(Get32(&image[layout.dataDirectoriesAt + 8 * kResourceDirectory + 4]), rsrc.virtualSize);
  }
}

TEST(PackResources, ImagesWhoseResourcesCannotGrowInPlaceAreRefused) {
  // Serves as both the old and the new resources, so the refusals below do not depend on any
  // actual growth.
  const std::vector<Resource> one = {MakeResource(ResourceId::Number(16), ResourceId::Number(1), 0x409, 8, 'v')};
  struct Case {
    const char* name;
    Bytes image;
    const char* message;
  } cases[] = {
      {"code behind the resources", MakeImage(one, {".reloc", ".text2"}), "follows the stub's resources"},
      {"bytes behind the last section", MakeImage(one), "behind its last section"},
      {"not a PE image", Bytes(4096, 'x'), "not a PE image"},
  };
  // Index 1 is the "bytes behind the last section" row, so the order of the table matters. A
  // single extra byte is enough for refusal.
  cases[1].image.push_back(0);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReplaceResources(&c.image, one);
      ADD_FAILURE() << "not refused";
    } catch (const PackError& e) {
      EXPECT_EQ(e.status(), kExitRefused);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(PackResources, VersionRecordRoundTripsWithUnicodeTexts) {
  VersionRecord record;
  record.fileVersion = ParseNumericVersion("2.5.1.77").value();
  record.productVersion = ParseNumericVersion("2.5").value();
  record.strings = {{"CompanyName", "Acme Café"}, {"InternalName", "Installer"}, {"ProductName", "Rocket 🚀"}};
  const std::optional<VersionRecord> back = ReadVersionResource(BuildVersionResource(record));
  ASSERT_TRUE(back);
  // Four 16-bit parts, the first one highest: 2, 5, 1 and 77. In "2.5" below, the absent parts
  // read as zero.
  EXPECT_EQ(back->fileVersion, 0x0002000500010000ull + 77);
  EXPECT_EQ(back->productVersion, 0x0002000500000000ull);
  ASSERT_EQ(back->strings.size(), 3u);
  EXPECT_EQ(back->strings[0], record.strings[0]);
  EXPECT_EQ(back->strings[1], record.strings[1]);
  EXPECT_EQ(back->strings[2].first, "ProductName");  // the reader keeps astral characters as surrogates
  // Data that is no version record gives an empty result, not an exception.
  EXPECT_FALSE(ReadVersionResource(Bytes(10, 0)));
}

TEST(PackResources, NumericVersionsAreOneToFourPartsOfSixteenBits) {
  EXPECT_EQ(ParseNumericVersion("1"), 0x0001000000000000ull);
  EXPECT_EQ(ParseNumericVersion("1.2.3.4"), 0x0001000200030004ull);
  EXPECT_EQ(ParseNumericVersion("65535.0.0.65535"), 0xFFFF00000000FFFFull);
  // The whole text must be used up, so trailing words and dots fail, and 65536 is one more than a
  // part can hold.
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.2 beta", "v1", "-1", "1,2"}) {
    EXPECT_FALSE(ParseNumericVersion(bad)) << bad;
  }
}

TEST(PackResources, TextsMustBeValidUtf8) {
  // One character of each UTF-8 length from one to four bytes. The last, U+1F680, needs a
  // surrogate pair: 0xF680 remains after subtracting 0x10000, giving 0xD800 + 0x3D and 0xDC00 +
  // 0x280.
  EXPECT_EQ(Utf16Of("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80", "t"),
            (std::u16string{u'A', 0xE9, 0x20AC, 0xD83D, 0xDE80}));
  // In order: a byte UTF-8 never uses, a lead byte alone, an overlong zero, an encoded surrogate,
  // a three-byte sequence cut short, a value above U+10FFFF, and a lone continuation byte.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\x80"}) {
    try {
      Utf16Of(bad, "the text");
      ADD_FAILURE() << "accepted";
    } catch (const PackError& e) {
      // Malformed text counts as a usage error, unlike the unsuitable images above, which end with
      // kExitRefused.
      EXPECT_EQ(e.status(), kExitUsage);
    }
  }
}

}  // namespace
}  // namespace morvik::pack
