// Writes Deflate streams bit by bit (RFC 1951), for tests that need streams no compressor would
// produce: invalid codes, reserved symbols, repeats past the end, chosen matches and distances.
#pragma once

#include <stdint.h>

#include <vector>

namespace morvik::testing {

// One code's lengths and the canonical codes (RFC 1951 3.2.2, most significant bit first).
struct PrefixCode {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  static PrefixCode FromLengths(const std::vector<uint8_t>& lengths);
};

// The lengths of a dynamic block header and how to send them.
struct DynamicHeader {
  std::vector<uint8_t> literalLengths;   // HLIT = size (257..288)
  std::vector<uint8_t> distanceLengths;  // HDIST = size (1..32)
  // Lengths of the code-length code by symbol 0..18; the default is a complete code.
  std::vector<uint8_t> codeLengthLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
  unsigned codeLengthCount = 19;  // HCLEN + 4: how many of them are sent, in the format's order
  // The code-length symbols to send as {symbol, extra-bits value}; empty: every length as itself.
  std::vector<std::pair<unsigned, unsigned>> lengthSymbols;
};

class DeflateWriter {
 public:
  void Bits(uint32_t value, unsigned count);  // least significant bit first
  void Code(uint32_t code, unsigned length);  // a Huffman code: most significant bit first
  void AlignToByte();

  void StoredBlock(bool final, const std::vector<uint8_t>& data);  // at most 65535 bytes
  // A stored block header with any LEN and NLEN, followed by `data` as is.
  void StoredBlockRaw(bool final, uint16_t len, uint16_t nlen, const std::vector<uint8_t>& data);
  void FixedBlock(bool final);
  void DynamicBlock(bool final, const DynamicHeader& header);
  void BlockType(bool final, unsigned type);  // just the 3 header bits

  // Inside a fixed or dynamic block, with the codes its header set up.
  void Literal(unsigned symbol);                   // any literal/length symbol, 0..287
  void Match(unsigned length, unsigned distance);  // 3..258, 1..32768
  void LengthSymbol(unsigned symbol, unsigned extra);
  void DistanceSymbol(unsigned symbol, unsigned extra);
  void EndOfBlock() { Literal(256); }

  std::vector<uint8_t> Finish();  // zero-pads the last byte

 private:
  std::vector<uint8_t> bytes_;
  uint32_t pending_ = 0;
  unsigned pendingBits_ = 0;
  PrefixCode literals_;
  PrefixCode distances_;
};

// Splits a match length or distance into its symbol and extra bits (RFC 1951 3.2.5).
void LengthToSymbol(unsigned length, unsigned* symbol, unsigned* extraBits, unsigned* extra);
void DistanceToSymbol(unsigned distance, unsigned* symbol, unsigned* extraBits, unsigned* extra);

}  // namespace morvik::testing
