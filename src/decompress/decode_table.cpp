// Builds lookup tables for a canonical prefix code given by its code lengths (RFC 1951 3.2.2),
// for a bit stream read least-significant bit first. Codes no longer than the root width
// resolve in one lookup; longer ones continue through link entries into sub-tables.
#include "decompress/decode_table.h"

#include <stdlib.h>
#include <string.h>

namespace morvik {
namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxSymbols = 288;
// Every level resolves at least one bit of a code of at most 16 bits.
constexpr unsigned kMaxLevels = kMaxCodeLength;
// Where speed is measured, the build spends code on fewer instructions and branches: symbols
// sorted without a branch per symbol, the codes that end in the root placed by doubling the root
// (below). The 32-bit stub keeps the smaller loops.
#if defined(__x86_64__)
constexpr bool kBuildForSpeed = true;
#else
constexpr bool kBuildForSpeed = false;
#endif

#if MORVIK_HOST
DecodeTableAllocator g_allocator = nullptr;
void* AllocateBlock(size_t count, size_t size) { return g_allocator ? g_allocator(count, size) : malloc(count * size); }
#else
void* AllocateBlock(size_t count, size_t size) { return malloc(count * size); }
#endif

// The tables of one build, linked through their headers in allocation order. They are carved
// from a few larger blocks (one allocation per table cost more than filling the tables), each
// block owned by the first table placed in it.
struct TableChain {
  DecodeEntry* root = nullptr;
  DecodeEntry* last = nullptr;
  DecodeEntry* unused = nullptr;  // the rest of the current block
  size_t room = 0;                // entries there
  size_t blockEntries = 0;        // the least a new block holds
};

// A table header whose table starts its block: freeing the chain releases the block there.
constexpr uint8_t kOwnsBlock = 1;

// A header and 2^width entries. Null when memory runs out. The entries are not cleared: the
// build writes every one of them, as the code, with its spare patterns, fills every table.
DecodeEntry* AddTable(TableChain* chain, unsigned width) {
  const size_t entries = size_t{1} << width;
  bool ownsBlock = false;
  if (chain->room < entries + 1) {
    const size_t size = entries + 1 > chain->blockEntries ? entries + 1 : chain->blockEntries;
    chain->unused = static_cast<DecodeEntry*>(AllocateBlock(size, sizeof(DecodeEntry)));
    if (!chain->unused) return nullptr;
    chain->room = size;
    ownsBlock = true;
  }
  DecodeEntry* const header = chain->unused;
  chain->unused += entries + 1;
  chain->room -= entries + 1;
  header->op = ownsBlock ? kOwnsBlock : 0;
  header->bits = static_cast<uint8_t>(width);
  header->value = static_cast<uint16_t>(entries);  // 0 for a 16-bit table; bits is authoritative
  header->subTable = nullptr;
  DecodeEntry* table = header + 1;
  if (chain->last) {
    chain->last[-1].subTable = table;
  } else {
    chain->root = table;
  }
  chain->last = table;
  return table;
}

// Width of a new sub-table for codes of length k that continue after w resolved bits, where a
// codes of length k are still to place and count[] holds the codes per length. The table grows
// beyond k - w bits while the longer codes would fill it, up to `limit` bits.
unsigned SubTableWidth(unsigned k, unsigned w, unsigned a, const unsigned* count, unsigned limit) {
  unsigned j = k - w;
  unsigned f = 1u << j;  // patterns of a j-bit table
  if (f > a + 1) {
    f -= a + 1;
    ++j;
    unsigned t = k;
    while (j < limit) {
      f <<= 1;
      ++t;
      if (count[t] >= f) break;
      f -= count[t];
      ++j;
    }
  }
  return j;
}

// The width of the table opened after w resolved bits for the next code, k bits long, of which
// `a` codes of that length are still to place: as SubTableWidth decides, up to the root's width
// and the longest code, and ending where the end-of-block code ends.
unsigned OpenedTableWidth(unsigned k, unsigned w, unsigned a, const unsigned* count, unsigned maxLen, unsigned rootBits,
                          unsigned endOfBlockLength) {
  unsigned limit = maxLen - w;
  if (limit > rootBits) limit = rootBits;
  unsigned j = SubTableWidth(k, w, a, count, limit);
  if (w + j > endOfBlockLength && w < endOfBlockLength) j = endOfBlockLength - w;
  return j;
}

// The next canonical code of k bits, counted with its bits reversed (the last stream bit is the
// lowest digit).
inline unsigned NextReversedCode(unsigned code, unsigned k) {
  unsigned m = 1u << (k - 1);
  while (code & m) {
    code ^= m;
    m >>= 1;
  }
  return code ^ m;
}

}  // namespace

#if MORVIK_HOST
void SetDecodeTableAllocator(DecodeTableAllocator allocator) { g_allocator = allocator; }
#endif

