/*
 * Encodes bytes into the Shrink, Reduce and Implode formats and generates repeatable sample inputs
 * to feed them. Shrink writes its codes straight to an LsbBitWriter while its dictionary tracks
 * the decoder's. Reduce and Implode both find repeats through Matcher, where a position is
 * searched first and inserted afterwards, in ascending order. Reduce turns the matches into an
 * escaped byte stream and then codes that stream with follower sets. Implode collects tokens
 * first, because its code trees depend on their frequencies and are written ahead of the data.
 */
#include "tests/support/legacy_encoders.h"

#include <stdlib.h>

#include <algorithm>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

namespace morvik::testing {

// `bits_` counts all bits written so far, so `bits_ % 8` is the next free position in the last
// byte. On an empty writer Put(5, 3) gives 0x05, and Put(1, 1) after it sets bit 3, giving 0x0D.
// Bits of `value` above `bits` are ignored; `bits` must not exceed 32.
void LsbBitWriter::Put(uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << (bits_ % 8)));
    ++bits_;
  }
}

Bytes LsbBitWriter::Finish() const { return bytes_; }

namespace {

struct Match {
  unsigned length = 0;
  unsigned distance = 0;
};

// Greedy LZ77 match finder over hash chains of three-byte prefixes. With `pad` > 0 the data is
// preceded by that many zero bytes that matches may use but that are never coded themselves.
class Matcher {
 public:
  // Positions in `buf_` are data positions shifted by `pad`. The padding goes into the chains at
  // once, as callers only insert data positions; `prev_` must have its full size before that.
  Matcher(const Bytes& data, size_t pad) : buf_(pad, 0), pad_(pad), head_(kHashSize, -1) {
    buf_.insert(buf_.end(), data.begin(), data.end());
    prev_.assign(buf_.size(), -1);
    for (size_t i = 0; i < pad; ++i) Insert(i);
  }

  // Longest match at data position `pos` (ties: the nearest), within the limits.
  Match Find(size_t pos, unsigned maxDistance, unsigned maxLength) const {
    Match best;
    const size_t at = pos + pad_;
    // The hash reads three bytes, so nothing is searched in the last two positions and the length
    // stays 0.
    if (at + 3 > buf_.size()) return best;
    const size_t limit = std::min<size_t>(maxLength, buf_.size() - at);
    // `pos` must not have been inserted yet, or the first candidate would be `pos` itself at
    // distance 0.
    int candidate = head_[Hash(at)];
    for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain, candidate = prev_[candidate]) {
      const size_t distance = at - static_cast<size_t>(candidate);
      // Chains run from the newest position to the oldest, so the candidates after this one are
      // farther still. This relies on insertion in ascending order.
      if (distance > maxDistance) break;
      // Comparison starts at the first byte because different prefixes can share a chain; a result
      // of 1 or 2 is therefore possible and callers must check the length. The match may run on
      // past `at`, which lets distance 1 cover a long run of one byte.
      size_t n = 0;
      while (n < limit && buf_[static_cast<size_t>(candidate) + n] == buf_[at + n]) ++n;
      // Strictly longer, so that on a tie the nearer candidate found earlier stays.
      if (n > best.length) {
        best.length = static_cast<unsigned>(n);
        best.distance = static_cast<unsigned>(distance);
        if (n == limit) break;
      }
    }
    return best;
  }

  void InsertData(size_t pos) { Insert(pos + pad_); }

 private:
  static constexpr int kHashSize = 1 << 15;
  static constexpr int kMaxChain = 256;

  // Only 15 bits survive the mask: first bytes 0 and 32 collide when the other two are equal,
  // since 32 << 10 is exactly the bit cut off.
  size_t Hash(size_t at) const { return ((buf_[at] << 10) ^ (buf_[at + 1] << 5) ^ buf_[at + 2]) & (kHashSize - 1); }
  void Insert(size_t at) {
    if (at + 3 > buf_.size()) return;
    const size_t h = Hash(at);
    prev_[at] = head_[h];
    head_[h] = static_cast<int>(at);
  }

