#include "core/image_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unique_stream.h"
#include "image/line_reader.h"
#include "image/ti_txt_parser.h"

namespace vandrel::cli {
namespace {

// Longer than any image of a 64 KiB MCU, in its text form, by far.
constexpr long kReadLimit = 8L << 20;
// The library reader's own limits, so that a refusal is explained by the
// rule that made it.
constexpr long kMaxLineLength = image::LineReader::kMaxLineLength;
constexpr int kMaxValues = image::kMaxLineValues;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Values on a data line as the library's reader counts them: numbers in
// hexadecimal, each after optional blanks, a sign and a 0x prefix.
int countValues(const std::string &line) {
  int count = 0;
  size_t i = 0;
  while (true) {
    while (i < line.size() && isSpace(line[i])) ++i;
    size_t p = i;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) ++p;
    if (p + 2 < line.size() && line[p] == '0' &&
        (line[p + 1] == 'x' || line[p + 1] == 'X') && isHexDigit(line[p + 2])) {
      p += 2;
    }
    if (p >= line.size() || !isHexDigit(line[p])) return count;
    while (p < line.size() && isHexDigit(line[p])) ++p;
    ++count;
    i = p;
  }
}

}  // namespace

ImageFileFacts readImageFile(const std::string &path) {
  ImageFileFacts facts;
  const UniqueStream file = UniqueStream::openFile(path.c_str(), "rb");
  if (!file) return facts;
  facts.read = true;
  std::string line;
  int lineNumber = 1;
  bool sectionSeen = false;
  bool ended = false;  // after the "q" line
  const auto endLine = [&]() {
    if (!line.empty() && !ended) {
      if (line[0] == 'q') {
        ended = true;
      } else if (line[0] == '@') {
        sectionSeen = true;
      } else if (const int values = countValues(line); values > 0) {
        if (!sectionSeen && facts.dataBeforeSection == 0) {
          facts.dataBeforeSection = lineNumber;
        }
        if (values > kMaxValues && facts.crowdedLine == 0) {
          facts.crowdedLine = lineNumber;
          facts.crowdedValues = values;
        }
      }
    }
    if (static_cast<long>(line.size()) > kMaxLineLength &&
        facts.longLine == 0) {
      facts.longLine = lineNumber;
      facts.longLineLength = static_cast<long>(line.size());
    }
    line.clear();
  };
  int previous = EOF;
  for (long offset = 0; offset < kReadLimit; ++offset) {
    const int c = std::fgetc(file.get());
    if (c == EOF) break;
    if (c == '\n' || c == '\r') {
      endLine();
      // CR LF is one line end.
      if (!(c == '\n' && previous == '\r')) ++lineNumber;
    } else {
      const bool text = c >= 0x20 || c == '\t' || c == '\v' || c == '\f';
      if ((!text || c == 0x7F) && !facts.binaryByte) {
        facts.binaryByte = static_cast<unsigned char>(c);
        facts.binaryOffset = offset;
        facts.binaryLine = lineNumber;
      }
      line.push_back(static_cast<char>(c));
    }
    previous = c;
  }
  endLine();
  return facts;
}

std::string whyUnusable(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "does not exist";
    return std::string("cannot be examined (") + std::strerror(errno) + ")";
  }
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::string("cannot be read (") + std::strerror(errno) + ")";
  }
  std::fclose(file);
  return {};
}

}  // namespace vandrel::cli
