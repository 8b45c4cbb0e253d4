// SPDX-License-Identifier: MIT
#include "image/image_survey.h"

#include <algorithm>
#include <array>

#include "Vandrel.h"
#include "bsl/bsl_protocol.h"
#include "image/chunk_table.h"
#include "image/image_file.h"

namespace vandrel::image {

namespace {

struct Range {
  uint64_t begin;
  uint64_t end;
};

}  // namespace

ImageSurvey surveyImage(const char *filename, ImageBytes *bytes) {
  std::string text;
  ImageRefusal refusal;
  if (loadImageText(filename, text, refusal) != kStatusSuccess) {
    logRefusal(refusal);
    if (bytes != nullptr) bytes->clear();
    ImageSurvey survey{};
    survey.status = refusal.status();
    survey.refusal = refusal;
    return survey;
  }
  return surveyImageText(std::move(text), bytes);
}

ImageSurvey surveyImageText(std::string text, ImageBytes *bytes) {
  std::array<ImageChunk, kChunkCount> entries{};
  int32_t index = -1;
  const ChunkTable table{entries, index};
  const ChunkBufferRelease release(table);
  ImageSurvey survey{};
  survey.text = std::move(text);
  survey.status = readImageText(survey.text, AddressWindow{0, 0, UINT32_MAX},
                                table, survey.refusal);
  logRefusal(survey.refusal);
  if (bytes != nullptr) bytes->clear();
  if (survey.status != kStatusSuccess) return survey;

  // Without a window a section is one run of bytes from its own address; in
  // 64 bits, a run that passes 2^32 keeps its true end.
  std::array<Range, kChunkCount> ranges{};
  size_t count = 0;
  // The key's low byte, then its high byte, where a section gives them.
  std::array<int, 2> key{-1, -1};
  for (const ImageChunk &chunk : entries) {
    if (chunk.length == 0) continue;
    for (uint32_t k = 0; k < key.size(); ++k) {
      const uint64_t at = bsl::kKeyAddress + k;
      if (at >= chunk.address && at - chunk.address < chunk.length)
        key[k] = chunk.data[at - chunk.address];
    }
    ranges[count++] = {chunk.address, uint64_t{chunk.address} + chunk.length};
    survey.bytes += chunk.length;
    survey.end = std::max(survey.end, ranges[count - 1].end);
    if (bytes == nullptr) continue;
    for (uint32_t i = 0; i < chunk.length; ++i) {
      const uint64_t address = uint64_t{chunk.address} + i;
      if (address < kAddressSpace) {
        bytes->set(static_cast<uint32_t>(address), chunk.data[i]);
      }
    }
  }
  survey.disablesLoader = key[0] == LOBYTE(bsl::kKeyDisablesLoader) &&
                          key[1] == HIBYTE(bsl::kKeyDisablesLoader);
  std::sort(ranges.begin(), ranges.begin() + count,
            [](const Range &a, const Range &b) { return a.begin < b.begin; });
  uint64_t reached = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && ranges[i].begin < reached && !survey.overlapping) {
      survey.overlapping = true;
      survey.overlapAt = static_cast<uint32_t>(ranges[i].begin);
    }
    reached = std::max(reached, ranges[i].end);
  }
  return survey;
}

}  // namespace vandrel::image