void FreeDecodeTable(DecodeEntry* table) {
  // A block is released once the walk has left it: the tables in it come before the next block's.
  DecodeEntry* block = nullptr;
  while (table) {
    DecodeEntry* const header = table - 1;
    table = header->subTable;
    if (header->op == kOwnsBlock) {
      free(block);
      block = header;
    }
  }
  free(block);
}

namespace {

// How many codes each length has, and the shortest and longest length used.
struct LengthCounts {
  unsigned perLength[kMaxCodeLength + 1];
  unsigned minLen;
  unsigned maxLen;
};

// Counts the codes per length into zeroed counts. False for a length above 16, which no Deflate or Implode code
// has. An empty code (every length 0) leaves minLen and maxLen unset.
__attribute__((always_inline)) inline bool CountLengths(const uint16_t* lengths, unsigned count, LengthCounts* counts) {
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeLength) return false;
    ++counts->perLength[lengths[s]];
  }
  if (counts->perLength[0] == count) return true;
  unsigned minLen = 1;
  while (counts->perLength[minLen] == 0) ++minLen;
  unsigned maxLen = kMaxCodeLength;
  while (counts->perLength[maxLen] == 0) --maxLen;
  counts->minLen = minLen;
  counts->maxLen = maxLen;
  return true;
}

// Kraft check: the patterns of the longest length the codes leave unused, or -1 when they do
// not fit the code space (over-subscribed).
__attribute__((always_inline)) inline int SparePatterns(const LengthCounts& counts) {
  int spare = 1 << counts.minLen;
  for (unsigned len = counts.minLen; len < counts.maxLen; ++len) {
    spare -= static_cast<int>(counts.perLength[len]);
    if (spare < 0) return -1;
    spare *= 2;
  }
  spare -= static_cast<int>(counts.perLength[counts.maxLen]);
  return spare < 0 ? -1 : spare;
}

