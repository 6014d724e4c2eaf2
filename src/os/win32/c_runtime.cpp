// The few C library functions the stub calls, on the process heap and in a few bytes each, so
// that the stub imports nothing from msvcrt.dll (its import tables and call thunks cost more
// than these). Linked into the stub alone (see CMakeLists.txt), outside link-time optimisation,
// so the calls the compiler makes on its own (a struct copy through memcpy) find them too.
//
// The loops are byte loops on purpose: the compiler is told not to turn them back into calls
// of these very functions (-fno-tree-loop-distribute-patterns); the block copies use the
// processor's string instructions, which are fast on every processor that runs Windows XP on.
#include <stddef.h>

#include "os/win32/win.h"

extern "C" {

void* memcpy(void* to, const void* from, size_t n) {
  void* result = to;
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
  return result;
}

void* memmove(void* to, const void* from, size_t n) {
  if (static_cast<const char*>(from) >= static_cast<char*>(to) || static_cast<const char*>(from) + n <= to)
    return memcpy(to, from, n);
  // Overlapping with the source first: copy from the end down.
  void* last = static_cast<char*>(to) + n - 1;
  const void* lastFrom = static_cast<const char*>(from) + n - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(last), "+S"(lastFrom), "+c"(n) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t n) {
  void* result = to;
  __asm__ volatile("rep stosb" : "+D"(to), "+c"(n) : "a"(value) : "memory");
  return result;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  const char* found = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

void* malloc(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }

void* calloc(size_t count, size_t size) {
  const size_t n = count * size;
  if (size != 0 && n / size != count) return nullptr;
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n);
}

void* realloc(void* block, size_t n) { return block ? HeapReAlloc(GetProcessHeap(), 0, block, n) : malloc(n); }

void free(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

// Out of memory in a tiny installer: the process ends with the exit code msvcrt's abort gives.
[[noreturn]] void abort() { ExitProcess(3); }

}  // extern "C"
