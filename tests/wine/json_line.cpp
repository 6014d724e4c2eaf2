/*
 * Builds one JSON object as text in body_: each adder writes its key through Key, then its value,
 * and returns *this so that calls can be chained. Finish closes a copy, so body_ itself stays
 * open.
 */
#include "json_line.h"

#include <stdio.h>

namespace {

void AppendQuoted(std::string* out, const std::wstring& value) {
  out->push_back('"');
  for (wchar_t c : value) {
    if (c == L'"' || c == L'\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c) & 0xFFFFu);
      out->append(escape);
    }
  }
  out->push_back('"');
}

std::wstring Widen(const char* ascii) {
  std::wstring wide;
  for (; *ascii; ++ascii) wide.push_back(static_cast<unsigned char>(*ascii));
  return wide;
}

}  // namespace

void JsonLine::Key(const char* key) {
  // An empty body_ means no field yet, so the first key opens the object and later ones bring
  // their own comma.
  body_.append(body_.empty() ? "{" : ",");
  AppendQuoted(&body_, Widen(key));
  body_.push_back(':');
}

JsonLine& JsonLine::Text(const char* key, const std::wstring& value) {
  Key(key);
  AppendQuoted(&body_, value);
  return *this;
}

JsonLine& JsonLine::Ascii(const char* key, const char* value) { return Text(key, Widen(value)); }

JsonLine& JsonLine::Number(const char* key, long long value) {
  Key(key);
  body_.append(std::to_string(value));
  return *this;
}

JsonLine& JsonLine::Flag(const char* key, bool value) {
  Key(key);
  body_.append(value ? "true" : "false");
  return *this;
}

JsonLine& JsonLine::List(const char* key, const std::vector<std::wstring>& values) {
  Key(key);
  body_.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) body_.push_back(',');
    AppendQuoted(&body_, values[i]);
  }
  body_.push_back(']');
  return *this;
}

// Without any field the result is "{}" and a newline.
std::string JsonLine::Finish() const { return (body_.empty() ? std::string("{") : body_) + "}\n"; }
