/*
 * Converts version records to and from the nested binary form of a Windows version resource, and
 * parses the version numbers and UTF-8 text that go into them. Building runs from the inside out:
 * Node packs a value with finished children, since a parent's length depends on theirs. Reading
 * runs the other way: ParseNode makes a bounds-checked tree, from which ReadVersionResource picks
 * the fixed block and the strings. Parsed nodes hold offsets into the input, so they mean nothing
 * without that buffer.
 */
#include "version_record.h"

#include "pack_error.h"
#include "pe_image.h"
#include "stream/little_endian.h"

namespace morvik::pack {

std::optional<uint64_t> ParseNumericVersion(const std::string& text) {
  uint64_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  size_t at = 0;
  while (true) {
    // Tested at the start of each part, this rejects an empty text, a trailing dot as in "1.", two
    // dots in a row and a fifth part.
    if (count == 4 || at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
      // Testing after each digit keeps the value within 16 bits before the next multiplication, so
      // a long run of digits cannot overflow.
      if (value > 0xFFFF) return std::nullopt;
    }
    parts[count++] = value;
    if (at == text.size()) break;
    if (text[at++] != '.') return std::nullopt;
  }
  // The first part lands in the top 16 bits, so "1.2" gives 0x0001000200000000 and versions
  // compare correctly as plain integers.
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

std::u16string Utf16Of(const std::string& utf8, const std::string& what) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how many continuation bytes follow, or -1 if it cannot start a
    // character; the mask keeps its payload bits. For E2 82 AC, extra is 2 and code goes from 0x2
    // over 0x82 to 0x20AC.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    // Makes sure the last continuation byte lies inside the text before the loop reads it. For
    // ASCII the added 1 keeps this part of the test false.
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size() + (extra == 0 ? 1 : 0)) {
      UsageFailure(what + " is not valid UTF-8");
    }
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) UsageFailure(what + " is not valid UTF-8");
      code = code << 6 | (next & 0x3F);
    }
    // The smallest code point allowed per sequence length, which rejects overlong forms such as C0
    // 80 for 0.
    static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      UsageFailure(what + " is not valid UTF-8");
    }
    // Codes above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600 after the subtraction, which
    // gives 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

