/*
 * Reads the resource tree of a PE image into a flat list and writes such a list back as a new
 * resource section. Reading copies each leaf's bytes together with its type, name and language, so
 * the list no longer depends on the image. Building sorts the list, regroups it into a tree and
 * lays it out in one buffer. Replacing puts that buffer into the image, moves the relocations
 * behind it and patches the headers. Links inside the tree count from its root, but data entries
 * hold RVAs, so the builder must know the section's address.
 */
#include "pe_resources.h"

#include <string.h>

#include <algorithm>

#include "pack_error.h"
#include "stream/little_endian.h"

namespace morvik::pack {

ResourceId ResourceId::Number(uint16_t n) {
  ResourceId id;
  id.number = n;
  return id;
}

ResourceId ResourceId::Text(const std::string& ascii) {
  ResourceId id;
  id.isNumber = false;
  // The step through unsigned char keeps a byte above 0x7F from being sign-extended to 0xFFxx.
  for (char c : ascii) id.text += static_cast<char16_t>(static_cast<unsigned char>(c));
  return id;
}

namespace {

// Folds ASCII letters only; other characters compare as they are. Equality and order both use
// this, and they must agree for the grouping in BuildResourceSection to work.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string UpperText(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) c = Upper(c);
  return out;
}

// Windows' order within one directory: names first, sorted without case, then numbers.
bool Before(const ResourceId& a, const ResourceId& b) {
  if (a.isNumber != b.isNumber) return !a.isNumber;
  if (a.isNumber) return a.number < b.number;
  return UpperText(a.text) < UpperText(b.text);
}

// [[noreturn]] lets Offset end in this call without returning a value.
[[noreturn]] void BadResources(const std::string& why) { Refuse("the stub's resources cannot be read: " + why); }

// Keeps references to the image and the layout, so both must outlive the reader. Reads of the
// image go through Inside or Offset first, which turn a position into a checked file offset.
class ResourceReader {
 public:
  ResourceReader(const std::vector<uint8_t>& image, const PeLayout& layout, uint32_t rootRva)
      : image_(image), layout_(layout), root_(Offset(rootRva, 16)) {}

  // Walks one table and calls itself for subdirectories. `partial` carries the ids collected on
  // the way down; a leaf adds its language and data and is appended to `out`.
  void Directory(uint32_t at, int level, Resource partial, std::vector<Resource>* out) {
    // Counts tables entered. The depth is bounded by the level check below, but many entries may
    // point to the same table, which could multiply the work without this limit.
    if (++visited_ > 100000) BadResources("too many directory entries (a loop?)");
    const size_t table = Inside(at, 16);
    // Named and numbered entries are counted separately but stand in one run, so a single loop
    // reads both.
    const uint32_t count = Get16(&image_[table + 12]) + static_cast<uint32_t>(Get16(&image_[table + 14]));
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = Inside(at + 16 + 8 * i, 8);
      const uint32_t nameField = Get32(&image_[entry]);
      const uint32_t target = Get32(&image_[entry + 4]);
      ResourceId id;
      // The high bit marks a name; the other 31 bits are its offset from the root. 0x80000120
      // means a string at 0x120: a 16-bit length in characters, then the characters.
      if (nameField & 0x80000000u) {
        id.isNumber = false;
        const size_t name = Inside(nameField & 0x7FFFFFFFu, 2);
        const uint16_t length = Get16(&image_[name]);
        // Called only for its bounds check; the loop below reads from the offset found before.
        Inside((nameField & 0x7FFFFFFFu) + 2, 2u * length);
        for (uint16_t k = 0; k < length; ++k) id.text += static_cast<char16_t>(Get16(&image_[name + 2 + 2 * k]));
      } else {
        id.number = static_cast<uint16_t>(nameField);
      }
      // A fresh copy for each entry keeps one sibling's ids out of the next.
      Resource r = partial;
      if (level == 0) r.type = id;
      if (level == 1) r.name = id;
      if (level == 2) r.language = id.number;
      const bool isDirectory = (target & 0x80000000u) != 0;
      // Levels 0 and 1 must lead to tables and level 2 to data. This also ends the recursion after
      // three levels.
      if (isDirectory != (level < 2)) BadResources("a directory where data belongs, or the reverse");
      if (isDirectory) {
        Directory(target & 0x7FFFFFFFu, level + 1, r, out);
      } else {
        const size_t dataEntry = Inside(target, 16);
        const uint32_t rva = Get32(&image_[dataEntry]);
        const uint32_t size = Get32(&image_[dataEntry + 4]);
        r.codePage = Get32(&image_[dataEntry + 8]);
        // The data entry was found by an offset from the root, but the address inside it is an
        // RVA, hence Offset and not Inside.
        const size_t from = Offset(rva, size);
        r.data.assign(image_.begin() + static_cast<ptrdiff_t>(from),
                      image_.begin() + static_cast<ptrdiff_t>(from + size));
        out->push_back(std::move(r));
      }
    }
  }

