/*
 * Implements an owning byte string on malloc, plus trimming, upper-casing and decimal formatting
 * built on it. Growth goes through reserve, and append and resize write the terminating NUL after
 * it. An empty text may have no buffer at all, so code that reads data_ directly first makes sure
 * that size_ is not zero.
 */
#include "base/text.h"

#include <stdlib.h>
#include <string.h>

namespace morvik {

Text::Text() = default;
Text::Text(const char* s) { append(s); }
Text::Text(const char* s, size_t n) { append(s, n); }
Text::Text(const Text& other) { append(other.c_str(), other.size_); }
Text::Text(Text&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}
Text::~Text() { free(data_); }

const char* Text::c_str() const { return data_ ? data_ : ""; }

Text& Text::operator=(const Text& other) {
  // Self-assignment must be skipped, because setting size_ to 0 would lose the length still to be
  // copied. The old buffer is kept and reused.
  if (this != &other) {
    size_ = 0;
    append(other.c_str(), other.size_);
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    // Leaves the source empty but usable: its destructor frees null and a later append allocates
    // afresh.
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void Text::reserve(size_t n) {
  // capacity_ counts the NUL, so n bytes need n + 1: with capacity 16, n = 15 fits and n = 16
  // doubles it to 32.
  if (n + 1 <= capacity_) return;
  size_t cap = capacity_ ? capacity_ : 16;
  while (cap < n + 1) cap *= 2;
  char* p = static_cast<char*>(realloc(data_, cap));
  if (!p) abort();  // Out of memory in a tiny installer: nothing sensible is left to do.
  data_ = p;
  capacity_ = cap;
}

Text& Text::append(const char* s, size_t n) {
  if (!s) return *this;
  // `s` may point into our own buffer; remember its offset across the reallocation.
  const bool inside = data_ && s >= data_ && s < data_ + capacity_;
  const size_t offset = inside ? static_cast<size_t>(s - data_) : 0;
  reserve(size_ + n);
  if (inside) s = data_ + offset;
  if (n) memmove(data_ + size_, s, n);
  size_ += n;
  data_[size_] = '\0';
  return *this;
}

Text& Text::append(const char* s) { return s ? append(s, strlen(s)) : *this; }

void Text::truncate(size_t n) {
  if (n < size_) {
    size_ = n;
    data_[size_] = '\0';
  }
}

char* Text::resize(size_t n) {
  reserve(n);
  // Bytes past the old end are undefined after realloc, or left over from a longer text, so they
  // are cleared here.
  if (n > size_) memset(data_ + size_, 0, n - size_);
  size_ = n;
  data_[size_] = '\0';
  return data_;
}

Text Text::substr(size_t pos, size_t n) const {
  if (pos >= size_) return Text();
  // Comparing with size_ - pos rather than adding pos + n keeps the default n, the largest size_t,
  // from wrapping.
  if (n > size_ - pos) n = size_ - pos;
  return Text(data_ + pos, n);
}

size_t Text::find(char c, size_t from) const {
  for (size_t i = from; i < size_; ++i)
    if (data_[i] == c) return i;
  return npos;
}

size_t Text::find(const char* s, size_t from) const {
  const size_t n = strlen(s);
  if (n == 0) return from <= size_ ? from : npos;
  for (size_t i = from; i + n <= size_; ++i)
    if (memcmp(data_ + i, s, n) == 0) return i;
  return npos;
}

size_t Text::find_last_of(const char* set) const {
  // strchr also matches the set's own terminator, so an embedded NUL has to be ruled out
  // separately.
  for (size_t i = size_; i-- > 0;)
    if (strchr(set, data_[i]) && data_[i] != '\0') return i;
  return npos;
}

bool Text::operator==(const Text& o) const {
  return size_ == o.size_ && (size_ == 0 || memcmp(data_, o.data_, size_) == 0);
}

bool Text::operator==(const char* s) const {
  const size_t n = strlen(s);
  return size_ == n && (n == 0 || memcmp(data_, s, n) == 0);
}

Text operator+(const Text& a, const Text& b) { return Text(a).append(b); }
Text operator+(const Text& a, const char* b) { return Text(a).append(b); }
Text operator+(const char* a, const Text& b) { return Text(a).append(b); }

Text Trim(const Text& t) {
  size_t begin = 0, end = t.size();
  while (begin < end && static_cast<unsigned char>(t[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(t[end - 1]) <= 32) --end;
  return t.substr(begin, end - begin);
}

Text UpperAscii(const Text& t) {
  Text r(t);
  for (size_t i = 0; i < r.size(); ++i) r[i] = UpperAsciiChar(r[i]);
  return r;
}

namespace {

// Divides *v by 10 and returns the remainder. Long division over 16-bit pieces keeps every step
// within 32 bits: a 64-bit division on i686 would pull libgcc's helper (about 1 KiB) into the stub.
uint32_t DivideBy10(uint64_t* v) {
  uint64_t quotient = 0;
  uint32_t rest = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    // rest is at most 9, so part is at most 655359 and part / 10 fits its 16-bit slot. For 65546
    // the last two pieces give 1 / 10 = 0 rest 1, then 65546 / 10 = 6554 rest 6.
    const uint32_t part = (rest << 16) | static_cast<uint32_t>((*v >> shift) & 0xFFFF);
    quotient |= static_cast<uint64_t>(part / 10) << shift;
    rest = part % 10;
  }
  *v = quotient;
  return rest;
}

}  // namespace

Text DecimalText(int64_t value) {
  char buf[24];
  char* p = buf + sizeof buf;
  // Negating as unsigned is also defined for the lowest int64_t, whose magnitude int64_t cannot
  // hold.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits come out lowest first, so they fill buf from its end. Testing after the first digit
  // makes 0 yield "0".
  do {
    *--p = static_cast<char>('0' + DivideBy10(&v));
  } while (v);
  if (value < 0) *--p = '-';
  return Text(p, static_cast<size_t>(buf + sizeof buf - p));
}

}  // namespace morvik
