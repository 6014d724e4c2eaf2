#include "driver/command_line.h"

namespace morvik {
namespace {

// Codes 1..32 separate arguments; NUL ends the line. Bytes from 128 up are ordinary characters
// of the ANSI code page, hence the unsigned view.
bool IsSeparator(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u != 0 && u <= 32;
}

bool IsArgumentCharacter(char c) { return static_cast<unsigned char>(c) > 32; }

}  // namespace

Text ReadCommandLineArgument(const char** cursor) {
  const char* p = *cursor;
  // Separators, and "" pairs that stand where an argument would start, lead to nothing.
  for (;;) {
    while (IsSeparator(*p)) ++p;
    if (p[0] == '"' && p[1] == '"') {
      p += 2;
    } else {
      break;
    }
  }

  Text argument;
  while (IsArgumentCharacter(*p)) {
    if (*p != '"') {
      argument.append(*p++);
      continue;
    }
    // A quoted stretch: everything up to the next quote or the end of the line, separators
    // and backslashes included.
    const char* start = ++p;
    while (*p != '\0' && *p != '"') ++p;
    argument.append(start, static_cast<size_t>(p - start));
    if (*p == '"') ++p;
  }
  *cursor = p;
  return argument;
}

Text CommandLineArgument(const Text& commandLine, int index) {
  const char* cursor = commandLine.c_str();
  Text argument;
  for (int i = 0; i <= index; ++i) argument = ReadCommandLineArgument(&cursor);
  return argument;
}

}  // namespace morvik