 private:
  // File offset of `size` bytes at `rva`, which must lie in a section's file bytes.
  size_t Offset(uint32_t rva, uint32_t size) const {
    for (const PeSection& s : layout_.sections) {
      // Written with subtractions so that large values cannot wrap. With a section at RVA 0x5000,
      // raw size 0x400 and raw pointer 0x1200, RVA 0x5010 gives file offset 0x1210 and leaves room
      // for 0x3F0 bytes.
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize &&
          size <= s.rawSize - (rva - s.virtualAddress)) {
        const size_t at = s.rawPointer + static_cast<size_t>(rva - s.virtualAddress);
        if (at > image_.size() || size > image_.size() - at) break;
        return at;
      }
    }
    BadResources("data at RVA " + std::to_string(rva) + " lies outside the file");
  }
  // File offset of `size` bytes at `at` from the directory's start.
  size_t Inside(uint32_t at, uint32_t size) const {
    if (at > image_.size() - root_ || size > image_.size() - root_ - at) BadResources("a directory runs past the file");
    return root_ + at;
  }

  const std::vector<uint8_t>& image_;
  const PeLayout& layout_;
  // Must stay declared after image_ and layout_: members are initialised in this order, and Offset
  // uses both to compute it.
  size_t root_;
  int visited_ = 0;
};

void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) { WriteLe16(&(*b)[at], static_cast<uint16_t>(v)); }
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { WriteLe32(&(*b)[at], v); }

// AlignUp(13, 8) is 16 and AlignUp(16, 8) stays 16. An alignment of 0 leaves the value as it is.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

bool ResourceId::operator==(const ResourceId& other) const {
  if (isNumber != other.isNumber) return false;
  return isNumber ? number == other.number : UpperText(text) == UpperText(other.text);
}

std::vector<Resource> ReadResources(const std::vector<uint8_t>& image, const PeLayout& layout) {
  // An image without a resource directory gives an empty list, not a refusal.
  if (layout.dataDirectoryCount <= kResourceDirectory) return {};
  const uint32_t rva = Get32(&image[layout.dataDirectoriesAt + 8 * kResourceDirectory]);
  if (rva == 0) return {};
  std::vector<Resource> out;
  ResourceReader(image, layout, rva).Directory(0, 0, Resource(), &out);
  return out;
}