  Bytes buf_;
  size_t pad_;
  std::vector<int> head_;
  std::vector<int> prev_;
};

// ---- Shrink ----

// The encoder keeps the dictionary exactly as the decoder will see it: entries are added one code
// late (after the code that completes them is sent), so the decoder's view and ours never differ.
class ShrinkDictionary {
 public:
  static constexpr int kFirst = 257;
  static constexpr int kLast = 8192;

  // `last`: the highest entry this encoder defines (8191 like PKZIP, or 8192 as the format allows).
  explicit ShrinkDictionary(int last)
      : last_(last), prefix_(kLast + 1, 0), suffix_(kLast + 1, 0), children_(kLast + 1, 0) {
    // Free entries form a linked list inside `prefix_`: a negative value is the negated next free
    // code, while a live entry holds its prefix, 0 or more. At the start 257 holds -258, and so on
    // up to 8192, which holds -8193 as the end mark.
    for (int c = kFirst; c <= kLast; ++c) prefix_[c] = -(c + 1);
    free_ = last_ - kFirst + 1;
  }

  // The list is in ascending order, so its head is the lowest free code. With `last_` at 8191 a
  // head of 8192 already counts as full.
  bool Full() const { return freeHead_ > last_; }
  int FreeCount() const { return free_; }
  // Code 8192 can be defined but never sent (codes have at most 13 bits), so it is never found.
  int Find(int prefix, uint8_t byte) const {
    auto it = lookup_.find(Key(prefix, byte));
    return it == lookup_.end() || it->second == kLast ? -1 : it->second;
  }
  int Add(int prefix, uint8_t byte) {
    if (Full()) return -1;
    const int n = freeHead_;
    // The link to the next free code shares its slot with the prefix, so it has to be read before
    // the prefix is stored.
    freeHead_ = -prefix_[n];
    prefix_[n] = prefix;
    suffix_[n] = byte;
    // Literals are never freed, so only children of dictionary codes are counted.
    if (prefix >= kFirst) ++children_[prefix];
    lookup_[Key(prefix, byte)] = n;
    --free_;
    return n;
  }
  // A partial clear frees every entry without children. An entry whose prefix code is freed
  // would take its meaning from whatever string that code gets next (or even from itself), so
  // the encoder only clears when the code it has just sent survives.
  bool SurvivesClear(int code) const { return code < 256 || children_[code] > 0; }

  // Parents are noted before anything is freed, so one clear removes only the outermost entries.
  // In a chain where 259 extends 258 and 258 extends 257, only 259 goes now; 258 becomes free at
  // the next clear at the earliest.
  void PartialClear() {
    std::vector<bool> hasChild(kLast + 1, false);
    for (int c = kFirst; c <= kLast; ++c) {
      if (prefix_[c] >= kFirst) hasChild[prefix_[c]] = true;
    }
    int next = kLast + 1;
    // Going downwards links the free codes, old and new, in ascending order and leaves the lowest
    // one in `next`.
    for (int c = kLast; c >= kFirst; --c) {
      if (prefix_[c] < 0 || !hasChild[c]) {
        prefix_[c] = -next;
        next = c;
      }
    }
    freeHead_ = next;
    // The lookup table and child counts are rebuilt from the survivors; a stale key would make
    // Find return a code that is already free.
    lookup_.clear();
    std::fill(children_.begin(), children_.end(), 0);
    free_ = 0;
    // Stops at `last_`, so 8192 is not counted as free when this encoder does not define it.
    for (int c = kFirst; c <= last_; ++c) {
      if (prefix_[c] < 0) {
        ++free_;
        continue;
      }
      lookup_.emplace(Key(prefix_[c], suffix_[c]), c);
      if (prefix_[c] >= kFirst) ++children_[prefix_[c]];
    }
  }

