// SPDX-License-Identifier: MIT
// One JSON object on one line, for --json. Keys keep the order they were
// added in; text is escaped so that any bytes (a garbled device name, an
// image path that is not UTF-8) still make valid JSON.
#pragma once

#include <string>
#include <string_view>

namespace vandrel::cli {

// The JSON string literal for text, quotes included. Bytes that are not
// valid UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

class JsonObject {
 public:
  JsonObject &addString(std::string_view key, std::string_view value);
  JsonObject &addNumber(std::string_view key, long long value);
  JsonObject &addNumber(std::string_view key, double value);
  JsonObject &addBool(std::string_view key, bool value);
  JsonObject &addNull(std::string_view key);
  // The object, without a line end.
  std::string text() const { return "{" + members_ + "}"; }

 private:
  JsonObject &addRaw(std::string_view key, std::string_view json);
  std::string members_;
};

}  // namespace vandrel::cli
