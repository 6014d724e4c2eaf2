// What morvik-pack computes over the finished installer file before it commits it: the PE
// checksum that goes into its header, and the SHA-256 it reports for CI logs.
#pragma once

#include <stdint.h>

#include <string>

namespace morvik::pack {

// The PE checksum of the whole file (stub and archive), whose checksum field must hold zeros.
uint32_t PeChecksumOfFile(const std::string& path);

// The file's SHA-256 as 64 lower-case hex digits.
std::string Sha256OfFile(const std::string& path);

}  // namespace morvik::pack
