#include "image/line_reader.h"

namespace vandrel::image {

namespace {

bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

}  // namespace

LineReader::Result LineReader::next() {
  length_ = 0;
  line_[0] = '\0';

  // Line ends ahead of the line are skipped first, so an empty file and a
  // file that starts with a line end simply have fewer lines: there is never
  // a line that was not read.
  int c = std::getc(file_);
  while (isLineEnd(c)) c = std::getc(file_);

  while (c != EOF && !isLineEnd(c)) {
    if (length_ == kMaxLineLength) return Result::kTooLong;
    line_[length_++] = static_cast<char>(c);
    c = std::getc(file_);
  }
  line_[length_] = '\0';

  if (c == EOF && std::ferror(file_)) return Result::kFailed;
  return length_ == 0 ? Result::kEnd : Result::kLine;
}

}  // namespace vandrel::image
