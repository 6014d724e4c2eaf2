// The fast symbol loop of Inflate: flat tables derived from the reference tables (one lookup for
// most codes, a second for long ones), a 64-bit bit buffer filled with word loads, and word-wide
// match copies.
//
// It decodes only while nothing unusual can happen: every byte a symbol may need is already in
// inputBuffer (so it never refills, and refills, progress and abort polls stay exactly where
// the per-symbol path makes them), the symbol's output fits in the window short of its last
// byte (the per-symbol path fills the window and flushes it), and the code fits the flat table
// or the one sub-table behind it. Anything else hands over to the per-symbol path with the
// input state exactly as that path would have left it: bitBuffer, bitCount and inputPos hold
// what NeedBits would have fetched by then, no byte more.
#pragma once

#include <stdint.h>

#include "decompress/decode_table.h"

namespace morvik {

constexpr unsigned kFastLiteralBits = 11;
constexpr unsigned kFastDistanceBits = 8;

// One table entry: bits 0-5 how many bits the entry takes (a length or distance code with its
// extra bits), so the entry itself can be a shift count; bit 6 end of block; bit 7 slow (invalid,
// or beyond the tables: the per-symbol path decides); bits 8-11 the length of the code before its
// extra bits; bits 16-30 the base of a length or distance; bit 31 literal, with its byte in bits
// 8-15 (stored from there without a shift where the processor can).
// How far the per-symbol path's NeedBits looks ahead while decoding a code, from its first bit,
// matters only after an end of block (bits 16-19) and after some distance codes (bits 12-15,
// kept only in the tables of a block that needs them); elsewhere those bits are clear.
// A code longer than the flat table continues in a sub-table: both bits 6 and 7 set, bits 0-5
// the bits the flat table resolved, bits 8-11 the sub-table's width, bits 16-30 where it starts.
// A sub-table entry counts its bits from behind those.
constexpr uint32_t kFastEndOfBlock = 1u << 6;
constexpr uint32_t kFastSlow = 1u << 7;
constexpr uint32_t kFastSubTable = kFastEndOfBlock | kFastSlow;
constexpr uint32_t kFastLiteral = 1u << 31;
constexpr uint32_t kFastReach = 15u << 12;

// Room for the sub-tables of one code; codes that do not fit are left to the per-symbol path.
constexpr unsigned kFastLiteralSubEntries = 1024;
constexpr unsigned kFastDistanceSubEntries = 1024;

struct FastCodes {
  uint32_t literal[1u << kFastLiteralBits];
  uint32_t distance[1u << kFastDistanceBits];
  uint32_t literalSub[kFastLiteralSubEntries];
  uint32_t distanceSub[kFastDistanceSubEntries];
  // Whether a distance code's look-ahead can reach past the next symbol's (only for odd codes).
  bool trackDistanceLookAhead;
};

// Derives the flat tables from tables built by BuildDecodeTable, with the root widths it returned.
// A null distance table (an empty code) makes every distance slow. False when a root is wider
// than the flat table: the block is then decoded symbol by symbol.
bool BuildFastCodes(const DecodeEntry* literals, unsigned literalBits, const DecodeEntry* distances,
                    unsigned distanceBits, FastCodes* codes);

// The same tables with the literal/length one filled straight from the code lengths of a
// complete code (as BuildDecodeTable accepted them, its root width literalBits): deriving it
// from the reference tables cost more per dynamic block. `lengthBases` and `lengthExtraBits` are
// indexed by symbol - 257, an extra-bits value of kOpInvalid marking a symbol valid data never has.
bool BuildFastCodesFromLengths(const uint16_t* literalLengths, unsigned literalCount, unsigned literalBits,
                               const uint16_t* lengthBases, const uint16_t* lengthExtraBits,
                               const DecodeEntry* distances, unsigned distanceBits, FastCodes* codes);

// Where speed is measured, dynamic blocks fill their literal/length table from the lengths; the
// 32-bit stub derives it from the reference tables, which costs no more code.
#if defined(__x86_64__)
constexpr bool kFastLiteralsFromLengths = true;
#else
constexpr bool kFastLiteralsFromLengths = false;
#endif

#if MORVIK_HOST
// The literal/length symbol whose code starts the bits `code` (at least as many as the code has)
// in the flat tables: its op and value as a reference table entry has them, and *codeLength.
// False where the tables hold none (a pattern of no code, a symbol valid data never has).
bool FlatLiteralSymbol(const FastCodes& codes, uint32_t code, DecodeEntry* symbol, unsigned* codeLength);
#endif

enum class FastStop { kHandOver, kEndOfBlock };

// Decodes symbols of a compressed block while it safely can. kEndOfBlock: the end-of-block code
// was decoded; kHandOver: the next symbol is for the per-symbol path.
FastStop DecodeFast(const FastCodes& codes);

// Reads the code lengths of a dynamic block's header (symbols 0..15 a length, 16 repeats the
// previous one 3..6 times, 17 and 18 repeat 0 for 3..10 and 11..138 times) with word loads while
// every bit the next symbol may need is in inputBuffer, from lengths[filled] on, and returns how
// many are filled then. It stops in front of whatever the per-symbol reader must decide (a repeat
// past `total`, a pattern no code has) and leaves the input as NeedBits/DropBits would have: the
// code-length table's root is as wide as its longest code, so NeedBits asks for `tableBits` per
// code, then for the repeat's extra bits. *previous: the last length, kept across calls.
unsigned ReadCodeLengthsFast(const DecodeEntry* table, unsigned tableBits, uint16_t* lengths, unsigned filled,
                             unsigned total, unsigned* previous);

// Where speed is measured, dynamic block headers are read so; the 32-bit stub reads them symbol
// by symbol.
#if defined(__x86_64__)
constexpr bool kFastCodeLengths = true;
#else
constexpr bool kFastCodeLengths = false;
#endif

#if MORVIK_HOST
// Test hook: the loop the last DecodeFast call ran, "bmi2" or "plain" ("none" before the first).
const char* LastFastLoop();
// Sets it back to "none", so that a test sees whether the next decode ran the loop at all.
void ForgetLastFastLoop();
#endif

}  // namespace morvik
