// SPDX-License-Identifier: MIT
#include "image/ti_txt_parser.h"

#include <climits>
#include <string>

#include "Vandrel.h"
#include "image/chunk_table.h"
#include "image/image_check.h"
#include "image/line_reader.h"
#include "util/decimal.h"

// Refuses the file unless `condition` holds: the refusal keeps the
// condition's text and source line for its logged check.
#define IMAGE_RULE(condition, fault, found) \
  IMAGE_RULE_TEXT(condition, #condition, fault, found)
#define IMAGE_RULE_TEXT(condition, text, fault, found)             \
  do {                                                             \
    if (!(condition)) return refuse(fault, found, text, __LINE__); \
  } while (0)

namespace vandrel::image {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kMaxAddressDigits = 4;
constexpr size_t kMaxValueDigits = 2;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

uint32_t hexValue(std::string_view digits) {
  uint32_t value = 0;
  for (const char c : digits) {
    const uint32_t digit = c <= '9'   ? static_cast<uint32_t>(c - '0')
                           : c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                      : static_cast<uint32_t>(c - 'a' + 10);
    value = value * 16 + digit;
  }
  return value;
}

bool isHexNumber(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

bool onlyBlanks(std::string_view text) {
  for (const char c : text) {
    if (!isBlank(c)) return false;
  }
  return true;
}

bool containsNul(std::string_view line) {
  return line.find('\0') != std::string_view::npos;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The blank-separated words of a line, one after the other.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}
  bool next(std::string_view &word) {
    while (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    size_t length = 0;
    while (length < rest_.size() && !isBlank(rest_[length])) ++length;
    word = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }

 private:
  std::string_view rest_;
};

class ImageParser {
 public:
  ImageParser(const AddressWindow &window, const ChunkTable &table,
              ImageRefusal &refusal)
      : window_(window),
        table_(table),
        buffers_(table.entries),
        refusal_(refusal) {}

  // Treats line number `number`; sets *done on the closing "q" line.
  int treatLine(std::string_view line, int number, bool *done) {
    number_ = number;
    // A NUL would end the line early for any C string reader, and no text
    // editor writes one: the file is damaged or not text.
    IMAGE_RULE(!containsNul(line), ImageFault::kNulByte, "");
    if (line[0] == 'q') {
      IMAGE_RULE(onlyBlanks(line.substr(1)), ImageFault::kUnknownLine, line);
      *done = true;
      return kStatusSuccess;
    }
    if (line[0] == '@') return sectionLine(line);
    IMAGE_RULE(isBlank(line[0]) || isHexDigit(line[0]),
               ImageFault::kUnknownLine, firstWord(line));
    return dataLine(line);
  }

  // The line that the next refusal names.
  void at(int number) { number_ = number; }

  int refuse(ImageFault fault, std::string_view found, const char *rule,
             int sourceLine) {
    refusal_.fault = fault;
    refusal_.line = number_;
    refusal_.setFound(found);
    refusal_.rule = rule;
    refusal_.sourceLine = sourceLine;
    return refusal_.status();
  }

 private:
  ImageChunk &entry(int32_t index) {
    return table_.entries[static_cast<size_t>(index)];
  }

  static std::string_view firstWord(std::string_view line) {
    std::string_view word = line;
    Words(line).next(word);
    return word;
  }

  int sectionLine(std::string_view line) {
    const std::string_view digits = withoutTrailingBlanks(line.substr(1));
    IMAGE_RULE(isHexNumber(digits) && digits.size() <= kMaxAddressDigits,
               ImageFault::kBadAddress, withoutTrailingBlanks(line));
    const uint32_t address = hexValue(digits);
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
    IMAGE_RULE_TEXT(index < kChunkCount, "chunkIdx<NUMELS(chunks)",
                    ImageFault::kTooManySections, "");
    buffers_.open(index);
    if (!IMAGE_CHECK_TEXT(entry(index).data != nullptr,
                          "chunks[chunkIdx].data != NULL")) {
      return kStatusUnexpected;
    }
    section_ = index;
    return kStatusSuccess;
  }

  int dataLine(std::string_view line) {
    uint8_t data[kMaxLineValues + 1] = {};
    size_t len = 0;
    Words words(line);
    std::string_view word;
    std::string_view first;
    while (words.next(word)) {
      IMAGE_RULE(isHexNumber(word), ImageFault::kBadValue, word);
      IMAGE_RULE(word.size() <= kMaxValueDigits, ImageFault::kValueOverFF,
                 word);
      if (len == 0) first = word;
      data[len] = static_cast<uint8_t>(hexValue(word));
      ++len;
      IMAGE_RULE(len < sizeof(data), ImageFault::kTooManyValues,
                 decimal(static_cast<long long>(len + wordsLeft(words))));
    }
    // A line of blanks alone changes nothing, wherever it stands.
    if (len == 0) return kStatusSuccess;

    // Bytes ahead of the first "@" line have no address the image gave them;
    // such a file is refused rather than flashed without them.
    IMAGE_RULE(section_ >= 0, ImageFault::kDataBeforeSection, first);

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
    if (!buffers_.append(section_, data, len)) return kStatusUnexpected;
    return kStatusSuccess;
  }

  static size_t wordsLeft(Words words) {
    size_t count = 0;
    for (std::string_view word; words.next(word);) ++count;
    return count;
  }

  bool taken(uint32_t lineAddress) const {
    const uint32_t shifted = lineAddress + window_.addressOffset;
    return window_.minAddress <= shifted && shifted <= window_.maxAddress;
  }

  AddressWindow window_;
  ChunkTable table_;
  ChunkBuffers buffers_;
  ImageRefusal &refusal_;
  uint32_t runningAddress_ = 0;
  // The entry that this call fills; -1 until this file's first "@" line,
  // whatever chunkIdx held when the call began.
  int32_t section_ = -1;
  int number_ = 0;
};

}  // namespace

int checkLineLengths(std::string_view text, ImageRefusal &refusal) {
  LineReader reader(text);
  LineReader::Result result = LineReader::Result::kEnd;
  while ((result = reader.next()) == LineReader::Result::kLine) {
  }
  if (result == LineReader::Result::kEnd) return kStatusSuccess;
  // The described reader says nothing about a line too long: no check.
  refusal.fault = ImageFault::kLineTooLong;
  refusal.line = reader.number();
  refusal.setFound(decimal(static_cast<long long>(reader.line().size())));
  return refusal.status();
}

int parseImage(std::string_view text, const AddressWindow &window,
               const ChunkTable &table, ImageRefusal &refusal) {
  ImageParser parser(window, table, refusal);
  // A byte order mark is the first thing a file holds; it names no line of
  // the image, and srec_cat refuses it too.
  if (text.starts_with(kByteOrderMark)) {
    parser.at(1);
    return parser.refuse(ImageFault::kByteOrderMark, kByteOrderMark,
                         "!text.starts_with(kByteOrderMark)", __LINE__);
  }
  LineReader reader(text);
  bool closingLineSeen = false;
  while (!closingLineSeen && reader.next() != LineReader::Result::kEnd) {
    const int status =
        parser.treatLine(reader.line(), reader.number(), &closingLineSeen);
    if (status != kStatusSuccess) return status;
  }
  if (closingLineSeen) return kStatusSuccess;
  // A copy in progress or a download cut short ends anywhere; only the "q"
  // line says that the image is whole.
  parser.at(reader.number());
  return parser.refuse(ImageFault::kNoEnd, "", "closingLineSeen", __LINE__);
}

}  // namespace vandrel::image
