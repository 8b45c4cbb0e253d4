#include "image/image_refusal.h"

#include <cstdio>
#include <iterator>

#include "Vandrel.h"
#include "image/image_check.h"
#include "util/decimal.h"

namespace vandrel::image {

namespace {

struct FaultRow {
  ImageFault fault;
  int status;
  bool ownLine;  // logs "Image refused: ..." before its check
};

// One row per fault, in the enum's order.
constexpr FaultRow kFaults[] = {
    {ImageFault::kNone, kStatusSuccess, false},
    {ImageFault::kNotOpened, kStatusFileError, false},
    {ImageFault::kUnreadable, kStatusBadLength, false},
    {ImageFault::kTooLarge, kStatusBadLength, true},
    {ImageFault::kLineTooLong, kStatusBadLength, false},
    {ImageFault::kNulByte, kStatusUnexpected, true},
    {ImageFault::kByteOrderMark, kStatusUnexpected, true},
    {ImageFault::kUnknownLine, kStatusUnexpected, true},
    {ImageFault::kBadAddress, kStatusUnexpected, true},
    {ImageFault::kBadValue, kStatusUnexpected, true},
    {ImageFault::kValueOverFF, kStatusUnexpected, true},
    {ImageFault::kTooManyValues, kStatusBadLength, false},
    {ImageFault::kTooManySections, kStatusUnexpected, false},
    {ImageFault::kDataBeforeSection, kStatusUnexpected, true},
    {ImageFault::kNoEnd, kStatusUnexpected, true},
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

}  // namespace vandrel::image