namespace {

void Align4(std::vector<uint8_t>* b) {
  while (b->size() % 4) b->push_back(0);
}

void PutText(std::vector<uint8_t>* b, const std::u16string& text) {
  for (char16_t c : text) {
    b->push_back(static_cast<uint8_t>(c));
    b->push_back(static_cast<uint8_t>(c >> 8));
  }
  b->push_back(0);
  b->push_back(0);
}

// One node: wLength, wValueLength, wType, key, padding, value, padding, children.
std::vector<uint8_t> Node(const std::u16string& key, const std::vector<uint8_t>& value, uint16_t valueLength, bool text,
                          const std::vector<std::vector<uint8_t>>& children) {
  // Padding is counted from this node's start, which also fits the whole record because parents
  // place children on multiples of four. For "Translation", header and key take 30 bytes, padding
  // makes 32, and the 4-byte value ends at 36, the length stored.
  std::vector<uint8_t> b(6, 0);
  WriteLe16(&b[2], valueLength);
  WriteLe16(&b[4], text ? 1 : 0);
  PutText(&b, key);
  Align4(&b);
  b.insert(b.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    // Padding goes in front of a child, not behind it, so a node's own length leaves out the
    // filler that follows it.
    Align4(&b);
    b.insert(b.end(), child.begin(), child.end());
  }
  WriteLe16(&b[0], static_cast<uint16_t>(b.size()));
  return b;
}

// valueAt counts from the start of the whole record, not of the node.
struct ParsedNode {
  std::u16string key;
  size_t valueAt = 0, valueBytes = 0;
  std::vector<ParsedNode> children;
};

// Parses the node at `at`, which must end by `limit`, and reports its end. Depth is capped against
// endless nesting; a record built here reaches depth 3: root, StringFileInfo, table, string.
bool ParseNode(const std::vector<uint8_t>& d, size_t at, size_t limit, ParsedNode* node, size_t* end, int depth) {
  if (depth > 4 || at + 6 > limit) return false;
  const size_t length = Get16(&d[at]), valueLength = Get16(&d[at + 2]), type = Get16(&d[at + 4]);
  // The minimum of 6 also makes the child loop below move forward with each node, so it ends on
  // any input.
  if (length < 6 || at + length > limit) return false;
  *end = at + length;
  size_t k = at + 6;
  while (true) {
    if (k + 2 > *end) return false;
    const char16_t c = static_cast<char16_t>(Get16(&d[k]));
    k += 2;
    if (c == 0) break;
    node->key += c;
  }
  k = (k + 3) & ~size_t{3};
  node->valueAt = k;
  // Text values count UTF-16 units, others count bytes: "1.0" with its terminator has length 4 and
  // takes 8 bytes.
  node->valueBytes = type == 1 ? 2 * valueLength : valueLength;
  // A value said to run past its node is cut to what the node holds, possibly nothing, and the
  // record stays readable.
  if (node->valueAt + node->valueBytes > *end) node->valueBytes = *end > node->valueAt ? *end - node->valueAt : 0;
  k = (node->valueAt + node->valueBytes + 3) & ~size_t{3};
  while (k < *end) {
    ParsedNode child;
    size_t childEnd = 0;
    if (!ParseNode(d, k, *end, &child, &childEnd, depth + 1)) return false;
    node->children.push_back(std::move(child));
    k = (childEnd + 3) & ~size_t{3};
  }
  return true;
}

std::string Utf8Of(const std::vector<uint8_t>& d, size_t at, size_t bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint32_t c = Get16(&d[at + i]);
    if (c == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {  // surrogates pass through as three bytes each; the stub's own record is ASCII
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> BuildVersionResource(const VersionRecord& record) {
  std::vector<uint8_t> fixed(52, 0);
  WriteLe32(&fixed[0], 0xFEEF04BD);
  WriteLe32(&fixed[4], 0x00010000);
  WriteLe32(&fixed[8], static_cast<uint32_t>(record.fileVersion >> 32));
  WriteLe32(&fixed[12], static_cast<uint32_t>(record.fileVersion));
  WriteLe32(&fixed[16], static_cast<uint32_t>(record.productVersion >> 32));
  WriteLe32(&fixed[20], static_cast<uint32_t>(record.productVersion));
  WriteLe32(&fixed[24], 0x3F);        // VS_FFI_FILEFLAGSMASK
  WriteLe32(&fixed[32], 0x00040004);  // VOS_NT_WINDOWS32
  WriteLe32(&fixed[36], 1);           // VFT_APP

  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, value] : record.strings) {
    // The key doubles as the name in the error message when the value is not valid UTF-8. The
    // length passed to Node below includes the terminator, hence its + 1.
    const std::u16string text = Utf16Of(value, key);
    std::vector<uint8_t> bytes;
    PutText(&bytes, text);
    strings.push_back(Node(Utf16Of(key, key), bytes, static_cast<uint16_t>(text.size() + 1), true, {}));
  }
  const std::vector<uint8_t> table = Node(u"040904B0", {}, 0, true, strings);
  const std::vector<uint8_t> stringInfo = Node(u"StringFileInfo", {}, 0, true, {table});
  const std::vector<uint8_t> translation = {0x09, 0x04, 0xB0, 0x04};  // 0x0409, code page 1200
  const std::vector<uint8_t> var = Node(u"Translation", translation, 4, false, {});
  const std::vector<uint8_t> varInfo = Node(u"VarFileInfo", {}, 0, true, {var});
  return Node(u"VS_VERSION_INFO", fixed, 52, false, {stringInfo, varInfo});
}

std::optional<VersionRecord> ReadVersionResource(const std::vector<uint8_t>& data) {
  ParsedNode root;
  size_t end = 0;
  // The order of the tests matters: once 52 value bytes are known to exist, the signature and the
  // version fields behind it can be read without leaving the data.
  if (!ParseNode(data, 0, data.size(), &root, &end, 0) || root.key != u"VS_VERSION_INFO" || root.valueBytes < 52 ||
      Get32(&data[root.valueAt]) != 0xFEEF04BD) {
    return std::nullopt;
  }
  VersionRecord record;
  const uint8_t* fixed = &data[root.valueAt];
  record.fileVersion = uint64_t{Get32(fixed + 8)} << 32 | Get32(fixed + 12);
  record.productVersion = uint64_t{Get32(fixed + 16)} << 32 | Get32(fixed + 20);
  for (const ParsedNode& info : root.children) {
    if (info.key != u"StringFileInfo" || info.children.empty()) continue;
    // Takes the strings of the first table in the block; those of further tables are not returned.
    for (const ParsedNode& s : info.children.front().children) {
      std::string key;
      for (char16_t c : s.key) key += static_cast<char>(c < 0x80 ? c : '?');
      record.strings.emplace_back(key, Utf8Of(data, s.valueAt, s.valueBytes));
    }
  }
  return record;
}

}  // namespace morvik::pack
