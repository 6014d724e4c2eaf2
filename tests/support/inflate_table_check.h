// Brute-force reference for decode tables: derives the canonical code (RFC 1951 3.2.2) straight
// from the lengths and checks that the built tables decode every bit pattern to the symbol whose
// code starts it, with that code's length, or to kOpInvalid when no code does; and that the chain
// of tables is well formed. Header-only so the fuzz targets can use it too (no gtest here).
#pragma once

#include <stdint.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "decompress/decode_table.h"

namespace morvik::testing {

// What the builder must answer for these lengths (all lists present): 2 for a length above 16 or
// an over-subscribed code, 1 for an incomplete code longer than one bit, else 0.
inline int ExpectedBuildResult(const uint16_t* lengths, unsigned count) {
  uint64_t used = 0;  // code space taken, in units of 2^-16
  unsigned maxLen = 0;
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] > 16) return kBuildInvalid;
    if (lengths[s] == 0) continue;
    used += uint64_t{1} << (16 - lengths[s]);
    if (lengths[s] > maxLen) maxLen = lengths[s];
  }
  if (used > (uint64_t{1} << 16)) return kBuildInvalid;
  if (maxLen == 0 || used == (uint64_t{1} << 16) || maxLen == 1) return kBuildComplete;
  return kBuildIncomplete;
}

// The canonical code of every symbol, bit-reversed into stream order (first bit = bit 0).
inline std::vector<uint32_t> StreamOrderCodes(const uint16_t* lengths, unsigned count) {
  unsigned perLength[17] = {};
  for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    code = (code + perLength[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(count, 0);
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const uint32_t msbFirst = next[len]++;
    uint32_t reversed = 0;
    for (unsigned b = 0; b < len; ++b) reversed |= ((msbFirst >> b) & 1u) << (len - 1 - b);
    codes[s] = reversed;
  }
  return codes;
}

struct PatternDecode {
  bool invalid = false;
  uint8_t op = 0;
  uint16_t value = 0;
  unsigned bits = 0;  // bits the decoder drops in total
};

// Decodes the bits of `pattern` (stream order) exactly as a decoder walks the tables.
inline PatternDecode DecodePattern(const DecodeEntry* root, unsigned rootBits, uint64_t pattern) {
  PatternDecode out;
  const DecodeEntry* entry = &root[pattern & ((uint64_t{1} << rootBits) - 1)];
  unsigned dropped = 0;
  for (int depth = 0; entry->op > kOpLiteral; ++depth) {
    if (entry->op == kOpInvalid || depth > 16) {
      out.invalid = true;
      return out;
    }
    dropped += entry->bits;
    const unsigned subBits = entry->op - kOpLiteral;
    entry = &entry->subTable[(pattern >> dropped) & ((uint64_t{1} << subBits) - 1)];
  }
  out.op = entry->op;
  out.value = entry->value;
  out.bits = dropped + entry->bits;
  return out;
}

// Checks the chain: the root first and exactly `rootBits` wide, every table at most 16 bits
// wide, every entry filled (Bits > 0), every link pointing at a table of this chain whose width
// is its Op - 16, and every sub-table reached by exactly one link. Returns "" when it holds.
inline std::string CheckTableChain(const DecodeEntry* root, unsigned rootBits) {
  std::map<const DecodeEntry*, unsigned> widths;
  for (const DecodeEntry* t = root; t; t = NextDecodeTable(t)) {
    if (widths.count(t)) return "the chain of tables loops";
    if (DecodeTableWidth(t) > 16) return "a table wider than 16 bits";
    widths[t] = DecodeTableWidth(t);
  }
  if (DecodeTableWidth(root) != rootBits) return "root width differs from the returned lookup width";
  std::map<const DecodeEntry*, int> links;
  for (const auto& [table, width] : widths) {
    for (size_t i = 0; i < (size_t{1} << width); ++i) {
      const DecodeEntry& e = table[i];
      if (e.bits == 0) return "an entry was left unfilled";
      if (e.op > kOpLiteral && e.op != kOpInvalid) {
        if (e.op > 32) return "a link wider than 16 bits";
        auto target = widths.find(e.subTable);
        if (target == widths.end()) return "a link points outside the chain";
        if (target->second != static_cast<unsigned>(e.op - kOpLiteral)) return "a link's width differs from its table";
        if (e.bits != width) return "a link does not drop its table's width";
        ++links[e.subTable];
      } else if (e.subTable != nullptr) {
        return "a leaf carries a sub-table pointer";
      }
    }
  }
  for (const auto& [table, width] : widths) {
    (void)width;
    const int expected = table == root ? 0 : 1;
    if (links[table] != expected) return "a sub-table is not linked exactly once";
  }
  return "";
}

// Checks that the tables decode patterns of maxLen bits as the canonical code says, whatever
// bits follow: all of them when there are at most `samples`, else every code itself plus
// `samples` random patterns. Returns "" when they do.
inline std::string CheckTableDecodes(const uint16_t* lengths, unsigned count, unsigned simpleCount,
                                     const uint16_t* bases, const uint16_t* extraBits, const DecodeEntry* root,
                                     unsigned rootBits, unsigned samples = 1u << 16, uint32_t seed = 1) {
  const std::vector<uint32_t> codes = StreamOrderCodes(lengths, count);
  unsigned maxLen = 0;
  for (unsigned s = 0; s < count; ++s)
    if (lengths[s] > maxLen) maxLen = lengths[s];
  if (maxLen == 0) return "";
  // The reference: which symbol every maxLen-bit pattern starts with (-1: none).
  const uint32_t patterns = 1u << maxLen;
  std::vector<int16_t> symbolAt(patterns, -1);
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] == 0) continue;
    for (uint32_t p = codes[s]; p < patterns; p += 1u << lengths[s]) {
      if (symbolAt[p] >= 0) return "the lengths do not form a prefix code";  // caller error
      symbolAt[p] = static_cast<int16_t>(s);
    }
  }

  std::mt19937_64 rng(seed);
  auto check = [&](uint32_t pattern) -> std::string {
    const int symbol = symbolAt[pattern];
    const uint64_t noisy = pattern | (rng() << maxLen);  // bits after the code must not matter
    const PatternDecode got = DecodePattern(root, rootBits, noisy);
    auto where = [&] { return " for pattern " + std::to_string(pattern); };
    bool expectInvalid = symbol < 0;
    uint8_t op = 0;
    uint16_t value = 0;
    if (symbol >= 0) {
      const unsigned v = static_cast<unsigned>(symbol);
      if (v < simpleCount) {
        op = v < 256 ? kOpLiteral : kOpEndOfBlock;
        value = static_cast<uint16_t>(v);
      } else {
        op = static_cast<uint8_t>(extraBits[v - simpleCount]);
        value = bases[v - simpleCount];
        expectInvalid = op == kOpInvalid;  // the caller marked the symbol invalid
      }
    }
    if (expectInvalid) return got.invalid ? "" : "a pattern without a code decoded to a symbol" + where();
    if (got.invalid) return "symbol " + std::to_string(symbol) + " decoded as invalid" + where();
    if (got.op != op || got.value != value) return "symbol " + std::to_string(symbol) + " decoded wrongly" + where();
    if (got.bits != lengths[symbol])
      return "symbol " + std::to_string(symbol) + " dropped the wrong number of bits" + where();
    return "";
  };

  if (patterns <= samples) {
    for (uint32_t p = 0; p < patterns; ++p) {
      const std::string error = check(p);
      if (!error.empty()) return error;
    }
    return "";
  }
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] == 0) continue;
    const std::string error = check(static_cast<uint32_t>((codes[s] | (rng() << lengths[s])) & (patterns - 1)));
    if (!error.empty()) return error;
  }
  for (unsigned n = 0; n < samples; ++n) {
    const std::string error = check(static_cast<uint32_t>(rng() & (patterns - 1)));
    if (!error.empty()) return error;
  }
  return "";
}

