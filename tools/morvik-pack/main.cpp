// morvik-pack: makes a Morvik installer from a stub and an archive. See PackUsageText().
#include <iostream>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "installer_listing.h"
#include "os/system.h"
#include "pack_error.h"
#include "pack_job.h"
#include "pack_options.h"

// Turns the outcome of a command into the exit status: a normal return gives 0, except for
// listing, and a thrown error gives the status its handler picks. PackError needs its handler
// ahead of the one for std::exception, its base class, or refusals and usage errors would end as
// internal errors with status 3.
int main(int argc, char** argv) {
  using namespace morvik::pack;
  RemoveTemporariesOnSignals();
  try {
    const PackOptions options = ParsePackOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.command) {
      case Command::Help: std::cout << PackUsageText(); break;
      case Command::Version: std::cout << "morvik-pack " MORVIK_PACK_VERSION "\n"; break;
      case Command::Size: RunSize(options, std::cout); break;
      // Listing reports archive problems through its return value, so 1 can leave here without an
      // exception.
      case Command::List: return RunList(options.listInstallerPath, options.codePage, std::cout);
      case Command::Pack: RunPack(options, std::cerr); break;
    }
    return kExitOk;
  } catch (const PackError& e) {
    std::cerr << "morvik-pack: " << (e.status() == kExitUsage ? "" : "error: ") << e.what() << "\n";
    if (e.status() == kExitUsage) std::cerr << "Try 'morvik-pack --help'.\n";
    return e.status();
  } catch (const morvik::FatalError& e) {
    std::cerr << "morvik-pack: error: " << e.kind.c_str() << ": " << e.message.c_str() << "\n";
    return kExitFileError;
  } catch (const std::exception& e) {
    std::cerr << "morvik-pack: internal error: " << e.what() << "\n";
    return kExitFileError;
  }
}
