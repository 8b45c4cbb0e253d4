// SPDX-License-Identifier: MIT
// Why the TI-TXT reader refused an image file: the rule, the line and what
// stood there. A small value that the job's survey hands on, so that the
// caller can show the refusal however it reports (a log line, an event).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel::image {

enum class ImageFault {
  kNone,
  kNotOpened,          // the file does not open for reading
  kUnreadable,         // reading it failed (a directory, an I/O error)
  kTooLarge,           // more bytes than any image of the MCU takes
  kLineTooLong,        // a line of more than 254 characters
  kNulByte,            // a NUL byte on a line before the "q" line
  kByteOrderMark,      // the file starts with a UTF-8 byte order mark
  kUnknownLine,        // neither an address line, a data line nor "q"
  kBadAddress,         // an "@" line that is not "@" and 1 to 4 hex digits
  kBadValue,           // a data-line word that is not hex digits
  kValueOverFF,        // a data-line word of more than two hex digits
  kTooManyValues,      // a data line of 50 values or more
  kTooManySections,    // an eleventh "@" line
  kDataBeforeSection,  // data ahead of the first "@" line
  kNoEnd,              // the file ends without its closing "q" line
};

struct ImageRefusal {
  // What was found, as it stands in the file, cut to this many characters
  // (bytes other than printable ASCII shown as \xNN); for a line too long,
  // a line of too many values or a file too large, the count.
  static constexpr size_t kFoundLength = 40;

  ImageFault fault = ImageFault::kNone;
  // The file's line, counted as an editor counts them (empty lines too, CR
  // LF as one line end); for kNoEnd the last line, 0 when the file has none.
  int line = 0;
  std::array<char, kFoundLength + 1> found = {};
  // The logged check for this refusal (its condition's text and source
  // line), or nullptr where the refusal logs no check.
  const char *rule = nullptr;
  int sourceLine = 0;

  bool refused() const { return fault != ImageFault::kNone; }
  // The transfer's status for this refusal.
  int status() const;
  void setFound(std::string_view text);
};

// The refusal in words, e.g. "line 7: \"4O\" is not a hex byte value (one
// or two hex digits)".
std::string describeRefusal(const ImageRefusal &refusal);

// Logs the refusal as the transfer reports it: the line
// "Image refused: <description>\n", except for the refusals whose messages
// callers already know (a file that does not open or read, a line too
// long, 50 values, an eleventh section), then its check, if it has one.
void logRefusal(const ImageRefusal &refusal);

// Sends the image-refused event of a refusal that ended a read of `path`
// with `status`: its reason, line, what stood there, or the limit and the
// count that exceeded it. A read that failed without a refusal (a buffer
// that could not be had) is reported as such.
void reportRefusal(const ImageRefusal &refusal, int status, const char *path);

}  // namespace vandrel::image