#if MORVIK_HOST
// Whether `shape` (from ShapeDecodeTable) is the link structure of the built tables below
// `table`, its table `node`: the same width for every table, a sub-table behind exactly the
// entries that link to one, at every depth. Empty when it is; *deepest: the levels below.
inline std::string CheckShapeOfTables(const DecodeEntry* table, unsigned width, const DecodeTableShape& shape,
                                      unsigned node = 0, unsigned* deepest = nullptr) {
  if (shape.width[node] != width) return "table " + std::to_string(node) + ": width differs";
  unsigned below = 0;
  for (unsigned i = 0; i < (1u << width); ++i) {
    const DecodeEntry& e = table[i];
    const unsigned child = shape.child[shape.start[node] + i];
    const bool link = e.op > kOpLiteral && e.op != kOpInvalid;
    if (link != (child != 0))
      return "table " + std::to_string(node) + ", entry " + std::to_string(i) +
             (link ? ": link missing" : ": not a link");
    if (!link) continue;
    unsigned depth = 0;
    const std::string inner = CheckShapeOfTables(e.subTable, e.op - kOpLiteral, shape, child, &depth);
    if (!inner.empty()) return inner;
    if (depth + 1 > below) below = depth + 1;
  }
  if (deepest) *deepest = below;
  return "";
}
#endif

}  // namespace morvik::testing
