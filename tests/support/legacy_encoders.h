// Test-only encoders for the legacy ZIP methods (Shrink, Reduce, Implode), so that the decoders
// can be tested on inputs we control. They aim at correct, varied streams, not at compression.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace morvik::testing {

using Bytes = std::vector<uint8_t>;

// Writes values least-significant bit first, the bit order of every ZIP method.
class LsbBitWriter {
 public:
  void Put(uint32_t value, unsigned bits);
  // Pads the last byte with zero bits.
  Bytes Finish() const;
  uint64_t bitCount() const { return bits_; }

 private:
  Bytes bytes_;
  uint64_t bits_ = 0;
};

// ---- Shrink (method 1) ----

struct ShrinkOptions {
  // Also clear every this many codes (0: only when the dictionary is full), so that partial
  // clears meet dictionaries with live prefixes and free codes scattered about.
  unsigned clearEvery = 0;
  // Raise the code size to this right after the first code, whether needed or not.
  unsigned startCodeSize = 9;
  // Like PKZIP, the encoder defines codes up to 8191 and clears before the dictionary is full
  // (Info-ZIP rejects codes sent while it is full). With this set it defines 8192 too and lets
  // the dictionary fill up, sending codes that define nothing until a clear is possible: the
  // format allows both.
  bool fillDictionary = false;
};

struct ShrinkStats {
  unsigned codeSizeIncreases = 0;
  unsigned partialClears = 0;
  unsigned freshCodes = 0;           // codes sent for the entry being defined (the KwKwK case)
  unsigned dictionaryFullCodes = 0;  // codes sent while no entry was free
};

Bytes Shrink(const Bytes& data, const ShrinkOptions& options = ShrinkOptions(), ShrinkStats* stats = nullptr);

// ---- Reduce (methods 2..5, factor 1..4) ----

struct ReduceOptions {
  int factor = 4;
  unsigned maxFollowers = 32;  // 0..63 bytes per follower set
  bool matches = true;
  bool zerosBeforeStart = false;  // let matches reach before the first byte, where zeros are
};

struct ReduceStats {
  unsigned matches = 0;
  unsigned longestMatch = 0;
  unsigned farthestMatch = 0;
  unsigned escapedLiterals = 0;  // 144 sent as 144,0
  unsigned matchesBeforeStart = 0;
};

Bytes Reduce(const Bytes& data, const ReduceOptions& options = ReduceOptions(), ReduceStats* stats = nullptr);

// The follower-set layer alone over an already escaped byte stream, with every set empty (each
// byte 8 raw bits): for streams of hand-made escape sequences.
Bytes ReduceRawStream(const Bytes& escaped);

// B(N): bits of a follower index for a set of N bytes.
unsigned ReduceIndexBits(unsigned setSize);

// ---- Implode (method 6) ----

struct ImplodeOptions {
  bool eightK = false;       // flag bit 1: 8 KiB dictionary, 7 low distance bits
  bool literalTree = false;  // flag bit 2: literals tree-coded, minimum match 3
  bool matches = true;
  bool zerosBeforeStart = false;
  // Code lengths to use instead of the ones computed from the data (must form complete codes).
  std::vector<uint8_t> literalLengths, lengthLengths, distanceLengths;
  // Write every tree description one length per byte (256 bytes for the literal tree).
  bool oneLengthPerByte = false;
};

struct ImplodeStats {
  unsigned matches = 0;
  unsigned longestMatch = 0;
  unsigned farthestMatch = 0;
  unsigned extraLengthBytes = 0;  // matches that needed symbol 63's extra byte
  unsigned matchesBeforeStart = 0;
  unsigned treeBytes = 0;  // bytes of the tree descriptions at the start
};

uint16_t ImplodeFlags(const ImplodeOptions& options);
Bytes Implode(const Bytes& data, const ImplodeOptions& options = ImplodeOptions(), ImplodeStats* stats = nullptr);

// Prefix-code helpers shared with hand-made Implode streams.
// Code lengths (1..maxLength) for every symbol, all present, forming a complete code.
std::vector<uint8_t> LimitedCodeLengths(const std::vector<uint64_t>& frequencies, unsigned maxLength);
// Canonical codes (RFC 1951 order: shorter first, then by symbol) for the given lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);
// The run-length description of a tree: a count byte, then (count-1)<<4 | (length-1) per run.
Bytes ImplodeTreeDescription(const std::vector<uint8_t>& lengths, bool oneLengthPerByte = false);
// An Implode tree code goes out complemented, most significant bit first.
void PutImplodeCode(LsbBitWriter& out, uint32_t code, unsigned length);

// ---- test data ----

Bytes TextSample(size_t size, uint32_t seed = 1);    // English-like words and lines
Bytes BinarySample(size_t size, uint32_t seed = 2);  // structured records with small numbers
Bytes RandomSample(size_t size, uint32_t seed = 3);
Bytes RunsSample(size_t size, uint32_t seed = 4);  // long runs of a few byte values

}  // namespace morvik::testing