// Generates the tables of a code that fits the code space, with its spare patterns counted in
// at the longest length (they become invalid entries, so every pattern decodes to something).
// After kBuildNoMemory or kBuildInvalid (a symbol with no bases given) *table is null and
// nothing is left to free.
__attribute__((always_inline)) inline BuildResult FillDecodeTables(const uint16_t* lengths, unsigned count,
                                                                   unsigned simpleCount, const uint16_t* bases,
                                                                   const uint16_t* extraBits,
                                                                   const LengthCounts& counts, unsigned rootBits,
                                                                   DecodeEntry** table) {
  const unsigned* const perLength = counts.perLength;
  const unsigned minLen = counts.minLen;
  const unsigned maxLen = counts.maxLen;
  // Sub-tables end where the end-of-block code ends, so it resolves as early as it can.
  const unsigned endOfBlockLength = count > 256 ? lengths[256] : kMaxCodeLength;

  // Symbols in canonical order: by code length, and by symbol within one length. Where speed is
  // measured they are sorted first; the 32-bit stub finds each length's symbols by scanning the
  // lengths again (at most 16 passes over 288 symbols), which costs it less code and stack.
  unsigned offset[kMaxCodeLength + 2];
  uint16_t values[kMaxSymbols];
  unsigned used = 0;
  if constexpr (kBuildForSpeed) {
    offset[1] = 0;
    for (unsigned len = 1; len < maxLen; ++len) offset[len + 1] = offset[len] + perLength[len];
    // Symbols without a code go behind the others, never read.
    used = count - perLength[0];
    offset[0] = used;
    for (unsigned s = 0; s < count; ++s) values[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }

  // Generate the codes shortest first. `code` is counted bit-reversed, so it always holds the
  // current code's bits in stream order. Level h's table starts after w resolved bits.
  TableChain chain;
  // The first block has room for the root and as much again for sub-tables: one block holds
  // every table of a Deflate block's codes as a rule.
  chain.blockEntries = (size_t{2} << rootBits) + 2;
  DecodeEntry* levelTable[kMaxLevels];
  unsigned levelWidth[kMaxLevels];
  unsigned levelCode[kMaxLevels];  // the code when the level's table was opened
  int h = -1;
  unsigned w = 0;
  unsigned code = 0;
  unsigned next = 0;        // next index in values[], or the next symbol to scan
  unsigned scanLength = 0;  // the length the scan looks for
  // The next symbol in canonical order with a code of length k; false when its codes are all
  // placed (the patterns left are spare).
  auto nextSymbol = [&](unsigned k, unsigned* v) {
    if constexpr (kBuildForSpeed) {
      if (next >= used) return false;
      *v = values[next++];
      return true;
    }
    if (k != scanLength) {
      scanLength = k;
      next = 0;
    }
    while (next < count && lengths[next] != k) ++next;
    if (next >= count) return false;
    *v = next++;
    return true;
  };
  auto widthAt = [&](int level) { return level < 0 ? 0u : levelWidth[level]; };
  // The entry of the next code, k bits long of which w are resolved; spare patterns are invalid.
  // False for a symbol with no bases given.
  auto nextEntry = [&](unsigned k, DecodeEntry* entry) {
    *entry = {kOpInvalid, static_cast<uint8_t>(k - w), 0, nullptr};
    unsigned v;
    if (!nextSymbol(k, &v)) return true;
    if (v < simpleCount) {
      entry->op = v < 256 ? kOpLiteral : kOpEndOfBlock;
      entry->value = static_cast<uint16_t>(v);
    } else if (!bases || !extraBits) {
      return false;
    } else {
      entry->op = static_cast<uint8_t>(extraBits[v - simpleCount]);
      entry->value = bases[v - simpleCount];
    }
    return true;
  };

  unsigned k = minLen;
  if constexpr (kBuildForSpeed) {
    // The codes that end in the root, shortest first, into a root as wide as the current length,
    // which is doubled (copied onto itself) before the next length: each code is stored once and
    // repeats for every value of the bits above it. The places of longer codes hold copies of
    // whatever lay there until their links are written below.
    DecodeEntry* const root = AddTable(&chain, rootBits);
    if (!root) {
      *table = nullptr;
      return kBuildNoMemory;
    }
    h = 0;
    levelTable[0] = root;
    levelWidth[0] = rootBits;
    levelCode[0] = 0;
    unsigned canonical = 0;  // the next code, first bit highest
    for (; k <= rootBits; ++k) {
      for (unsigned a = perLength[k]; a > 0; --a, ++canonical) {
        DecodeEntry entry;
        if (!nextEntry(k, &entry)) {
          FreeDecodeTable(chain.root);
          *table = nullptr;
          return kBuildInvalid;
        }
        root[ReverseCodeBits(canonical, k)] = entry;
      }
      if (k < rootBits) memcpy(root + (1u << k), root, sizeof *root << k);
      canonical <<= 1;
    }
    if (k <= maxLen) code = ReverseCodeBits(canonical, k);
  }

  for (; k <= maxLen; ++k) {
    for (unsigned a = perLength[k]; a > 0; --a) {
      // Open deeper tables until the code ends inside the current one.
      while (k > w + widthAt(h)) {
        w += widthAt(h);
        ++h;
        const unsigned j = w == 0 ? rootBits : OpenedTableWidth(k, w, a, perLength, maxLen, rootBits, endOfBlockLength);
        DecodeEntry* opened = AddTable(&chain, j);
        if (!opened) {
          FreeDecodeTable(chain.root);
          *table = nullptr;
          return kBuildNoMemory;
        }
        levelTable[h] = opened;
        levelWidth[h] = j;
        levelCode[h] = code;
        if (h > 0) {
          // Link from the parent: the parent's entry for this code's bits in the parent's range.
          DecodeEntry link = {static_cast<uint8_t>(kOpLiteral + j), static_cast<uint8_t>(levelWidth[h - 1]), 0, opened};
          levelTable[h - 1][(code & ((1u << w) - 1)) >> (w - levelWidth[h - 1])] = link;
        }
      }

      DecodeEntry entry;
      if (!nextEntry(k, &entry)) {
        FreeDecodeTable(chain.root);
        *table = nullptr;
        return kBuildInvalid;
      }

      // A code shorter than the table fills every entry whose low bits match it.
      DecodeEntry* current = levelTable[h];
      const unsigned size = 1u << levelWidth[h];
      for (unsigned idx = code >> w; idx < size; idx += 1u << (k - w)) current[idx] = entry;

      code = NextReversedCode(code, k);

      // Back out of tables whose prefix the next code no longer shares.
      while ((code & ((1u << w) - 1)) != levelCode[h]) {
        --h;
        w -= levelWidth[h];
      }
    }
  }
  *table = chain.root;
  return kBuildComplete;
}

}  // namespace

