// Reads an image file line by line, as the TI-TXT reader needs it: lines end
// in LF, CR or CR LF, runs of line ends (empty lines) vanish, and a line may
// hold at most kMaxLineLength characters.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vandrel::image {

class LineReader {
 public:
  static constexpr size_t kMaxLineLength = 254;
  // How far a line too long is counted on.
  static constexpr size_t kMaxCountedLength = size_t{1} << 20;

  enum class Result {
    kLine,     // line() holds the next line, without its line end
    kEnd,      // the file has no further line
    kTooLong,  // the next line holds more than kMaxLineLength characters
    kFailed,   // reading the file failed
  };

  explicit LineReader(FILE *file) : file_(file) {}

  // Reads the next non-empty line. Once it has reported anything other than
  // kLine it is at the end and reports kEnd again only if the file allows.
  Result next();

  // The line read last, NUL-terminated. A NUL inside it ends it early for
  // the parser, as it would for any C string reader.
  const char *line() const { return line_; }
  // The number of the line read last (or found too long), 1 for the file's
  // first, counting empty lines and CR LF as one line end.
  int lineNumber() const { return lineNumber_; }
  // After kTooLong: the characters of the whole line, at most
  // kMaxCountedLength.
  size_t length() const { return length_; }

 private:
  FILE *file_;
  char line_[kMaxLineLength + 2] = {};
  size_t length_ = 0;
  int lineEnds_ = 0;
  int lineNumber_ = 0;
};

}  // namespace vandrel::image
