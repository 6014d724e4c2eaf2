/*
 * Encodes Deflate streams from explicit calls, one bit at a time. Everything ends up in
 * DeflateWriter::Bits, which fills a pending byte from its low end and stores it once full. A
 * fixed or dynamic block header also replaces the two current prefix codes, so it must come before
 * the literals and matches that use them. Apart from a few range checks nothing is validated,
 * which lets a caller write broken streams.
 */
#include "tests/support/inflate_stream_writer.h"

#include <stdlib.h>

namespace morvik::testing {
namespace {

// RFC 1951 3.2.5, written out independently of the decoder's copy.
const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const unsigned kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

// Counts the codes of each length, derives the first code per length, then numbers symbols in
// order. Lengths {2, 1, 3, 3} give the codes 10, 0, 110, 111. Lengths must not exceed 16, the end
// of the count array; over-subscribed or incomplete sets are not rejected.
PrefixCode PrefixCode::FromLengths(const std::vector<uint8_t>& lengths) {
  PrefixCode code;
  code.lengths = lengths;
  code.codes.assign(lengths.size(), 0);
  unsigned perLength[17] = {};
  for (uint8_t len : lengths) ++perLength[len];
  // Unused symbols take no code space, so they must not shift the first code of length 1.
  perLength[0] = 0;
  uint32_t next[17] = {};
  uint32_t value = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    value = (value + perLength[len - 1]) << 1;
    next[len] = value;
  }
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) code.codes[s] = next[lengths[s]]++;
  return code;
}

void LengthToSymbol(unsigned length, unsigned* symbol, unsigned* extraBits, unsigned* extra) {
  if (length < 3 || length > 258) abort();
  // Searching down from the top makes 258 symbol 285 without extra bits, not 284 with extra value
  // 31. Length 20 stops at base 19: symbol 269, two extra bits, value 1.
  unsigned i = 28;
  while (kLengthBase[i] > length) --i;
  *symbol = 257 + i;
  *extraBits = kLengthExtra[i];
  *extra = length - kLengthBase[i];
}

void DistanceToSymbol(unsigned distance, unsigned* symbol, unsigned* extraBits, unsigned* extra) {
  if (distance < 1 || distance > 32768) abort();
  // Distance 10 stops at base 9: symbol 6, two extra bits, value 1. The lowest base is 1, so the
  // search always ends.
  unsigned i = 29;
  while (kDistanceBase[i] > distance) --i;
  *symbol = i;
  *extraBits = kDistanceExtra[i];
  *extra = distance - kDistanceBase[i];
}

void DeflateWriter::Bits(uint32_t value, unsigned count) {
  for (unsigned b = 0; b < count; ++b) {
    pending_ |= ((value >> b) & 1u) << pendingBits_;
    if (++pendingBits_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(pending_));
      pending_ = 0;
      pendingBits_ = 0;
    }
  }
}

void DeflateWriter::Code(uint32_t code, unsigned length) {
  // Bits() sends the low bit first, so the code goes out one bit at a time from its top; a length
  // of 0 writes nothing.
  for (unsigned b = length; b > 0; --b) Bits((code >> (b - 1)) & 1u, 1);
}

void DeflateWriter::AlignToByte() {
  if (pendingBits_ != 0) Bits(0, 8 - pendingBits_);
}

void DeflateWriter::BlockType(bool final, unsigned type) {
  Bits(final ? 1 : 0, 1);
  Bits(type, 2);
}

void DeflateWriter::StoredBlockRaw(bool final, uint16_t len, uint16_t nlen, const std::vector<uint8_t>& data) {
  BlockType(final, 0);
  // LEN starts on a byte boundary, so the rest of the header's byte is zero-filled.
  AlignToByte();
  Bits(len, 16);
  Bits(nlen, 16);
  for (uint8_t b : data) Bits(b, 8);
}

void DeflateWriter::StoredBlock(bool final, const std::vector<uint8_t>& data) {
  if (data.size() > 65535) abort();
  const uint16_t len = static_cast<uint16_t>(data.size());
  StoredBlockRaw(final, len, static_cast<uint16_t>(~len), data);
}

void DeflateWriter::FixedBlock(bool final) {
  BlockType(final, 1);
  std::vector<uint8_t> lengths(288);
  // All 288 symbols are needed although 286 and 287 stand for no length: leaving them out would
  // move the first 9-bit code from 400 to 396.
  for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  literals_ = PrefixCode::FromLengths(lengths);
  distances_ = PrefixCode::FromLengths(std::vector<uint8_t>(32, 5));  // 30 and 31 have codes too
}

void DeflateWriter::DynamicBlock(bool final, const DynamicHeader& header) {
  BlockType(final, 2);
  // The sizes must be at least 257 and 1, or the subtraction wraps.
  Bits(static_cast<uint32_t>(header.literalLengths.size() - 257), 5);
  Bits(static_cast<uint32_t>(header.distanceLengths.size() - 1), 5);
  Bits(header.codeLengthCount - 4, 4);
  for (unsigned j = 0; j < header.codeLengthCount; ++j) Bits(header.codeLengthLengths[kCodeLengthOrder[j]], 3);

  // Built from all 19 lengths, even when codeLengthCount sends fewer, so symbols used below should
  // be among those sent.
  const PrefixCode codeLengthCode = PrefixCode::FromLengths(header.codeLengthLengths);
  auto send = [&](unsigned symbol, unsigned extra) {
    Code(codeLengthCode.codes[symbol], codeLengthCode.lengths[symbol]);
    if (symbol == 16) Bits(extra, 2);
    if (symbol == 17) Bits(extra, 3);
    if (symbol == 18) Bits(extra, 7);
  };
  if (header.lengthSymbols.empty()) {
    for (uint8_t len : header.literalLengths) send(len, 0);
    for (uint8_t len : header.distanceLengths) send(len, 0);
  } else {
    // These symbols go out unchecked; the codes set below still come from the length vectors,
    // whatever the symbols spell out.
    for (const auto& [symbol, extra] : header.lengthSymbols) send(symbol, extra);
  }
  literals_ = PrefixCode::FromLengths(header.literalLengths);
  distances_ = PrefixCode::FromLengths(header.distanceLengths);
}

// at() throws for a symbol beyond the current code. A symbol of length 0 writes no bits at all.
void DeflateWriter::Literal(unsigned symbol) { Code(literals_.codes.at(symbol), literals_.lengths.at(symbol)); }

void DeflateWriter::LengthSymbol(unsigned symbol, unsigned extra) {
  Literal(symbol);
  if (symbol >= 257 && symbol <= 285) Bits(extra, kLengthExtra[symbol - 257]);
}

void DeflateWriter::DistanceSymbol(unsigned symbol, unsigned extra) {
  Code(distances_.codes.at(symbol), distances_.lengths.at(symbol));
  // Symbols 30 and 31 have no extra bits, so `extra` is ignored for them.
  if (symbol < 30) Bits(extra, kDistanceExtra[symbol]);
}

void DeflateWriter::Match(unsigned length, unsigned distance) {
  unsigned symbol, extraBits, extra;
  LengthToSymbol(length, &symbol, &extraBits, &extra);
  LengthSymbol(symbol, extra);
  DistanceToSymbol(distance, &symbol, &extraBits, &extra);
  DistanceSymbol(symbol, extra);
}

// Adds no end-of-block symbol or final block; the caller must have written them.
std::vector<uint8_t> DeflateWriter::Finish() {
  AlignToByte();
  return bytes_;
}

}  // namespace morvik::testing