// Takes the list by value because it is sorted here. An empty list yields just the root table, 16
// zero bytes.
std::vector<uint8_t> BuildResourceSection(std::vector<Resource> resources, uint32_t sectionRva) {
  // Sorting brings equal types, and equal names within a type, next to each other, which the
  // grouping below depends on. Entries with the same type, name and language are all kept, in
  // their given order.
  std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return Before(a.type, b.type);
    if (!(a.name == b.name)) return Before(a.name, b.name);
    return a.language < b.language;
  });
  // The tree: types, their names, their languages (indexes into `resources`).
  struct NameNode {
    ResourceId id;
    std::vector<size_t> leaves;
  };
  struct TypeNode {
    ResourceId id;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    // Comparing with the last node is enough, because the list is sorted.
    if (types.empty() || !(types.back().id == r.type)) types.push_back({r.type, {}});
    std::vector<NameNode>& names = types.back().names;
    if (names.empty() || !(names.back().id == r.name)) names.push_back({r.name, {}});
    names.back().leaves.push_back(i);
  }
  // Sizes: every directory table first, then the names, the data entries and the data.
  auto tableSize = [](size_t entries) { return static_cast<uint32_t>(16 + 8 * entries); };
  // One resource with a numeric type and name needs three tables of 16 + 8 bytes, so directories
  // is 72, its data entry stands at 72 and its data at 88.
  uint32_t directories = tableSize(types.size());
  for (const TypeNode& t : types) {
    directories += tableSize(t.names.size());
    for (const NameNode& n : t.names) directories += tableSize(n.leaves.size());
  }
  // Points into `types`, which must not change while these are in use.
  std::vector<const std::u16string*> texts;
  for (const TypeNode& t : types) {
    if (!t.id.isNumber) texts.push_back(&t.id.text);
    for (const NameNode& n : t.names) {
      if (!n.id.isNumber) texts.push_back(&n.id.text);
    }
  }
  uint32_t textBytes = 0;
  for (const std::u16string* t : texts) textBytes += static_cast<uint32_t>(2 + 2 * t->size());
  // Names take an even number of bytes but not always a multiple of 4, so the data entries are
  // aligned again.
  const uint32_t dataEntriesAt = AlignUp(directories + textBytes, 4);
  uint32_t dataAt = AlignUp(dataEntriesAt + static_cast<uint32_t>(16 * resources.size()), 8);
  std::vector<uint32_t> dataOffsets;
  for (const Resource& r : resources) {
    dataOffsets.push_back(dataAt);
    dataAt = AlignUp(dataAt + static_cast<uint32_t>(r.data.size()), 8);
  }
  // Zero-filled, so padding and the table fields that are not set below come out as 0.
  std::vector<uint8_t> out(dataAt, 0);

  // Two cursors: tables are handed out from 0, names from the end of the tables. The totals above
  // must match what the two lambdas consume, or the areas would overlap.
  uint32_t nextTable = 0, nextText = directories;
  auto nameField = [&](const ResourceId& id) -> uint32_t {
    if (id.isNumber) return id.number;
    const uint32_t at = nextText;
    Put16(&out, at, static_cast<uint32_t>(id.text.size()));
    for (size_t k = 0; k < id.text.size(); ++k) Put16(&out, at + 2 + 2 * k, id.text[k]);
    nextText += static_cast<uint32_t>(2 + 2 * id.text.size());
    return 0x80000000u | at;
  };
  // Writes a table's counts and ids and returns its offset. The second half of each entry stays 0
  // until the caller knows the child's position. Named ids must come first, as the sort has
  // arranged.
  auto table = [&](const std::vector<ResourceId>& ids) {
    const uint32_t at = nextTable;
    nextTable += tableSize(ids.size());
    uint32_t named = 0;
    for (const ResourceId& id : ids) named += id.isNumber ? 0 : 1;
    Put16(&out, at + 12, named);
    Put16(&out, at + 14, static_cast<uint32_t>(ids.size()) - named);
    for (size_t i = 0; i < ids.size(); ++i) Put32(&out, at + 16 + 8 * i, nameField(ids[i]));
    return at;
  };
  // Breadth by level is not needed: each table is written when its parent's entry is.
  std::vector<ResourceId> typeIds;
  for (const TypeNode& t : types) typeIds.push_back(t.id);
  const uint32_t root = table(typeIds);
  for (size_t ti = 0; ti < types.size(); ++ti) {
    std::vector<ResourceId> nameIds;
    for (const NameNode& n : types[ti].names) nameIds.push_back(n.id);
    const uint32_t nameTable = table(nameIds);
    // The +4 reaches the entry's second half; the high bit marks a subdirectory. Data entries are
    // linked without that bit.
    Put32(&out, root + 16 + 8 * ti + 4, 0x80000000u | nameTable);
    for (size_t ni = 0; ni < types[ti].names.size(); ++ni) {
      const NameNode& n = types[ti].names[ni];
      std::vector<ResourceId> languages;
      for (size_t leaf : n.leaves) languages.push_back(ResourceId::Number(resources[leaf].language));
      const uint32_t languageTable = table(languages);
      Put32(&out, nameTable + 16 + 8 * ni + 4, 0x80000000u | languageTable);
      for (size_t li = 0; li < n.leaves.size(); ++li) {
        const size_t leaf = n.leaves[li];
        const uint32_t entry = dataEntriesAt + static_cast<uint32_t>(16 * leaf);
        Put32(&out, languageTable + 16 + 8 * li + 4, entry);
        // An RVA, not an offset: with the section at 0x6000, data at offset 88 is entered as
        // 0x6058.
        Put32(&out, entry, sectionRva + dataOffsets[leaf]);
        Put32(&out, entry + 4, static_cast<uint32_t>(resources[leaf].data.size()));
        Put32(&out, entry + 8, resources[leaf].codePage);
        // An empty last resource can have an offset equal to out.size(), which must not be
        // indexed.
        if (!resources[leaf].data.empty()) {
          memcpy(&out[dataOffsets[leaf]], resources[leaf].data.data(), resources[leaf].data.size());
        }
      }
    }
  }
  return out;
}

