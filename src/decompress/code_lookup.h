// Reading one prefix code through the tables of decode_table.h, for codes stored as they are
// (Deflate's Huffman codes) and for codes stored with every bit inverted (Implode's Shannon-Fano
// codes): the same walk, on the bits as read or on their complement.
#pragma once

#include <stdint.h>

#include "decompress/decode_table.h"
#include "stream/extract_state.h"

namespace morvik {

constexpr uint32_t kPlainCodes = 0;
constexpr uint32_t kComplementedCodes = 0xFFFFFFFFu;

// Resolves the next code through the root and any sub-tables; null when no code has the pattern
// read. Only the bits of the code itself are dropped. `stored` is kPlainCodes or kComplementedCodes.
inline const DecodeEntry* DecodeCode(const DecodeEntry* table, unsigned rootBits, uint32_t stored) {
  ExtractState& s = State();
  NeedBits(rootBits);
  const DecodeEntry* entry = &table[(s.bitBuffer ^ stored) & BitMask(rootBits)];
  while (entry->op > kOpLiteral) {
    if (entry->op == kOpInvalid) return nullptr;
    DropBits(entry->bits);
    const unsigned subBits = entry->op - kOpLiteral;
    NeedBits(subBits);
    entry = &entry->subTable[(s.bitBuffer ^ stored) & BitMask(subBits)];
  }
  DropBits(entry->bits);
  return entry;
}

}  // namespace morvik
