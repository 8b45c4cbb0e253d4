// SPDX-License-Identifier: MIT
#include "image/image_loader.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "Vandrel.h"
#include "image/formats/elf_reader.h"
#include "image/formats/intel_hex.h"
#include "image/formats/srecord.h"
#include "image/image_file.h"
#include "image/image_survey.h"
#include "util/check.h"
#include "util/events.h"

namespace vandrel::image {

namespace {

using formats::DecodedImage;
using formats::DecodeFault;

// The rows of the formats other than TI-TXT: the reader, and the words of
// a refusal ("... is not a usable Intel HEX image: line 3: ...").
struct FormatReader {
  int format;
  const char *description;
  DecodedImage (*decode)(std::string_view content);
};

constexpr FormatReader kReaders[] = {
    {kVandrelFormatIntelHex, "Intel HEX", formats::decodeIntelHex},
    {kVandrelFormatSrecord, "S-record", formats::decodeSrecord},
    {kVandrelFormatElf, "ELF", formats::decodeElf},
};

const FormatReader *readerFor(int format) {
  for (const FormatReader &row : kReaders) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

int reasonFor(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::kOverlap:
      return kVandrelImageOverlap;
    case DecodeFault::kOutside:
      return kVandrelImageBeyondAddressSpace;
    case DecodeFault::kForeign:
      return kVandrelImageForeign;
    case DecodeFault::kNone:
    case DecodeFault::kMalformed:
      break;
  }
  return kVandrelImageBadRecord;
}

// A record format names its line as "line N: ..."; an ELF file its headers.
int lineOf(const std::string &error) {
  if (error.rfind("line ", 0) != 0) return 0;
  return std::atoi(error.c_str() + 5);
}

int refuseDecoded(const DecodedImage &decoded, const FormatReader &reader,
                  const char *path, const char *function) {
  const int imageStatus = decoded.fault == DecodeFault::kOverlap ||
                                  decoded.fault == DecodeFault::kOutside
                              ? kStatusUnexpected
                              : kStatusNoImage;
  logMessage("Image refused: %s is not a usable %s image: %s\n", path,
             reader.description, decoded.error.c_str());
  checkCondition(false, function, __LINE__, "imageStatus == kStatusSuccess");
  if (events::wanted()) {
    VandrelEvent event = events::make(kVandrelEventImageRefused);
    event.reason = reasonFor(decoded.fault);
    event.text = path;
    event.line = lineOf(decoded.error);
    event.detail = decoded.error.c_str();
    events::send(event);
  }
  return imageStatus;
}

int readOtherFormat(std::string_view text, const FormatReader &reader,
                    const char *path, ImageBytes &bytes, const char *function) {
  DecodedImage decoded = reader.decode(text);
  for (const std::string &note : decoded.notes) {
    logMessage("Image note: %s: %s\n", path, note.c_str());
    if (events::wanted()) {
      VandrelEvent event = events::make(kVandrelEventImageNote);
      event.text = path;
      event.detail = note.c_str();
      events::send(event);
    }
  }
  if (!decoded.ok()) return refuseDecoded(decoded, reader, path, function);
  bytes = std::move(decoded.image);
  return kStatusSuccess;
}

// The TI-TXT text through the transfer's own reader, refused as the job
// refuses it.
int readTiTxt(std::string text, const char *path, ImageBytes &bytes,
              const char *function) {
  const ImageSurvey survey = surveyImageText(std::move(text), &bytes);
  const int imageStatus = survey.status;
  if (!checkCondition(imageStatus == kStatusSuccess, function, __LINE__,
                      "imageStatus == kStatusSuccess")) {
    reportRefusal(survey.refusal, imageStatus, path);
    return imageStatus;
  }
  const uint64_t imageEnd = survey.end;
  if (!checkCondition(imageEnd <= kAddressSpace, function, __LINE__,
                      "imageEnd <= kAddressSpaceEnd")) {
    events::imageRefused(kVandrelImageBeyondAddressSpace, path, 0,
                         kAddressSpace, static_cast<int64_t>(imageEnd));
    return kStatusUnexpected;
  }
  const bool sectionsOverlap = survey.overlapping;
  if (!checkCondition(!sectionsOverlap, function, __LINE__,
                      "!sectionsOverlap")) {
    events::imageRefused(kVandrelImageOverlap, path, 0, 0, survey.overlapAt);
    return kStatusUnexpected;
  }
  return kStatusSuccess;
}

}  // namespace

int detectFormat(std::string_view content) {
  if (content.substr(0, 4) == std::string_view("\x7f"
                                               "ELF",
                                               4)) {
    return kVandrelFormatElf;
  }
  size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t' ||
                                content[i] == '\r' || content[i] == '\n')) {
    ++i;
  }
  if (i < content.size() && content[i] == ':') return kVandrelFormatIntelHex;
  if (i + 1 < content.size() && content[i] == 'S' &&
      std::isdigit(static_cast<unsigned char>(content[i + 1])) != 0) {
    return kVandrelFormatSrecord;
  }
  return kVandrelFormatTiTxt;
}

int loadImage(const char *path, int format, ImageBytes &bytes, int &formatRead,
              const char *function) {
  bytes.clear();
  formatRead = format;
  std::string text;
  ImageRefusal refusal;
  if (loadImageText(path, text, refusal) != kStatusSuccess) {
    logRefusal(refusal);
    const int imageStatus = refusal.status();
    checkCondition(false, function, __LINE__, "imageStatus == kStatusSuccess");
    reportRefusal(refusal, imageStatus, path);
    return imageStatus;
  }
  if (format == kVandrelFormatDetect) formatRead = detectFormat(text);
  const FormatReader *reader = readerFor(formatRead);
  const int status = reader != nullptr
                         ? readOtherFormat(text, *reader, path, bytes, function)
                         : readTiTxt(std::move(text), path, bytes, function);
  if (status != kStatusSuccess) {
    bytes.clear();
    return status;
  }
  const uint64_t imageBytes = bytes.count();
  if (!checkCondition(imageBytes != 0, function, __LINE__, "imageBytes != 0")) {
    events::imageRefused(kVandrelImageEmpty, path, 0, 0, 0);
    return kStatusNoImage;
  }
  return kStatusSuccess;
}

}  // namespace vandrel::image
