// SHA-256 (FIPS 180-4), for the digest morvik-pack prints of every installer it writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace morvik::pack {

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

}  // namespace morvik::pack
