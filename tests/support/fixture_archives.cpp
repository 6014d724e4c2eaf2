#include "tests/support/fixture_archives.h"

#include <dirent.h>

#include <algorithm>

namespace morvik::testing {

std::string LegacyFixtureDir() { return std::string(MORVIK_FIXTURES_DIR) + "/legacy/"; }

bool ListLegacyFixtureArchives(std::vector<std::string>* names) {
  names->clear();
  DIR* folder = opendir(LegacyFixtureDir().c_str());
  if (!folder) return false;
  while (dirent* e = readdir(folder)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) names->push_back(name);
  }
  closedir(folder);
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace morvik::testing
