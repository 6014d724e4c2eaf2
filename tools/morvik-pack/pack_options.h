// The command line of morvik-pack.
#pragma once

#include <string>
#include <vector>

#include "installer_branding.h"

namespace morvik::pack {

enum class Command { Pack, Size, List, Help, Version };

struct PackOptions {
  Command command = Command::Pack;
  std::string stubPath;
  std::string zipPath;     // a ready archive ...
  std::string folderPath;  // ... or a folder to archive
  std::string setupProgram = "SETUP.EXE";
  std::string installDir;  // empty: the archive's folder
  std::string prefix;
  bool startWithoutAsking = false;
  std::string outputPath;
  BrandingOptions branding;       // --icon and the version record
  std::string sizeStubPath;       // --size
  std::string listInstallerPath;  // --list
  std::string codePageText;       // --codepage as given
  unsigned codePage = 0;          // --codepage: names in this Windows code page (0: UTF-8 names)
};

// Reads the arguments after the program name; a wrong command line throws PackError(kExitUsage).
PackOptions ParsePackOptions(const std::vector<std::string>& args);

// The text --help prints.
std::string PackUsageText();

}  // namespace morvik::pack