// Works on a copy and swaps it in at the end, so a refusal leaves *image as it was. The header's
// CheckSum is not recomputed here.
void ReplaceResources(std::vector<uint8_t>* image, const std::vector<Resource>& resources) {
  const std::optional<PeLayout> found = ReadPeLayout(*image);
  if (!found) Refuse("the stub is not a PE image; its resources cannot be replaced");
  const PeLayout& layout = *found;
  const auto directory = [&](uint32_t index) -> size_t { return layout.dataDirectoriesAt + 8 * index; };
  if (layout.dataDirectoryCount <= kRelocationDirectory) Refuse("the stub's PE header has too few directories");
  const uint32_t resourceRva = Get32(&(*image)[directory(kResourceDirectory)]);
  const uint32_t relocationRva = Get32(&(*image)[directory(kRelocationDirectory)]);
  if (Get32(&(*image)[directory(kCertificateDirectory)]) != 0) {
    Refuse("the stub is signed; its resources can only be replaced in the stub as built");
  }
  // Sections in address order; the resource section, and behind it nothing but relocations.
  std::vector<PeSection> sections = layout.sections;
  // Sorted by address because the loop below has to see what follows the resources in memory,
  // whatever the order of the table.
  std::sort(sections.begin(), sections.end(),
            [](const PeSection& a, const PeSection& b) { return a.virtualAddress < b.virtualAddress; });
  size_t at = 0;
  while (at < sections.size() && sections[at].virtualAddress != resourceRva) ++at;
  if (resourceRva == 0 || at == sections.size()) Refuse("the stub has no resource section of its own");
  for (size_t i = at + 1; i < sections.size(); ++i) {
    // Sections behind the resources get a new RVA when the size changes. That works for
    // relocations, which are found through their directory entry; references to another section
    // would go stale.
    if (sections[i].virtualAddress != relocationRva) {
      Refuse(std::string("the section ") + sections[i].name +
             " follows the stub's resources; they can only be replaced when they come last");
    }
  }
  uint64_t fileEnd = layout.sizeOfHeaders;
  // Summed in 64 bits so that pointer plus size cannot wrap.
  for (const PeSection& s : sections) fileEnd = std::max<uint64_t>(fileEnd, uint64_t{s.rawPointer} + s.rawSize);
  if (fileEnd != image->size()) Refuse("the stub carries bytes behind its last section; use the stub as built");
  PeSection& rsrc = sections[at];
  for (size_t i = at + 1; i < sections.size(); ++i) {
    // The new file is the part before the resources, then the resources, then the rest, so the
    // file order must match the address order.
    if (sections[i].rawPointer < rsrc.rawPointer) Refuse("the stub's relocations lie in front of its resources");
  }

  const std::vector<uint8_t> section = BuildResourceSection(resources, rsrc.virtualAddress);
  const uint32_t fileAlignment = layout.fileAlignment ? layout.fileAlignment : 512;
  const uint32_t sectionAlignment = layout.sectionAlignment ? layout.sectionAlignment : 4096;
  const uint32_t newRaw = AlignUp(static_cast<uint32_t>(section.size()), fileAlignment);

  // The new file: everything up to the resources, the resources, then the moved relocations.
  std::vector<uint8_t> out(image->begin(), image->begin() + rsrc.rawPointer);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(rsrc.rawPointer + newRaw, 0);
  // With a 0x1000 alignment, resources at 0x6000 that are 0x1234 bytes long put the next section
  // at 0x8000.
  uint32_t nextRva = AlignUp(rsrc.virtualAddress + static_cast<uint32_t>(section.size()), sectionAlignment);
  // Swaps the old raw size for the new one in the total: 0x3000 - 0x400 + 0x200 gives 0x2E00.
  uint32_t initialisedData = Get32(&out[layout.sizeOfInitDataAt]) - rsrc.rawSize + newRaw;
  Put32(&out, rsrc.headerAt + 8, static_cast<uint32_t>(section.size()));
  Put32(&out, rsrc.headerAt + 16, newRaw);
  Put32(&out, directory(kResourceDirectory) + 4, static_cast<uint32_t>(section.size()));
  // Stands as the image's end when no relocation section follows.
  uint32_t imageEnd = nextRva;
  for (size_t i = at + 1; i < sections.size(); ++i) {
    const PeSection& s = sections[i];
    const uint32_t newPointer = static_cast<uint32_t>(out.size());
    // The bytes move unchanged: relocation blocks name pages of the sections they apply to, and
    // those in front of the resources keep their addresses.
    out.insert(out.end(), image->begin() + s.rawPointer, image->begin() + s.rawPointer + s.rawSize);
    Put32(&out, s.headerAt + 12, nextRva);
    Put32(&out, s.headerAt + 20, newPointer);
    Put32(&out, directory(kRelocationDirectory), nextRva);
    imageEnd = AlignUp(nextRva + std::max(s.virtualSize, s.rawSize), sectionAlignment);
    nextRva = imageEnd;
  }
  Put32(&out, layout.sizeOfImageAt, imageEnd);
  Put32(&out, layout.sizeOfInitDataAt, initialisedData);
  image->swap(out);
}

}  // namespace morvik::pack
