// SPDX-License-Identifier: MIT
#include "image/line_reader.h"

namespace vandrel::image {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

LineReader::Result LineReader::next() {
  // Line ends ahead of the line are skipped first, so an empty text and a
  // text that starts with a line end simply have fewer lines: there is
  // never a line that was not read. Each CR, LF or CR LF ends one line.
  while (position_ < text_.size() && isLineEnd(text_[position_])) {
    if (text_[position_] == '\r' && position_ + 1 < text_.size() &&
        text_[position_ + 1] == '\n') {
      ++position_;
    }
    ++position_;
    ++next_;
    lastLineEnded_ = true;
  }
  if (position_ == text_.size()) {
    // The last line is the one before the final line end, or the one the
    // text ends in.
    number_ = lastLineEnded_ ? next_ - 1 : next_;
    line_ = {};
    return Result::kEnd;
  }
  const size_t start = position_;
  while (position_ < text_.size() && !isLineEnd(text_[position_])) {
    ++position_;
  }
  line_ = text_.substr(start, position_ - start);
  number_ = next_;
  lastLineEnded_ = false;
  return line_.size() > kMaxLineLength ? Result::kTooLong : Result::kLine;
}

}  // namespace vandrel::image
