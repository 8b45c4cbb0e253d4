// SPDX-License-Identifier: MIT
#include "image_reader.h"

#include <Vandrel.h>

#include <cstdio>
#include <vector>

#include "common/unique_stream.h"
#include "core/image_path.h"
#include "core/job_tracker.h"
#include "core/outcome.h"
#include "formats/image_codec.h"
#include "library_events.h"

namespace vandrel::cli {
namespace {

// Far more than any image of a 64 KiB MCU, debug information included.
constexpr size_t kMaxImageFile = 64u << 20;

int statusFor(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::kNone:
      return kStatusSuccess;
    case DecodeFault::kOverlap:
    case DecodeFault::kOutside:
      return kStatusUnexpected;
    case DecodeFault::kMalformed:
    case DecodeFault::kForeign:
      break;
  }
  return kStatusNoImage;
}

// The whole file, or the reason it cannot be had.
bool readWhole(const std::string &path, std::string &content,
               std::string &error) {
  if (std::string why = whyUnusable(path); !why.empty()) {
    error = path + " " + why;
    return false;
  }
  const UniqueStream file = UniqueStream::openFileWithoutWaiting(path.c_str());
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  char buffer[65536];
  while (true) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    if (content.size() > kMaxImageFile) {
      error = path + " is larger than " + std::to_string(kMaxImageFile >> 20) +
              " MiB: no image of a " + "64 KiB MCU";
      return false;
    }
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

extern "C" void refusalEvent(const VandrelEvent *event, void *context) {
  static_cast<JobTracker *>(context)->onEvent(*event, Clock::now());
}

}  // namespace

MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error) {
  std::vector<uint8_t> bytes(kAddressSpace);
  std::vector<uint8_t> given(kAddressSpace);
  // The refusal's event names the line and what stood there.
  JobTracker refusal;
  {
    const EventDetour detour(refusalEvent, &refusal);
    status =
        VandrelReadImage(path.c_str(), bytes.data(), given.data(), nullptr);
  }
  MemoryImage image;
  if (status != kStatusSuccess) {
    // A directory opens and fails at its first read: say what it is.
    if (const std::string why = whyUnusable(path); !why.empty()) {
      error = path + " " + why;
    } else if (status == kStatusFileError) {
      error = path + " cannot be opened";
    } else if (status == kStatusNoImage) {
      error = path + " holds no byte to write";
    } else if (CallFacts facts; refusal.imageRefusal()) {
      facts.imageGiven = true;
      facts.imagePath = path;
      // The reader's own reason, with its line.
      const Hint hint = hintFor(status, refusal, facts);
      error = hint.row >= 0
                  ? hint.text
                  : path + " is not a TI-TXT image the library can write";
    } else {
      error = path + " is not a TI-TXT image the library can write";
    }
    return image;
  }
  for (uint32_t address = 0; address < kAddressSpace; ++address) {
    if (given[address] != 0) image.set(address, bytes[address]);
  }
  return image;
}

ImageFormat imageFormatOf(const std::string &path,
                          std::optional<ImageFormat> forced) {
  if (forced) return *forced;
  if (!whyUnusable(path).empty()) return ImageFormat::kTiTxt;
  const UniqueStream file = UniqueStream::openFileWithoutWaiting(path.c_str());
  if (!file) return ImageFormat::kTiTxt;
  // Blank lines ahead of the first record are the most detection skips.
  char head[4096];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  return detectFormat(std::string_view(head, got))
      .value_or(ImageFormat::kTiTxt);
}

LoadedImage loadImage(const std::string &path,
                      std::optional<ImageFormat> forced) {
  LoadedImage loaded;
  std::string content;
  if (!readWhole(path, content, loaded.error)) {
    loaded.status = kStatusFileError;
    return loaded;
  }
  loaded.format =
      forced.value_or(detectFormat(content).value_or(ImageFormat::kTiTxt));
  if (loaded.format == ImageFormat::kTiTxt) {
    loaded.image = readTiTxtImage(path, loaded.status, loaded.error);
    return loaded;
  }
  DecodedImage decoded = decodeImage(loaded.format, content);
  const std::string description(formatRow(loaded.format).description);
  for (const std::string &note : decoded.notes) {
    loaded.notes.push_back(path + ": " + note);
  }
  loaded.status = statusFor(decoded.fault);
  if (!decoded.ok()) {
    loaded.error =
        path + " is not a usable " + description + " image: " + decoded.error;
    return loaded;
  }
  loaded.image = decoded.image;
  return loaded;
}

}  // namespace vandrel::cli
