/*
 * Swaps the stub's icon and version record for the publisher's. The resource list is read out of
 * the PE image, edited in memory by an icon step and a version step, and written back once at the
 * end, so a refusal in either step leaves the stub's bytes as they were. Both steps work alike:
 * they take what must carry over from the old resources, erase those, then append the new ones.
 */
#include "installer_branding.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "icon_file.h"
#include "pack_error.h"
#include "pe_resources.h"
#include "stream/little_endian.h"
#include "version_record.h"

namespace morvik::pack {

// An option given as an empty string counts as not given.
bool BrandingOptions::ChangesVersion() const {
  return !productName.empty() || !company.empty() || !description.empty() || !fileVersion.empty() ||
         !productVersion.empty() || !copyright.empty() || !originalFilename.empty();
}

namespace {

// The language used when the stub has no matching resource to take one from.
constexpr uint16_t kUsEnglish = 0x0409;

std::vector<uint8_t> ReadIcon(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) FileFailure("cannot open the icon " + path + ": " + strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) FileFailure("cannot read the icon " + path);
  return bytes;
}

// Collects the old group's language and image ids before erasing anything, since they can be read
// nowhere else afterwards. The new group keeps the name and that language, and its images get the
// same language.
void ReplaceIcon(std::vector<Resource>* resources, const std::string& iconPath) {
  const std::vector<IconImage> images = ReadIconFile(ReadIcon(iconPath), iconPath);
  const ResourceId mainIcon = ResourceId::Text("MAINICON");
  uint16_t language = kUsEnglish;
  // The old group and the images only it used go.
  std::vector<uint16_t> oldImages;
  for (const Resource& r : *resources) {
    if (r.type == ResourceId::Number(kResourceGroupIcon) && r.name == mainIcon) {
      language = r.language;
      const size_t count = r.data.size() >= 6 ? Get16(&r.data[4]) : 0;
      // Stops at the end of the data as well as at the stated count: a group of 34 bytes that
      // claims 10 images yields two ids.
      for (size_t i = 0; i < count && 6 + 14 * i + 14 <= r.data.size(); ++i) {
        oldImages.push_back(Get16(&r.data[6 + 14 * i + 12]));
      }
    }
  }
  resources->erase(std::remove_if(resources->begin(), resources->end(),
                                  [&](const Resource& r) {
                                    if (r.type == ResourceId::Number(kResourceGroupIcon)) return r.name == mainIcon;
                                    return r.type == ResourceId::Number(kResourceIcon) && r.name.isNumber &&
                                           std::count(oldImages.begin(), oldImages.end(), r.name.number) > 0;
                                  }),
                   resources->end());
  // New images are numbered above the highest icon id still in use, so they cannot collide with
  // images of other groups. If ids 2 and 5 remain, the new ones start at 6; if none remain, at 1.
  uint16_t firstId = 1;
  for (const Resource& r : *resources) {
    if (r.type == ResourceId::Number(kResourceIcon) && r.name.isNumber && r.name.number >= firstId) {
      firstId = static_cast<uint16_t>(r.name.number + 1);
    }
  }
  // Ids are 16 bits wide; this keeps the last one, firstId + count - 1, below 0xFFFF.
  if (images.size() > 0xFFFFu - firstId) Refuse("the icon " + iconPath + " holds too many images");
  for (size_t i = 0; i < images.size(); ++i) {
    Resource image;
    image.type = ResourceId::Number(kResourceIcon);
    image.name = ResourceId::Number(static_cast<uint16_t>(firstId + i));
    image.language = language;
    image.data = images[i].data;
    resources->push_back(std::move(image));
  }
  Resource group;
  group.type = ResourceId::Number(kResourceGroupIcon);
  group.name = mainIcon;
  group.language = language;
  group.data = IconGroupResource(images, firstId);
  resources->push_back(std::move(group));
}

// Lays the given options over the record the stub already has. Where there is no old record to
// read, a default one is the starting point, and texts that are not given are then left out.
void ReplaceVersion(std::vector<Resource>* resources, const BrandingOptions& o, const std::string& installerName) {
  auto existing = std::find_if(resources->begin(), resources->end(),
                               [](const Resource& r) { return r.type == ResourceId::Number(kResourceVersion); });
  std::optional<VersionRecord> old;
  if (existing != resources->end()) old = ReadVersionResource(existing->data);
  VersionRecord record = old ? *old : VersionRecord();

  std::optional<uint64_t> fileNumbers, productNumbers;
  if (!o.fileVersion.empty()) {
    fileNumbers = ParseNumericVersion(o.fileVersion);
    if (!fileNumbers) {
      UsageFailure("--file-version \"" + o.fileVersion +
                   "\" is not a version Windows can show: give up to four numbers of 0 to 65535 separated by dots "
                   "(text such as \"2.1 beta\" goes in --product-version)");
    }
  }
  // A product version in words is accepted and merely gives no numbers; the same text as a file
  // version is refused above.
  if (!o.productVersion.empty()) productNumbers = ParseNumericVersion(o.productVersion);
  // One version given stands for both; a product version in words keeps the file version's numbers.
  std::string fileText = o.fileVersion, productText = o.productVersion;
  // If "2.1" is the one version given, by either option, both texts and both number fields take
  // it. If the one version is the product version "2.1 beta", there are no numbers to share, so
  // the old file text and both old number fields stay.
  if (fileText.empty() && productNumbers) {
    fileText = o.productVersion;
    fileNumbers = productNumbers;
  }
  if (productText.empty() && fileNumbers) {
    productText = o.fileVersion;
    productNumbers = fileNumbers;
  }
  if (!productNumbers && fileNumbers) productNumbers = fileNumbers;
  if (fileNumbers) record.fileVersion = *fileNumbers;
  if (productNumbers) record.productVersion = *productNumbers;

  const std::pair<const char*, std::string> wanted[] = {
      {"CompanyName", o.company},
      {"FileDescription", o.description},
      {"FileVersion", fileText},
      {"InternalName", kInternalName},
      {"LegalCopyright", o.copyright},
      {"OriginalFilename", o.originalFilename.empty() ? installerName : o.originalFilename},
      {"ProductName", o.productName},
      {"ProductVersion", productText},
  };
  // The usual keys in the usual order, each as given or as the stub had it; other keys after them.
  std::vector<std::pair<std::string, std::string>> strings;
  // Old texts are looked up in record.strings, which therefore must not be replaced until both
  // loops are done. InternalName has a fixed value here, so the stub's own text for it is not
  // used.
  for (const auto& [key, value] : wanted) {
    std::string chosen = value;
    if (chosen.empty()) {
      for (const auto& [oldKey, oldValue] : record.strings) {
        if (oldKey == key) chosen = oldValue;
      }
    }
    Utf16Of(chosen, std::string("the ") + key + " text");  // refuses text that is not UTF-8
    if (!chosen.empty()) strings.emplace_back(key, chosen);
  }
  for (const auto& entry : record.strings) {
    if (std::none_of(std::begin(wanted), std::end(wanted), [&](const auto& w) { return entry.first == w.first; })) {
      strings.push_back(entry);
    }
  }
  record.strings = strings;

  Resource version;
  version.type = ResourceId::Number(kResourceVersion);
  // The name and language are copied before the erase below, which invalidates `existing`.
  version.name = existing != resources->end() ? existing->name : ResourceId::Number(1);
  version.language = existing != resources->end() ? existing->language : kUsEnglish;
  version.data = BuildVersionResource(record);
  // Removes every version resource, not just the one found, so that a single record remains.
  resources->erase(std::remove_if(resources->begin(), resources->end(),
                                  [](const Resource& r) { return r.type == ResourceId::Number(kResourceVersion); }),
                   resources->end());
  resources->push_back(std::move(version));
}

}  // namespace

// Without any option set, the stub stays untouched and nothing is reported.
void BrandStub(std::vector<uint8_t>* stub, const BrandingOptions& options, const std::string& installerName,
               std::ostream& report) {
  if (!options.ChangesAnything()) return;
  const std::optional<PeLayout> layout = ReadPeLayout(*stub);
  if (!layout) Refuse("the stub is not a PE image; --icon and the version options need a Morvik stub as built");
  std::vector<Resource> resources = ReadResources(*stub, *layout);
  if (!options.iconPath.empty()) ReplaceIcon(&resources, options.iconPath);
  if (options.ChangesVersion()) ReplaceVersion(&resources, options, installerName);
  const size_t before = stub->size();
  ReplaceResources(stub, resources);
  report << "morvik-pack: resources replaced (" << (options.iconPath.empty() ? "" : "icon")
         << (!options.iconPath.empty() && options.ChangesVersion() ? " and " : "")
         << (options.ChangesVersion() ? "version record" : "") << "): stub " << before << " -> " << stub->size()
         << " bytes\n";
}

}  // namespace morvik::pack
