#include "image/line_reader.h"

namespace vandrel::image {

namespace {

bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

// Takes the line end `c` whole: a CR LF pair is one.
void takeLineEnd(FILE *file, int c, int &lineEnds) {
  ++lineEnds;
  if (c != '\r') return;
  const int next = std::getc(file);
  if (next != '\n' && next != EOF) std::ungetc(next, file);
}

}  // namespace

LineReader::Result LineReader::next() {
  length_ = 0;
  line_[0] = '\0';

  // Line ends ahead of the line are skipped first, so an empty file and a
  // file that starts with a line end simply have fewer lines: there is never
  // a line that was not read.
  int c = std::getc(file_);
  while (isLineEnd(c)) {
    takeLineEnd(file_, c, lineEnds_);
    c = std::getc(file_);
  }
  lineNumber_ = lineEnds_ + 1;

  while (c != EOF && !isLineEnd(c)) {
    if (length_ == kMaxLineLength) {
      // The rest is counted, not kept, so the refusal can say how long the
      // line is.
      while (c != EOF && !isLineEnd(c) && length_ < kMaxCountedLength) {
        ++length_;
        c = std::getc(file_);
      }
      line_[0] = '\0';
      return Result::kTooLong;
    }
    line_[length_++] = static_cast<char>(c);
    c = std::getc(file_);
  }
  line_[length_] = '\0';
  if (isLineEnd(c)) takeLineEnd(file_, c, lineEnds_);

  if (c == EOF && std::ferror(file_)) return Result::kFailed;
  return length_ == 0 ? Result::kEnd : Result::kLine;
}

}  // namespace vandrel::image
