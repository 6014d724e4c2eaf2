// One JSON object per line, built field by field; strings come in as UTF-16 or ASCII and leave
// as pure ASCII (everything else as \u escapes), so the log reads the same in any code page.
#pragma once

#include <string>
#include <vector>

class JsonLine {
 public:
  JsonLine& Text(const char* key, const std::wstring& value);
  JsonLine& Ascii(const char* key, const char* value);
  JsonLine& Number(const char* key, long long value);
  JsonLine& Flag(const char* key, bool value);
  JsonLine& List(const char* key, const std::vector<std::wstring>& values);
  // The finished line, with its closing brace and a newline.
  std::string Finish() const;

 private:
  void Key(const char* key);
  std::string body_;
};
