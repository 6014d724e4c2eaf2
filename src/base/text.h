// Counted 8-bit text in the system's ANSI code page.
//
// The stub cannot afford the C++ library's strings (they drag in exception support), so this is
// a small owning byte string on malloc. Positions are 0-based here; lengths count bytes. Every
// text is kept NUL-terminated so c_str() is free, but embedded NULs are allowed.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace morvik {

class Text {
 public:
  // Calls, never inlined: inline, an empty text is three stores of zero and a move six stores,
  // up to 24 and 48 bytes of code at each of the stub's many places that make or move a text.
  __attribute__((noinline)) Text();
  Text(const char* s);  // NOLINT(google-explicit-constructor): texts are built from literals.
  Text(const char* s, size_t n);
  Text(const Text& other);
  __attribute__((noinline)) Text(Text&& other) noexcept;
  ~Text();
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;

  // A call, never inlined: inline, the empty text's "" costs every caller a test, a branch and
  // the literal's address (a relocation in the stub).
  __attribute__((noinline)) const char* c_str() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return data_[i]; }
  char& operator[](size_t i) { return data_[i]; }
  char back() const { return size_ ? data_[size_ - 1] : '\0'; }

  Text& append(const char* s, size_t n);
  Text& append(const char* s);
  Text& append(const Text& t) { return append(t.c_str(), t.size()); }
  Text& append(char c) { return append(&c, 1); }
  Text& operator+=(const Text& t) { return append(t); }
  Text& operator+=(const char* s) { return append(s); }
  Text& operator+=(char c) { return append(c); }

  // Shortens the text to n bytes (no-op when it is not longer).
  void truncate(size_t n);
  // Makes the text n bytes long, new bytes zero; returns the writable buffer.
  char* resize(size_t n);

  Text substr(size_t pos, size_t n = static_cast<size_t>(-1)) const;
  // Index of the first occurrence at or after `from`, or npos.
  size_t find(char c, size_t from = 0) const;
  size_t find(const char* s, size_t from = 0) const;
  // Index of the last occurrence of any of `set`, or npos.
  size_t find_last_of(const char* set) const;

  bool operator==(const Text& o) const;
  bool operator!=(const Text& o) const { return !(*this == o); }
  bool operator==(const char* s) const;
  bool operator!=(const char* s) const { return !(*this == s); }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  void reserve(size_t n);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Each + makes (and the next frees) a text of its own: a text built from several parts is
// smaller code in the stub appended to one text.
Text operator+(const Text& a, const Text& b);
Text operator+(const Text& a, const char* b);
Text operator+(const char* a, const Text& b);

// Removes every leading and trailing byte whose code is 32 or less.
Text Trim(const Text& t);
// Maps only the letters a..z to A..Z; every other byte stays.
inline char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
Text UpperAscii(const Text& t);
// Decimal text of a number, with a minus sign for negative values.
Text DecimalText(int64_t value);

}  // namespace morvik
