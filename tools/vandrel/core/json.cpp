// SPDX-License-Identifier: MIT
#include "core/json.h"

#include <cmath>
#include <cstdio>

namespace vandrel::cli {
namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0.
size_t utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned minimum = 0;
  unsigned value = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (value < minimum || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const size_t length = utf8Length(text);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

JsonObject &JsonObject::addRaw(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ",";
  members_ += jsonString(key);
  members_ += ":";
  members_ += json;
  return *this;
}

JsonObject &JsonObject::addString(std::string_view key,
                                  std::string_view value) {
  return addRaw(key, jsonString(value));
}

JsonObject &JsonObject::addNumber(std::string_view key, long long value) {
  return addRaw(key, std::to_string(value));
}

JsonObject &JsonObject::addNumber(std::string_view key, double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return addNull(key);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return addRaw(key, text);
}

JsonObject &JsonObject::addBool(std::string_view key, bool value) {
  return addRaw(key, value ? "true" : "false");
}

JsonObject &JsonObject::addNull(std::string_view key) {
  return addRaw(key, "null");
}

}  // namespace vandrel::cli
