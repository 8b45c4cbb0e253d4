// SPDX-License-Identifier: MIT
// Reads an image's text line by line, as the TI-TXT reader needs it: lines
// end in LF, CR or CR LF, runs of line ends (empty lines) vanish, and a line
// may hold at most kMaxLineLength characters. Lines are numbered as an
// editor numbers them, empty ones included.
#pragma once

#include <cstddef>
#include <string_view>

namespace vandrel::image {

class LineReader {
 public:
  static constexpr size_t kMaxLineLength = 254;

  enum class Result {
    kLine,     // line() holds the next line, without its line end
    kEnd,      // the text has no further line
    kTooLong,  // the next line holds more than kMaxLineLength characters
  };

  explicit LineReader(std::string_view text) : text_(text) {}

  // Reads the next non-empty line. After kTooLong, line() holds the whole
  // long line, and reading goes on behind it.
  Result next();

  // The line read last, NUL bytes included.
  std::string_view line() const { return line_; }
  // Its number, from 1; for kEnd the number of the last line, 0 when the
  // text has none.
  int number() const { return number_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  std::string_view line_;
  // The number of the line that starts at position_.
  int next_ = 1;
  int number_ = 0;
  // Whether position_ follows a line end, or the text's start.
  bool lastLineEnded_ = true;
};

}  // namespace vandrel::image
