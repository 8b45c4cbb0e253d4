// SPDX-License-Identifier: MIT
// Reads the JSON lines that `vandrel flash --json` writes: one flat object a
// line, its values strings, numbers, true, false or null. The job processes
// of a flash of several boards speak to their parent in that form, so the
// parent reads exactly what a user's own program would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::cli {

struct JsonScalar {
  enum class Kind { kString, kNumber, kBool, kNull };
  Kind kind = Kind::kNull;
  std::string text;  // a string's characters, a number's digits, true/false
};

using FlatJson = std::map<std::string, JsonScalar, std::less<>>;

// The object's members; nothing when the line is not one flat object.
std::optional<FlatJson> parseFlatJson(std::string_view line);

// The member as text, or `fallback` when it is missing or null.
std::string jsonText(const FlatJson &object, std::string_view key,
                     std::string fallback = {});
// The member as a whole number, when it is one.
std::optional<long long> jsonInteger(const FlatJson &object,
                                     std::string_view key);

}  // namespace vandrel::cli
