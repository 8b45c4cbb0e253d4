// SPDX-License-Identifier: MIT
#include "core/flat_json.h"

#include <charconv>
#include <cstdint>

namespace vandrel::cli {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool atEnd() {
    skipBlanks();
    return at_ == text_.size();
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      switch (const char e = text_[at_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const auto unit = hex4();
          if (!unit) return std::nullopt;
          uint32_t code = *unit;
          if (code >= 0xD800 && code < 0xDC00) {
            // A pair of surrogates stands for one character.
            if (!(take('\\') && at_ < text_.size() && text_[at_++] == 'u')) {
              return std::nullopt;
            }
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return std::nullopt;
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<JsonScalar> value() {
    skipBlanks();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      return JsonScalar{JsonScalar::Kind::kString, std::move(*text)};
    }
    for (const auto &[word, kind] :
         {std::pair{std::string_view("true"), JsonScalar::Kind::kBool},
          std::pair{std::string_view("false"), JsonScalar::Kind::kBool},
          std::pair{std::string_view("null"), JsonScalar::Kind::kNull}}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return JsonScalar{kind, kind == JsonScalar::Kind::kNull
                                    ? std::string()
                                    : std::string(word)};
      }
    }
    const size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[at_]) !=
               std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) return std::nullopt;
    double number = 0;
    const std::string_view digits = text_.substr(start, at_ - start);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return JsonScalar{JsonScalar::Kind::kNumber, std::string(digits)};
  }

 private:
  std::optional<uint32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    if (error != std::errc() || end != text_.data() + at_ + 4) {
      return std::nullopt;
    }
    at_ += 4;
    return value;
  }

  static void appendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<FlatJson> parseFlatJson(std::string_view line) {
  Reader reader(line);
  if (!reader.take('{')) return std::nullopt;
  FlatJson object;
  if (reader.take('}'))
    return reader.atEnd() ? std::optional(object) : std::nullopt;
  do {
    auto key = reader.string();
    if (!key || !reader.take(':')) return std::nullopt;
    auto value = reader.value();
    if (!value) return std::nullopt;
    object[std::move(*key)] = std::move(*value);
  } while (reader.take(','));
  if (!reader.take('}') || !reader.atEnd()) return std::nullopt;
  return object;
}

std::string jsonText(const FlatJson &object, std::string_view key,
                     std::string fallback) {
  const auto found = object.find(key);
  if (found == object.end() || found->second.kind == JsonScalar::Kind::kNull) {
    return fallback;
  }
  return found->second.text;
}

std::optional<long long> jsonInteger(const FlatJson &object,
                                     std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() ||
      found->second.kind != JsonScalar::Kind::kNumber) {
    return std::nullopt;
  }
  long long value = 0;
  const std::string &text = found->second.text;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vandrel::cli