 private:
  // The byte fills the low 8 bits and the prefix sits above it, so no two pairs share a key: 257
  // with byte 65 gives 65857.
  static uint32_t Key(int prefix, uint8_t byte) { return static_cast<uint32_t>(prefix) << 8 | byte; }

  int last_;
  std::vector<int> prefix_;
  std::vector<uint8_t> suffix_;
  std::vector<int> children_;
  std::unordered_map<uint32_t, int> lookup_;
  int freeHead_ = kFirst;
  int free_ = 0;
};

// Room kept free so that a clear can wait for a code that survives it without the dictionary
// running full in between.
constexpr int kClearReserve = 64;

}  // namespace

Bytes Shrink(const Bytes& data, const ShrinkOptions& options, ShrinkStats* stats) {
  ShrinkStats st;
  LsbBitWriter out;
  if (data.empty()) return {};
  unsigned codeSize = 9;
  // Code 256 is neither a literal nor a dictionary entry; it announces an order (1: wider codes,
  // 2: partial clear), sent at the same code size.
  auto control = [&](uint32_t order) {
    out.Put(256, codeSize);
    out.Put(order, codeSize);
  };
  auto raise = [&]() {
    // The order itself still goes out at the old width, so the size may only grow after it.
    control(1);
    ++codeSize;
    ++st.codeSizeIncreases;
  };

  ShrinkDictionary dict(options.fillDictionary ? ShrinkDictionary::kLast : ShrinkDictionary::kLast - 1);
  int current = data[0];
  int justDefined = -1;
  unsigned sinceClear = 0;
  // Widens the codes until this one fits: 511 goes out in 9 bits, 512 needs 10. The highest code
  // sent is 8191, so 13 bits are enough.
  auto send = [&](int code) {
    while (static_cast<uint32_t>(code) >= (1u << codeSize)) raise();
    // For the data "aaa", 97 is sent and 257 defined as "aa"; the rest then matches 257, which is
    // sent at once, before the decoder has completed that entry.
    if (code == justDefined) ++st.freshCodes;
    if (dict.Full()) ++st.dictionaryFullCodes;
    out.Put(static_cast<uint32_t>(code), codeSize);
    ++sinceClear;
    // The decoder takes the first code as data whatever it is, so orders can only follow it.
    while (codeSize < options.startCodeSize) raise();
  };
  for (size_t i = 1; i < data.size(); ++i) {
    const uint8_t c = data[i];
    const int longer = dict.Find(current, c);
    if (longer >= 0) {
      current = longer;
      continue;
    }
    send(current);
    const bool running = options.fillDictionary ? dict.Full() : dict.FreeCount() <= kClearReserve;
    const bool due = running || (options.clearEvery != 0 && sinceClear >= options.clearEvery);
    // The clear must come between sending `current` and adding the entry that has it as prefix. If
    // `current` would not survive, the clear waits for a later code; literals always survive.
    if (due && dict.SurvivesClear(current)) {
      control(2);
      dict.PartialClear();
      ++st.partialClears;
      sinceClear = 0;
    }
    // With a full dictionary Add returns -1, which equals no code, so the next one is not counted
    // as fresh.
    justDefined = dict.Add(current, c);
    current = c;
  }
  // The last string has no byte after it, so it is sent without defining an entry.
  send(current);
  if (stats) *stats = st;
  return out.Finish();
}

// ---- Reduce ----

unsigned ReduceIndexBits(unsigned setSize) {
  // For other sizes the result is the smallest width that holds every index, but at least 1: 1
  // gives 1, 5 gives 3, 32 gives 5 and 33 gives 6.
  if (setSize == 0) return 8;
  unsigned bits = 1;
  while ((1u << bits) < setSize) ++bits;
  return bits;
}

