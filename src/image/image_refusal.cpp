// SPDX-License-Identifier: MIT
#include "image/image_refusal.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "Vandrel.h"
#include "image/chunk_table.h"
#include "image/image_check.h"
#include "image/image_file.h"
#include "image/line_reader.h"
#include "image/ti_txt_parser.h"
#include "util/decimal.h"
#include "util/events.h"

namespace vandrel::image {

namespace {

struct FaultRow {
  ImageFault fault;
  int status;
  bool ownLine;  // logs "Image refused: ..." before its check
  int reason;    // the image-refused event's reason
  // The limit it exceeded, where `found` is the count that exceeded it.
  int64_t limit;
};

constexpr int64_t kNoLimit = -1;

// One row per fault, in the enum's order.
constexpr FaultRow kFaults[] = {
    {ImageFault::kNone, kStatusSuccess, false, 0, kNoLimit},
    {ImageFault::kNotOpened, kStatusFileError, false, kVandrelImageUnusable,
     kNoLimit},
    {ImageFault::kUnreadable, kStatusBadLength, false, kVandrelImageReadFailed,
     kNoLimit},
    {ImageFault::kTooLarge, kStatusBadLength, true, kVandrelImageTooLarge,
     static_cast<int64_t>(kMaxImageFileBytes)},
    {ImageFault::kLineTooLong, kStatusBadLength, false,
     kVandrelImageLineTooLong, LineReader::kMaxLineLength},
    {ImageFault::kNulByte, kStatusUnexpected, true, kVandrelImageNulByte,
     kNoLimit},
    {ImageFault::kByteOrderMark, kStatusUnexpected, true,
     kVandrelImageByteOrderMark, kNoLimit},
    {ImageFault::kUnknownLine, kStatusUnexpected, true, kVandrelImageMalformed,
     kNoLimit},
    {ImageFault::kBadAddress, kStatusUnexpected, true, kVandrelImageBadAddress,
     kNoLimit},
    {ImageFault::kBadValue, kStatusUnexpected, true, kVandrelImageBadValue,
     kNoLimit},
    {ImageFault::kValueOverFF, kStatusUnexpected, true,
     kVandrelImageValueOverFF, kNoLimit},
    {ImageFault::kTooManyValues, kStatusBadLength, false,
     kVandrelImageTooManyValues, kMaxLineValues},
    {ImageFault::kTooManySections, kStatusUnexpected, false,
     kVandrelImageTooManySections, kChunkCount},
    {ImageFault::kDataBeforeSection, kStatusUnexpected, true,
     kVandrelImageDataBeforeAddress, kNoLimit},
    {ImageFault::kNoEnd, kStatusUnexpected, true, kVandrelImageNoEnd, kNoLimit},
};

constexpr bool rowsFollowTheEnum() {
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    if (static_cast<size_t>(kFaults[i].fault) != i) return false;
  }
  return std::size(kFaults) == static_cast<size_t>(ImageFault::kNoEnd) + 1;
}
static_assert(rowsFollowTheEnum(), "row i must describe fault i");

const FaultRow &rowOf(ImageFault fault) {
  return kFaults[static_cast<size_t>(fault)];
}

std::string quoted(const ImageRefusal &refusal) {
  return "\"" + std::string(refusal.found.data()) + "\"";
}

}  // namespace

int ImageRefusal::status() const { return rowOf(fault).status; }

void ImageRefusal::setFound(std::string_view text) {
  size_t out = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char shown[5] = {c, '\0'};
    if (byte < 0x20 || byte >= 0x7F) {
      std::snprintf(shown, sizeof shown, "\\x%02X", byte);
    }
    const size_t length = std::char_traits<char>::length(shown);
    if (out + length > kFoundLength) break;
    for (size_t i = 0; i < length; ++i) found[out++] = shown[i];
  }
  found[out] = '\0';
}

std::string describeRefusal(const ImageRefusal &refusal) {
  const std::string line = "line " + decimal(refusal.line);
  switch (refusal.fault) {
    case ImageFault::kNone:
      return {};
    case ImageFault::kNotOpened:
      return "the file cannot be opened for reading";
    case ImageFault::kUnreadable:
      return "the file cannot be read";
    case ImageFault::kTooLarge:
      return "the file holds more than " + std::string(refusal.found.data()) +
             " bytes, more than any image of the MCU";
    case ImageFault::kLineTooLong:
      return line + " has " + std::string(refusal.found.data()) +
             " characters; a line holds at most 254";
    case ImageFault::kNulByte:
      return line + " holds a NUL byte";
    case ImageFault::kByteOrderMark:
      return line +
             " starts with a UTF-8 byte order mark (BOM); save the file "
             "without it";
    case ImageFault::kUnknownLine:
      return line + ": " + quoted(refusal) +
             " is neither an address line (\"@\" and 1 to 4 hex digits), a "
             "data line nor the closing \"q\"";
    case ImageFault::kBadAddress:
      return line + ": " + quoted(refusal) +
             " is not an address line (\"@\" and 1 to 4 hex digits, "
             "0000-FFFF)";
    case ImageFault::kBadValue:
      return line + ": " + quoted(refusal) +
             " is not a hex byte value (one or two hex digits)";
    case ImageFault::kValueOverFF:
      return line + ": " + quoted(refusal) +
             " has more than two hex digits (a byte is 00 to FF)";
    case ImageFault::kTooManyValues:
      return line + " holds " + std::string(refusal.found.data()) +
             " values; a line holds at most 49";
    case ImageFault::kTooManySections:
      return line + " opens an eleventh section; an image holds at most 10";
    case ImageFault::kDataBeforeSection:
      return line + ": " + quoted(refusal) +
             " is data before the first \"@\" line";
    case ImageFault::kNoEnd:
      if (refusal.line == 0) return "the file is empty";
      return "the file ends after " + line +
             " without its closing \"q\" line (a truncated or unfinished "
             "copy?)";
  }
  return {};
}

void logRefusal(const ImageRefusal &refusal) {
  if (!refusal.refused()) return;
  if (rowOf(refusal.fault).ownLine) {
    logMessage("Image refused: %s\n", describeRefusal(refusal).c_str());
  }
  if (refusal.rule != nullptr) {
    checkCondition(false, kTransferFunction, refusal.sourceLine, refusal.rule);
  }
}

void reportRefusal(const ImageRefusal &refusal, int status, const char *path) {
  if (!events::wanted()) return;
  if (!refusal.refused()) {
    // A buffer that could not be had refuses no rule of the file.
    events::imageRefused(status == kStatusFileError ? kVandrelImageUnusable
                                                    : kVandrelImageNoMemory,
                         path, 0, 0, 0);
    return;
  }
  const FaultRow &row = kFaults[static_cast<size_t>(refusal.fault)];
  const std::string found(refusal.found.data());
  if (row.limit == kNoLimit) {
    VandrelEvent event = events::make(kVandrelEventImageRefused);
    event.reason = row.reason;
    event.text = path;
    event.line = refusal.line;
    event.detail = found.empty() ? nullptr : found.c_str();
    events::send(event);
    return;
  }
  // `found` holds the count, or for an eleventh section nothing.
  const int64_t value = row.fault == ImageFault::kTooManySections
                            ? int64_t{kChunkCount} + 1
                            : std::strtoll(found.c_str(), nullptr, 10);
  events::imageRefused(row.reason, path, refusal.line, row.limit, value);
}

}  // namespace vandrel::image
