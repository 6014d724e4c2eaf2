/*
 * Parses the bytes of an icon file into a list of checked images, then turns such a list into the
 * group record an executable carries. Reading refuses at the first defect it meets, so a returned
 * list has agreeing sizes throughout and holds both required squares. The group record contains no
 * pixels: it refers to the images by consecutive resource ids, so the caller must store them in
 * list order, starting from the same first id.
 */
#include "icon_file.h"

#include <string.h>

#include "pack_error.h"
#include "pe_image.h"
#include "stream/little_endian.h"

namespace morvik::pack {

namespace {

// PNG stores its numbers high byte first.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& bytes, const std::string& name) {
  // The code after each check relies on this not returning: its reads take the checked length as
  // given.
  const auto refuse = [&](const std::string& why) { Refuse("the icon " + name + " " + why); };
  if (bytes.size() < 6 || Get16(&bytes[0]) != 0 || Get16(&bytes[2]) != 1) {
    refuse("is not a Windows icon file (.ico)");
  }
  const uint16_t count = Get16(&bytes[4]);
  if (count == 0) refuse("holds no image");
  if (bytes.size() < 6 + 16u * count) refuse("is cut short: its directory runs past the file");
  std::vector<IconImage> images;
  bool has16 = false, has32 = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = &bytes[6 + 16 * i];
    IconImage image;
    image.width = e[0] ? e[0] : 256;
    image.height = e[1] ? e[1] : 256;
    image.colourCount = e[2];
    image.planes = Get16(e + 4);
    image.bitCount = Get16(e + 6);
    const uint32_t size = Get32(e + 8), offset = Get32(e + 12);
    const std::string which = "image " + std::to_string(i + 1) + " (" + std::to_string(image.width) + "x" +
                              std::to_string(image.height) + ")";
    // Testing the offset first keeps the subtraction from wrapping. The minimum of 40 bytes is a
    // bitmap header's length and also covers the PNG fields read below, up to byte 25.
    if (offset > bytes.size() || size > bytes.size() - offset || size < 40) {
      refuse("is damaged: " + which + " runs past the end of the file");
    }
    image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
    const uint8_t* d = image.data.data();
    if (memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) {
      image.png = true;
      if (memcmp(d + 12, "IHDR", 4) != 0 || Be32(d + 16) != image.width || Be32(d + 20) != image.height) {
        refuse("is damaged: " + which + " is a PNG of another size");
      }
      if (image.bitCount == 0) {
        // A PNG's own depth: bits per sample times samples per pixel (grey, -, RGB, palette, grey+alpha, -, RGBA).
        static const uint8_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
        // Depth 8 with colour type 6 gives 8 * 4 = 32; an undefined colour type gives 0.
        image.bitCount = static_cast<uint16_t>(d[24] * (d[25] < 7 ? kSamples[d[25]] : 0));
      }
    } else if (Get32(d) == 40) {
      // An icon's bitmap counts its mask rows in the height too, so a 32x32 image must say 64
      // here.
      const uint32_t w = Get32(d + 4), h = Get32(d + 8);
      if (w != image.width || h != 2u * image.height) {
        refuse("is damaged: " + which + " is a bitmap of another size");
      }
      if (image.bitCount == 0) image.bitCount = Get16(d + 14);
    } else {
      refuse("is damaged: " + which + " is neither a PNG nor a bitmap");
    }
    if (image.planes == 0) image.planes = 1;
    if (image.width == image.height && image.width == 16) has16 = true;
    if (image.width == image.height && image.width == 32) has32 = true;
    images.push_back(std::move(image));
  }
  if (!has16 || !has32) {
    refuse("needs at least a 16x16 and a 32x32 image (Explorer's lists and the title bar use them); it has " +
           std::string(has16   ? "no 32x32"
                       : has32 ? "no 16x16"
                               : "neither"));
  }
  return images;
}

// An entry takes 14 bytes where the file's takes 16, because a 2-byte resource id replaces the
// 4-byte file offset. Two images give 6 + 28 = 34 bytes.
std::vector<uint8_t> IconGroupResource(const std::vector<IconImage>& images, uint16_t firstId) {
  std::vector<uint8_t> group(6 + 14 * images.size(), 0);
  WriteLe16(&group[2], 1);
  WriteLe16(&group[4], static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    uint8_t* e = &group[6 + 14 * i];
    const IconImage& image = images[i];
    // 256 does not fit in a byte, so it goes back to the 0 it was read from.
    e[0] = static_cast<uint8_t>(image.width == 256 ? 0 : image.width);
    e[1] = static_cast<uint8_t>(image.height == 256 ? 0 : image.height);
    e[2] = image.colourCount;
    WriteLe16(e + 4, image.planes);
    WriteLe16(e + 6, image.bitCount);
    WriteLe32(e + 8, static_cast<uint32_t>(image.data.size()));
    WriteLe16(e + 12, static_cast<uint16_t>(firstId + i));
  }
  return group;
}

}  // namespace morvik::pack
