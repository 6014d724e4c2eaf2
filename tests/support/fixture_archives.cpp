/*
 * Finds the shared fixture archives on disk and tells whether their absence should count as a
 * failure, from the CI variable.
 */
#include "tests/support/fixture_archives.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

namespace morvik::testing {

std::string LegacyFixtureDir() { return std::string(MORVIK_FIXTURES_DIR) + "/legacy/"; }

bool FixtureCorpusPresent(std::string* missing) {
  const std::string root = MORVIK_FIXTURES_DIR;
  // Stops at the first path that is absent, so the message names just that one; *missing is left
  // untouched on success.
  for (const char* folder : {"/legacy/MANIFEST.json", "/unsupported"}) {
    struct stat st;
    if (stat((root + folder).c_str(), &st) != 0) {
      *missing = "the shared fixture corpus is missing (no " + root + folder +
                 "); it lies beside the checkout in ../shared/fixtures (see the README). Without CI set, tests "
                 "that need it skip";
      return false;
    }
  }
  return true;
}

bool RunningUnderCi() {
  const char* ci = getenv("CI");
  return ci && *ci && strcmp(ci, "false") != 0 && strcmp(ci, "0") != 0;
}

bool ListLegacyFixtureArchives(std::vector<std::string>* names) {
  names->clear();
  DIR* folder = opendir(LegacyFixtureDir().c_str());
  if (!folder) return false;
  while (dirent* e = readdir(folder)) {
    const std::string name = e->d_name;
    // The length test skips a file named just ".zip"; the match is case-sensitive.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) names->push_back(name);
  }
  closedir(folder);
  // readdir() promises no order, so sorting keeps runs comparable.
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace morvik::testing
