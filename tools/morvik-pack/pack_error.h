// How morvik-pack reports a refusal or a failure: a message for the user and the exit status
// that tells scripts which kind of problem it was.
#pragma once

#include <stdexcept>
#include <string>

namespace morvik::pack {

// Exit statuses (documented in --help).
enum ExitStatus : int {
  kExitOk = 0,
  kExitRefused = 1,    // an input the stub could not use: not a stub, text too long, archive refused
  kExitUsage = 2,      // the command line itself is wrong
  kExitFileError = 3,  // an input cannot be read or the output cannot be written
};

class PackError : public std::runtime_error {
 public:
  PackError(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

[[noreturn]] inline void Refuse(const std::string& message) { throw PackError(kExitRefused, message); }
[[noreturn]] inline void FileFailure(const std::string& message) { throw PackError(kExitFileError, message); }
[[noreturn]] inline void UsageFailure(const std::string& message) { throw PackError(kExitUsage, message); }

}  // namespace morvik::pack