namespace {

constexpr uint8_t kEscape = 144;

// The follower-set layer: for every byte, the (up to maxFollowers) bytes that most often follow it
// in the escaped stream; the stream's first byte follows 0.
Bytes CodeFollowerSets(const Bytes& escaped, unsigned maxFollowers) {
  std::vector<std::vector<uint64_t>> counts(256, std::vector<uint64_t>(256, 0));
  uint8_t previous = 0;
  for (uint8_t b : escaped) {
    ++counts[previous][b];
    previous = b;
  }
  std::vector<std::vector<uint8_t>> sets(256);
  for (int x = 0; x < 256; ++x) {
    std::vector<int> order;
    for (int b = 0; b < 256; ++b) {
      if (counts[x][b]) order.push_back(b);
    }
    // A stable sort leaves equally frequent followers in ascending byte order, which keeps the
    // output the same on every run.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[x][a] > counts[x][b]; });
    for (size_t i = 0; i < order.size() && i < maxFollowers; ++i) sets[x].push_back(static_cast<uint8_t>(order[i]));
  }
  LsbBitWriter out;
  // The sets go out from byte 255 down to 0. The size field has 6 bits, hence the limit of 63
  // followers.
  for (int x = 255; x >= 0; --x) {
    out.Put(static_cast<uint32_t>(sets[x].size()), 6);
    for (uint8_t f : sets[x]) out.Put(f, 8);
  }
  // Coding must start from the same previous byte as counting did, and as the decoder does.
  previous = 0;
  for (uint8_t b : escaped) {
    const auto& set = sets[previous];
    if (set.empty()) {
      out.Put(b, 8);
    } else {
      auto it = std::find(set.begin(), set.end(), b);
      if (it == set.end()) {
        // A flag bit of 1 precedes a raw byte, 0 an index into the set. A hit in a set of 32 costs
        // 1 + 5 bits, a miss 9.
        out.Put(1, 1);
        out.Put(b, 8);
      } else {
        out.Put(0, 1);
        out.Put(static_cast<uint32_t>(it - set.begin()), ReduceIndexBits(static_cast<unsigned>(set.size())));
      }
    }
    previous = b;
  }
  return out.Finish();
}

}  // namespace

// 256 empty sets take 256 * 6 bits, exactly 192 bytes, so the escaped bytes follow unchanged on
// byte boundaries.
Bytes ReduceRawStream(const Bytes& escaped) { return CodeFollowerSets(escaped, 0); }

Bytes Reduce(const Bytes& data, const ReduceOptions& options, ReduceStats* stats) {
  ReduceStats st;
  const unsigned f = static_cast<unsigned>(options.factor);
  // The byte V holds the length in its low 8 - f bits and the high part of the distance in its
  // upper f bits. Factor 4 gives a length field up to 15, distances up to 4096 and lengths up to
  // 15 + 255 + 3 = 273.
  const unsigned lengthField = 0xFFu >> f;
  const unsigned shift = 8 - f;
  const unsigned maxDistance = 256u << f;
  const unsigned maxLength = lengthField + 255 + 3;
  const size_t pad = options.zerosBeforeStart ? maxDistance : 0;
  Matcher matcher(data, pad);
  Bytes escaped;
  for (size_t pos = 0; pos < data.size();) {
    Match m;
    if (options.matches) m = matcher.Find(pos, maxDistance, maxLength);
    // 144 followed by V = 0 means a literal 144, so a 3-byte match that close cannot be sent.
    if (m.length >= 3 && !(m.length == 3 && m.distance <= 256)) {
      // With factor 4, length 20 and distance 1000, the field is capped at 15, V is 3 << 4 | 15 =
      // 63, the extra length byte is 2 and the low distance byte is 999 & 255 = 231. The stream
      // gets 144, 63, 2, 231.
      const unsigned field = std::min(m.length - 3, lengthField);
      const unsigned v = ((m.distance - 1) >> 8) << shift | field;
      escaped.push_back(kEscape);
      escaped.push_back(static_cast<uint8_t>(v));
      // A full field always announces the extra byte, even when that byte is 0.
      if (field == lengthField) escaped.push_back(static_cast<uint8_t>(m.length - 3 - lengthField));
      escaped.push_back(static_cast<uint8_t>(m.distance - 1));
      ++st.matches;
      st.longestMatch = std::max(st.longestMatch, m.length);
      st.farthestMatch = std::max(st.farthestMatch, m.distance);
      if (m.distance > pos) ++st.matchesBeforeStart;
      // The positions inside the match are inserted too, so that later matches can start there.
      for (unsigned i = 0; i < m.length; ++i) matcher.InsertData(pos + i);
      pos += m.length;
    } else {
      escaped.push_back(data[pos]);
      if (data[pos] == kEscape) {
        escaped.push_back(0);
        ++st.escapedLiterals;
      }
      matcher.InsertData(pos);
      ++pos;
    }
  }
  if (stats) *stats = st;
  return CodeFollowerSets(escaped, options.maxFollowers);
}