namespace {

// What a build of these lengths gives before any table is made: kBuildInvalid for lengths no
// table can hold (*table null) or an over-subscribed code (*table left as it was), kBuildComplete
// with *table null for an empty code, else kBuildIncomplete to go on with the root's width in
// *lookupBits, the counts with the spare patterns added at the longest length, and *spare.
__attribute__((always_inline)) inline BuildResult PrepareBuild(const uint16_t* lengths, unsigned count,
                                                               DecodeEntry** table, unsigned* lookupBits,
                                                               LengthCounts* counts, int* spare) {
  if (count > kMaxSymbols || !CountLengths(lengths, count, counts)) {
    *table = nullptr;
    *lookupBits = 0;
    return kBuildInvalid;
  }
  if (counts->perLength[0] == count) {  // empty code: nothing to decode
    *table = nullptr;
    *lookupBits = 0;
    return kBuildComplete;
  }

  // The root is exactly as wide as the caller will index it: no narrower than the shortest code
  // and no wider than the longest.
  unsigned rootBits = *lookupBits;
  if (rootBits < counts->minLen) rootBits = counts->minLen;
  if (rootBits > counts->maxLen) rootBits = counts->maxLen;
  *lookupBits = rootBits;

  // Patterns left over at the longest length are generated like codes and become invalid
  // entries. An over-subscribed code leaves *table as it was.
  *spare = SparePatterns(*counts);
  if (*spare < 0) return kBuildInvalid;
  counts->perLength[counts->maxLen] += static_cast<unsigned>(*spare);
  return kBuildIncomplete;
}

// The result of a build that made its tables.
inline BuildResult BuiltResult(const LengthCounts& counts, int spare) {
  return spare != 0 && counts.maxLen != 1 ? kBuildIncomplete : kBuildComplete;
}

}  // namespace

BuildResult BuildDecodeTable(const uint16_t* lengths, unsigned count, unsigned simpleCount, const uint16_t* bases,
                             const uint16_t* extraBits, DecodeEntry** table, unsigned* lookupBits) {
  LengthCounts counts = {};
  int spare = 0;
  const BuildResult prepared = PrepareBuild(lengths, count, table, lookupBits, &counts, &spare);
  if (prepared != kBuildIncomplete) return prepared;
  const BuildResult filled =
      FillDecodeTables(lengths, count, simpleCount, bases, extraBits, counts, *lookupBits, table);
  if (filled != kBuildComplete) return filled;
  return BuiltResult(counts, spare);
}

#if MORVIK_HOST
BuildResult ShapeDecodeTable(const uint16_t* lengths, unsigned count, unsigned* lookupBits, DecodeTableShape* shape) {
  shape->ready = false;
  LengthCounts counts = {};
  int spare = 0;
  DecodeEntry* none = nullptr;
  const BuildResult prepared = PrepareBuild(lengths, count, &none, lookupBits, &counts, &spare);
  if (prepared != kBuildIncomplete) return prepared;
  const BuildResult result = BuiltResult(counts, spare);
  const unsigned rootBits = *lookupBits;
  if (result != kBuildComplete || rootBits > DecodeTableShape::kMaxRootBits) return result;

  // The codes that end in the root open no table. The longer ones are walked as the build walks
  // them, shortest first, opening the same tables; only their widths and links are kept.
  const unsigned* const perLength = counts.perLength;
  const unsigned maxLen = counts.maxLen;
  const unsigned endOfBlockLength = count > 256 ? lengths[256] : kMaxCodeLength;
  memset(shape->child, 0, sizeof *shape->child << rootBits);
  shape->width[0] = static_cast<uint8_t>(rootBits);
  shape->start[0] = 0;
  unsigned tables = 1;
  unsigned used = 1u << rootBits;
  unsigned canonical = 0;
  unsigned k = 1;
  for (; k <= rootBits; ++k) canonical = (canonical + perLength[k]) << 1;
  unsigned levelTable[kMaxLevels];
  unsigned levelCode[kMaxLevels];
  levelTable[0] = 0;
  levelCode[0] = 0;
  int h = 0;
  unsigned w = 0;
  unsigned code = k <= maxLen ? ReverseCodeBits(canonical, k) : 0;
  for (; k <= maxLen; ++k) {
    for (unsigned a = perLength[k]; a > 0; --a) {
      while (k > w + shape->width[levelTable[h]]) {
        const unsigned parent = levelTable[h];
        const unsigned parentWidth = shape->width[parent];
        w += parentWidth;
        ++h;
        const unsigned j = OpenedTableWidth(k, w, a, perLength, maxLen, rootBits, endOfBlockLength);
        if (tables == DecodeTableShape::kMaxTables || used + (1u << j) > DecodeTableShape::kMaxEntries) return result;
        shape->width[tables] = static_cast<uint8_t>(j);
        shape->start[tables] = static_cast<uint16_t>(used);
        if (j <= 2) {
          // Most sub-tables are of one or two bits (chains of them): one store clears them.
          const uint64_t none = 0;
          memcpy(shape->child + used, &none, sizeof none);
        } else {
          memset(shape->child + used, 0, sizeof *shape->child << j);
        }
        shape->child[shape->start[parent] + ((code & ((1u << w) - 1)) >> (w - parentWidth))] =
            static_cast<uint16_t>(tables);
        levelTable[h] = tables++;
        levelCode[h] = code;
        used += 1u << j;
      }
      code = NextReversedCode(code, k);
      while ((code & ((1u << w) - 1)) != levelCode[h]) {
        --h;
        w -= shape->width[levelTable[h]];
      }
    }
  }
  shape->ready = true;
  return result;
}
#endif

}  // namespace morvik
