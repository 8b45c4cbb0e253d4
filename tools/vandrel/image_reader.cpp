// SPDX-License-Identifier: MIT
#include "image_reader.h"

#include "core/image_path.h"
#include "core/job_tracker.h"
#include "core/outcome.h"
#include "library_events.h"

namespace vandrel::cli {
namespace {

// What the load said in events: the refusal (through the job tracker,
// which explains a TI-TXT refusal by its rule) and the notes.
struct LoadEvents {
  JobTracker refusal;
  std::vector<std::string> notes;
  std::string detail;  // a record format's own words
};

extern "C" void loadEvent(const VandrelEvent *event, void *context) {
  auto &seen = *static_cast<LoadEvents *>(context);
  if (event->kind == kVandrelEventImageNote && event->detail != nullptr) {
    seen.notes.emplace_back(event->detail);
  }
  if (event->kind == kVandrelEventImageRefused && event->detail != nullptr) {
    seen.detail = event->detail;
  }
  seen.refusal.onEvent(*event, Clock::now());
}

std::string refusalWords(const std::string &path, const LoadedImage &loaded,
                         const LoadEvents &seen) {
  // A directory opens and fails at its first read: say what it is.
  if (const std::string why = whyUnusable(path); !why.empty()) {
    return path + " " + why;
  }
  if (loaded.status == kStatusFileError) return path + " cannot be opened";
  const std::optional<ImageRefusal> &refusal = seen.refusal.imageRefusal();
  if (refusal && refusal->reason == kVandrelImageEmpty) {
    return path + " holds no byte to write";
  }
  if (loaded.format != ImageFormat::kTiTxt) {
    return path + " is not a usable " +
           std::string(formatRow(loaded.format).description) +
           " image: " + seen.detail;
  }
  if (refusal) {
    CallFacts facts;
    facts.imageGiven = true;
    facts.imagePath = path;
    // The reader's own reason, with its line.
    const Hint hint = hintFor(loaded.status, seen.refusal, facts);
    if (hint.row >= 0) return hint.text;
  }
  return path + " is not a TI-TXT image the library can write";
}

}  // namespace

LoadedImage loadImage(const std::string &path,
                      std::optional<ImageFormat> forced) {
  LoadedImage loaded;
  loaded.library.reset(VandrelImageNew());
  if (!loaded.library) {
    loaded.status = kStatusFatal;
    loaded.error = "no memory to read " + path;
    return loaded;
  }
  LoadEvents seen;
  {
    const EventDetour detour(loadEvent, &seen);
    const int format =
        forced ? static_cast<int>(*forced) : kVandrelFormatDetect;
    loaded.status =
        VandrelImageLoad(loaded.library.get(), path.c_str(), format);
  }
  // A file that could not be read shows no format: TI-TXT, as before.
  const int found = VandrelImageFormat(loaded.library.get());
  loaded.format = found == kVandrelFormatDetect
                      ? ImageFormat::kTiTxt
                      : static_cast<ImageFormat>(found);
  for (const std::string &note : seen.notes) {
    loaded.notes.push_back(path + ": " + note);
  }
  if (loaded.status != kStatusSuccess) {
    loaded.error = refusalWords(path, loaded, seen);
    loaded.library.reset();
    return loaded;
  }
  const uint32_t runs = VandrelImageRunCount(loaded.library.get());
  for (uint32_t i = 0; i < runs; ++i) {
    uint32_t address = 0;
    uint32_t length = 0;
    const uint8_t *bytes = nullptr;
    VandrelImageRun(loaded.library.get(), i, &address, &length, &bytes);
    for (uint32_t k = 0; k < length; ++k)
      loaded.image.set(address + k, bytes[k]);
  }
  return loaded;
}

std::string encodeImage(ImageFormat format, const MemoryImage &memory,
                        const std::string &outputName) {
  const LibraryImage image(VandrelImageNew());
  if (!image) return {};
  for (const AddressRange &range : memory.ranges()) {
    VandrelImageAdd(image.get(), range.first, memory.bytes.data() + range.first,
                    range.end - range.first);
  }
  // ELF is read only: what is read back is written as TI-TXT then.
  const int code = format == ImageFormat::kElf ? kVandrelFormatTiTxt
                                               : static_cast<int>(format);
  const int addressBytes =
      format == ImageFormat::kSrecord ? srecordAddressBytesFor(outputName) : 0;
  size_t size = 0;
  if (VandrelImageEncode(image.get(), code, addressBytes, nullptr, &size) !=
      kStatusSuccess) {
    return {};
  }
  std::string text(size, '\0');
  if (VandrelImageEncode(image.get(), code, addressBytes,
                         reinterpret_cast<uint8_t *>(text.data()),
                         &size) != kStatusSuccess) {
    return {};
  }
  return text;
}

}  // namespace vandrel::cli