// ---- Implode ----

std::vector<uint8_t> LimitedCodeLengths(const std::vector<uint64_t>& frequencies, unsigned maxLength) {
  const size_t n = frequencies.size();
  std::vector<uint64_t> freq(frequencies);
  // Unused symbols count as 1, so they get a code as well and the tree has no gaps.
  for (auto& f : freq) f = std::max<uint64_t>(f, 1);
  // `maxLength` has to leave room for all symbols: 256 of them cannot do with fewer than 8 bits,
  // and the loop would never return.
  for (;;) {
    // Huffman's construction; ties broken by node number so the result is deterministic.
    using Node = std::pair<uint64_t, size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    // Leaves are nodes 0 to n - 1, and joined nodes are numbered from n upwards, so the last one
    // made is the root. Frequencies {1, 1, 2} join 0 and 1 into node 3, then 2 and 3 into root 4,
    // giving lengths {2, 2, 1}.
    std::vector<size_t> parent(2 * n, 0);
    for (size_t i = 0; i < n; ++i) queue.push({freq[i], i});
    size_t next = n;
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent[a.second] = parent[b.second] = next;
      queue.push({a.first + b.first, next++});
    }
    const size_t root = next - 1;
    std::vector<uint8_t> lengths(n);
    unsigned longest = 0;
    for (size_t i = 0; i < n; ++i) {
      unsigned depth = 0;
      for (size_t node = i; node != root; node = parent[node]) ++depth;
      lengths[i] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= maxLength) return lengths;
    // Too deep: flatten the distribution and try again (uniform frequencies end it for sure).
    for (auto& f : freq) f = f / 2 + 1;
  }
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  // Indexed by code length, so lengths must not exceed 16.
  unsigned count[17] = {};
  for (uint8_t l : lengths) ++count[l];
  // Symbols without a code must not shift the first code of length 1.
  count[0] = 0;
  uint32_t next[18] = {};
  uint32_t code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) {
    // The first code of a length follows the last one of the length before, with a zero bit
    // appended. Lengths {2, 1, 2} give first codes 0 and 2, and so the codes 10, 0 and 11.
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

Bytes ImplodeTreeDescription(const std::vector<uint8_t>& lengths, bool oneLengthPerByte) {
  Bytes runs(1, 0);  // the count byte goes in front
  for (size_t i = 0; i < lengths.size();) {
    // A run stops at 16 because count - 1 has 4 bits. 256 lengths of 8 become 16 runs of 0xF7
    // behind a count byte of 15.
    size_t count = 1;
    while (!oneLengthPerByte && count < 16 && i + count < lengths.size() && lengths[i + count] == lengths[i]) ++count;
    runs.push_back(static_cast<uint8_t>((count - 1) << 4 | (lengths[i] - 1u)));
    i += count;
  }
  // The count byte holds the number of runs less one, so only 1 to 256 runs can be described.
  if (runs.size() < 2 || runs.size() > 257) abort();
  runs[0] = static_cast<uint8_t>(runs.size() - 2);
  return runs;
}

void PutImplodeCode(LsbBitWriter& out, uint32_t code, unsigned length) {
  // Code 110 with length 3 goes out as the bits 0, 0, 1. The loop tests `i` before decrementing,
  // so length 0 writes nothing.
  for (unsigned i = length; i-- > 0;) out.Put(~code >> i & 1, 1);
}

uint16_t ImplodeFlags(const ImplodeOptions& options) {
  return static_cast<uint16_t>((options.eightK ? 2 : 0) | (options.literalTree ? 4 : 0));
}

Bytes Implode(const Bytes& data, const ImplodeOptions& options, ImplodeStats* stats) {
  ImplodeStats st;
  const unsigned minLength = options.literalTree ? 3 : 2;
  const unsigned lowBits = options.eightK ? 7 : 6;
  const unsigned maxDistance = options.eightK ? 8192 : 4096;
  // Symbol 63 carries an extra byte of up to 255, so the longest match is 320 bytes, or 321 with a
  // literal tree.
  const unsigned maxLength = minLength + 63 + 255;

  struct Token {
    bool literal;
    uint8_t byte;
    unsigned length, distance;
  };
  std::vector<Token> tokens;
  Matcher matcher(data, options.zerosBeforeStart ? maxDistance : 0);
  std::vector<uint64_t> literalFreq(256, 0), lengthFreq(64, 0), distanceFreq(64, 0);
  for (size_t pos = 0; pos < data.size();) {
    Match m;
    if (options.matches) m = matcher.Find(pos, maxDistance, maxLength);
    // Matcher looks up three-byte prefixes, so two-byte matches are not sent even where the
    // minimum length is 2.
    if (m.length >= std::max(minLength, 3u)) {
      tokens.push_back({false, 0, m.length, m.distance});
      ++lengthFreq[std::min(m.length - minLength, 63u)];
      ++distanceFreq[(m.distance - 1) >> lowBits];
      ++st.matches;
      st.longestMatch = std::max(st.longestMatch, m.length);
      st.farthestMatch = std::max(st.farthestMatch, m.distance);
      if (m.length - minLength >= 63) ++st.extraLengthBytes;
      if (m.distance > pos) ++st.matchesBeforeStart;
      for (unsigned i = 0; i < m.length; ++i) matcher.InsertData(pos + i);
      pos += m.length;
    } else {
      tokens.push_back({true, data[pos], 0, 0});
      ++literalFreq[data[pos]];
      matcher.InsertData(pos);
      ++pos;
    }
  }

  // Given lengths replace the computed ones whole; they need an entry for all 256 literals or 64
  // symbols, as the codes are indexed by symbol.
  auto pick = [](const std::vector<uint8_t>& given, const std::vector<uint64_t>& freq) {
    return given.empty() ? LimitedCodeLengths(freq, 16) : given;
  };
  const std::vector<uint8_t> literalLengths = pick(options.literalLengths, literalFreq);
  const std::vector<uint8_t> lengthLengths = pick(options.lengthLengths, lengthFreq);
  const std::vector<uint8_t> distanceLengths = pick(options.distanceLengths, distanceFreq);
  const std::vector<uint32_t> literalCodes = CanonicalCodes(literalLengths);
  const std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthLengths);
  const std::vector<uint32_t> distanceCodes = CanonicalCodes(distanceLengths);

  Bytes result;
  auto append = [&](const Bytes& b) { result.insert(result.end(), b.begin(), b.end()); };
  if (options.literalTree) append(ImplodeTreeDescription(literalLengths, options.oneLengthPerByte));
  append(ImplodeTreeDescription(lengthLengths, options.oneLengthPerByte));
  append(ImplodeTreeDescription(distanceLengths, options.oneLengthPerByte));
  st.treeBytes = static_cast<unsigned>(result.size());

  LsbBitWriter out;
  for (const Token& t : tokens) {
    if (t.literal) {
      out.Put(1, 1);
      if (options.literalTree) {
        PutImplodeCode(out, literalCodes[t.byte], literalLengths[t.byte]);
      } else {
        out.Put(t.byte, 8);
      }
      continue;
    }
    out.Put(0, 1);
    const unsigned d = t.distance - 1;
    // The low distance bits go out raw and the upper 6 through the tree. With 6 low bits, distance
    // 1000 gives d = 999, sent as 39 and symbol 15.
    out.Put(d & ((1u << lowBits) - 1), lowBits);
    PutImplodeCode(out, distanceCodes[d >> lowBits], distanceLengths[d >> lowBits]);
    const unsigned symbol = std::min(t.length - minLength, 63u);
    PutImplodeCode(out, lengthCodes[symbol], lengthLengths[symbol]);
    // Symbol 63 always has the extra byte behind it, 0 when the length is exactly the minimum plus
    // 63.
    if (symbol == 63) out.Put(t.length - minLength - 63, 8);
  }
  append(out.Finish());
  if (stats) *stats = st;
  return result;
}

