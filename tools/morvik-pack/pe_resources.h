// Reading a PE image's resources as a flat list and writing a new resource section in place of
// the old one. The resource section must be the image's last but for the base relocations
// (which nothing points into, so they can move): then replacing it moves no code or data, and
// every other byte of the image stays where it was.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pe_image.h"

namespace morvik::pack {

// A type or name: a number, or a text (kept as UTF-16 code units, compared without case).
struct ResourceId {
  bool isNumber = true;
  uint16_t number = 0;
  std::u16string text;

  static ResourceId Number(uint16_t n);
  static ResourceId Text(const std::string& ascii);
  bool operator==(const ResourceId& other) const;
};

constexpr uint16_t kResourceIcon = 3;
constexpr uint16_t kResourceGroupIcon = 14;
constexpr uint16_t kResourceVersion = 16;

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// Every resource of the image, in the directory's order. Refuses (as not a stub it can use) a
// directory that points outside the image or loops.
std::vector<Resource> ReadResources(const std::vector<uint8_t>& image, const PeLayout& layout);

// The bytes of a resource section holding `resources`, to be loaded at `sectionRva`: the three
// directory levels in the order Windows searches them (named entries sorted without case, then
// numbers ascending), the names, the data entries, then the data.
std::vector<uint8_t> BuildResourceSection(std::vector<Resource> resources, uint32_t sectionRva);

// Replaces the image's resources by `resources`; the section grows or shrinks, the relocation
// section behind it moves, and the headers (sizes, directories) follow. The checksum is left for
// the caller. Refuses an image whose resources are not last as described above, or that carries
// bytes behind its last section.
void ReplaceResources(std::vector<uint8_t>* image, const std::vector<Resource>& resources);

}  // namespace morvik::pack
