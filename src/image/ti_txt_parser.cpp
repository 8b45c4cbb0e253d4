#include "image/ti_txt_parser.h"

#include <climits>
#include <cstring>

#include "Vandrel.h"
#include "image/chunk_table.h"
#include "image/image_check.h"
#include "image/image_refusal.h"
#include "image/line_reader.h"

namespace vandrel::image {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one hexadecimal number as strtoul does (leading white space, a sign,
// a 0x prefix) but keeps the exact low 32 bits of any number of digits.
// Returns false, leaving *end alone, where no number begins.
bool readHexNumber(const char *text, uint32_t *value, const char **end) {
  const char *p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) {
    p += 2;
  }
  if (hexDigit(*p) < 0) return false;
  uint32_t number = 0;
  for (int digit; (digit = hexDigit(*p)) >= 0; ++p) {
    number = number * 16 + static_cast<uint32_t>(digit);
  }
  *value = negative ? 0u - number : number;
  *end = p;
  return true;
}

class ImageParser {
 public:
  ImageParser(const AddressWindow &window, const ChunkTable &table)
      : window_(window), table_(table), buffers_(table.entries) {}

  // Treats one line, the file's line `number`; sets *done on the closing
  // "q" line.
  int treatLine(const char *line, int number, bool *done) {
    lineNumber_ = number;
    if (line[0] == 'q') {
      *done = true;
      return kStatusSuccess;
    }
    if (line[0] == '@') return sectionLine(line + 1);
    return dataLine(line);
  }

 private:
  ImageChunk &entry(int32_t index) {
    return table_.entries[static_cast<size_t>(index)];
  }

  int sectionLine(const char *rest) {
    uint32_t address = 0;
    const char *end = nullptr;
    if (!readHexNumber(rest, &address, &end)) address = 0;
    runningAddress_ = address;
    const int status = openEntry();
    if (status != kStatusSuccess) return status;
    entry(section_).address = address;
    return kStatusSuccess;
  }

  // Takes the next entry of the table for a section, or for the part of a
  // section that a window split off.
  int openEntry() {
    int32_t &index = table_.index;
    // Saturating, so that a client's stray chunkIdx cannot overflow it.
    if (index != INT32_MAX) ++index;
    // A client may have left chunkIdx below -1; never index with it then.
    if (!IMAGE_CHECK_TEXT(index >= 0, "chunkIdx >= 0")) {
      return kStatusUnexpected;
    }
    if (!IMAGE_CHECK_TEXT(index < kChunkCount, "chunkIdx<NUMELS(chunks)")) {
      noteRefusal(kVandrelImageTooManySections, lineNumber_, kChunkCount,
                  int64_t{index} + 1);
      return kStatusUnexpected;
    }
    buffers_.open(index);
    if (!IMAGE_CHECK_TEXT(entry(index).data != nullptr,
                          "chunks[chunkIdx].data != NULL")) {
      noteRefusal(kVandrelImageNoMemory, lineNumber_);
      return kStatusUnexpected;
    }
    section_ = index;
    return kStatusSuccess;
  }

  int dataLine(const char *line) {
    uint8_t data[kMaxLineValues + 1] = {};
    size_t len = 0;
    const char *p = line;
    uint32_t value = 0;
    while (readHexNumber(p, &value, &p)) {
      data[len] = static_cast<uint8_t>(value & 0xFF);
      ++len;
      if (!IMAGE_CHECK(len < sizeof(data))) {
        size_t values = len;
        while (readHexNumber(p, &value, &p)) ++values;
        noteRefusal(kVandrelImageTooManyValues, lineNumber_, kMaxLineValues,
                    static_cast<int64_t>(values));
        return kStatusBadLength;
      }
    }
    // A line without values (a comment, a stray blank ahead of "@") changes
    // nothing, wherever it stands.
    if (len == 0) return kStatusSuccess;

    // Bytes ahead of the first "@" line have no address the image gave them;
    // such a file is refused rather than flashed without them.
    if (!IMAGE_CHECK(section_ >= 0)) {
      noteRefusal(kVandrelImageDataBeforeAddress, lineNumber_);
      return kStatusUnexpected;
    }

    const uint32_t lineAddress = runningAddress_;
    // No padding of odd lines: the next line's first byte belongs at the
    // address right behind this line's last one.
    runningAddress_ += static_cast<uint32_t>(len);
    if (!taken(lineAddress)) return kStatusSuccess;

    // A section keeps the address of its first taken byte. When the window
    // dropped lines inside a section and takes a later one, that line opens
    // an entry of its own, so that every byte lands at its own address.
    ImageChunk &current = entry(section_);
    if (current.length == 0) {
      current.address = lineAddress;
    } else if (current.address + current.length != lineAddress) {
      const int status = openEntry();
      if (status != kStatusSuccess) return status;
      entry(section_).address = lineAddress;
    }
    if (!buffers_.append(section_, data, len)) {
      noteRefusal(kVandrelImageNoMemory, lineNumber_);
      return kStatusUnexpected;
    }
    return kStatusSuccess;
  }

  bool taken(uint32_t lineAddress) const {
    const uint32_t shifted = lineAddress + window_.addressOffset;
    return window_.minAddress <= shifted && shifted <= window_.maxAddress;
  }

  AddressWindow window_;
  ChunkTable table_;
  ChunkBuffers buffers_;
  uint32_t runningAddress_ = 0;
  // The entry that this call fills; -1 until this file's first "@" line,
  // whatever chunkIdx held when the call began.
  int32_t section_ = -1;
  int lineNumber_ = 0;
};

// The end of a pass on anything but a line: the status to end with, or
// kStatusSuccess at the end of the file.
int endOfLines(LineReader::Result result, const LineReader &reader,
               FILE *file) {
  switch (result) {
    case LineReader::Result::kTooLong:
      noteRefusal(kVandrelImageLineTooLong, reader.lineNumber(),
                  LineReader::kMaxLineLength,
                  static_cast<int64_t>(reader.length()));
      return kStatusBadLength;
    case LineReader::Result::kFailed:
      // A file that cannot be read (a directory, an I/O error) is not an
      // empty image.
      IMAGE_CHECK(!ferror(file));
      noteRefusal(kVandrelImageReadFailed, 0);
      return kStatusBadLength;
    default:
      return kStatusSuccess;
  }
}

}  // namespace

int checkLineLengths(FILE *file) {
  std::rewind(file);
  LineReader reader(file);
  LineReader::Result result = LineReader::Result::kEnd;
  while ((result = reader.next()) == LineReader::Result::kLine) {
  }
  return endOfLines(result, reader, file);
}

int parseImage(FILE *file, const AddressWindow &window,
               const ChunkTable &table) {
  std::rewind(file);
  LineReader reader(file);
  ImageParser parser(window, table);
  LineReader::Result result = LineReader::Result::kEnd;
  bool done = false;
  while (!done && (result = reader.next()) == LineReader::Result::kLine) {
    const int status =
        parser.treatLine(reader.line(), reader.lineNumber(), &done);
    if (status != kStatusSuccess) return status;
  }
  return done ? kStatusSuccess : endOfLines(result, reader, file);
}

}  // namespace vandrel::image