// ---- test data ----

Bytes TextSample(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",      "of",      "and",       "archive", "entry",   "window", "code",     "length",    "distance",
      "a",        "to",      "in",        "is",      "that",    "for",    "it",       "with",      "as",
      "was",      "on",      "be",        "at",      "by",      "this",   "had",      "not",       "are",
      "but",      "from",    "or",        "have",    "an",      "they",   "which",    "one",       "you",
      "were",     "her",     "all",       "she",     "there",   "would",  "their",    "we",        "him",
      "been",     "has",     "when",      "who",     "will",    "more",   "no",       "if",        "out",
      "so",       "said",    "what",      "up",      "its",     "about",  "into",     "than",      "them",
      "compress", "decoder", "installer", "stub",    "Shannon", "Fano",   "follower", "dictionary"};
  // The standard fixes the output of mt19937, and plain remainders are used instead of library
  // distributions, so a seed gives the same sequence with any standard library.
  std::mt19937 rng(seed);
  Bytes out;
  size_t column = 0;
  while (out.size() < size) {
    std::string w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    if (rng() % 11 == 0) w[0] = static_cast<char>(toupper(w[0]));
    if (rng() % 13 == 0) w += ",";
    if (rng() % 17 == 0) w += ".";
    if (rng() % 97 == 0) w += " 144";
    for (char ch : w) out.push_back(static_cast<uint8_t>(ch));
    column += w.size() + 1;
    if (column > 68) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
    }
  }
  // The loop may overshoot, so the sample is cut to size, possibly in the middle of a word.
  out.resize(size);
  return out;
}

Bytes BinarySample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t counter = 0x1000;
  while (out.size() < size) {
    counter += 1 + rng() % 3;
    // Braces evaluate left to right, which fixes the order of the rng() calls. The third field
    // puts two bytes of 0x90, the value of `kEscape`, into the record.
    const uint32_t fields[4] = {counter, static_cast<uint32_t>(rng() % 100),
                                static_cast<uint32_t>(0x90900000u | (rng() % 4)), counter * 7};
    for (uint32_t f : fields) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(f >> (8 * i)));
    }
    // About one record in five is followed by 8 random bytes, which breaks up the 16-byte spacing.
    if (rng() % 5 == 0) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  out.resize(size);
  return out;
}

Bytes RandomSample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes RunsSample(size_t size, uint32_t seed) {
  static const uint8_t kValues[] = {0, 0xFF, 144, 'a', 0x90};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const uint8_t v = kValues[rng() % sizeof kValues];
    // One run in four has 300 to 999 bytes, so many exceed the longest match of Reduce or Implode
    // and have to be split.
    const size_t run = rng() % 4 == 0 ? 300 + rng() % 700 : 1 + rng() % 40;
    out.insert(out.end(), run, v);
  }
  out.resize(size);
  return out;
}

}  // namespace morvik::testing
