// Reading a Windows .ico file into the resources an executable carries for it: one icon image
// resource per picture and an icon group that lists them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace morvik::pack {

struct IconImage {
  uint16_t width = 0, height = 0;  // 256 for the format's 0
  uint16_t planes = 0, bitCount = 0;
  uint8_t colourCount = 0;
  bool png = false;
  std::vector<uint8_t> data;  // a PNG file, or a DIB (BITMAPINFOHEADER, pixels, mask)
};

// Every image of the .ico in `bytes` (`name` names it in messages). Refuses, as a bad input,
// anything but an icon file (cursors too), images that run past the file or are neither PNG nor a
// DIB of the size the directory says, and an icon without both a 16 and a 32 pixel image (the
// sizes Windows shows in Explorer's lists and the title bar).
std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& bytes, const std::string& name);

// The icon group resource (GRPICONDIR) for `images`, stored as icon resources `firstId`,
// `firstId` + 1, ...
std::vector<uint8_t> IconGroupResource(const std::vector<IconImage>& images, uint16_t firstId);

}  // namespace morvik::pack
