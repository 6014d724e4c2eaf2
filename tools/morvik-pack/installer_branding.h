// The publisher's icon and version record in place of the stub's: the options, and rewriting the
// stub's resources before anything else is computed from its size.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace morvik::pack {

struct BrandingOptions {
  std::string iconPath;  // --icon: replaces the icon group MAINICON
  // Version record strings; empty: as the stub has it.
  std::string productName, company, description, fileVersion, productVersion, copyright, originalFilename;

  bool ChangesVersion() const;
  bool ChangesAnything() const { return !iconPath.empty() || ChangesVersion(); }
};

// Windows starts a 32-bit program without a manifest elevated when its version record names it
// an installer; the stub relies on that for its registry writes. The internal name, which Explorer
// does not show, keeps the word whatever the publisher's texts say.
constexpr const char* kInternalName = "Installer";

// Rewrites the resources of `stub` (a stub as built) as `options` say; `installerName` is the
// default original file name. Refuses a bad icon, a file version that is not numeric, text that is
// not UTF-8, and a stub whose resources cannot be rewritten.
void BrandStub(std::vector<uint8_t>* stub, const BrandingOptions& options, const std::string& installerName,
               std::ostream& report);

}  // namespace morvik::pack
