// SPDX-License-Identifier: MIT
#include "readback/memory_read.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "bsl/bsl_protocol.h"
#include "util/events.h"

namespace vandrel::readback {

namespace {

constexpr uint32_t kMaxBlockLength = bsl::kMaxDataLength;
static_assert(kMaxBlockLength % 2 == 0, "blocks must end on a word");

}  // namespace

int readRange(int fd, uint32_t first, uint32_t end, uint8_t *out,
              uint32_t &done, uint32_t total) {
  // The loader takes even addresses and lengths, and from 0x0100 up it reads
  // words: an odd start or end is read as its whole word and the extra byte
  // dropped.
  uint32_t next = first;
  while (next < end) {
    const uint32_t askedFirst = next & ~1u;
    const uint32_t wordEnd = (end + 1) & ~1u;
    const uint32_t askedEnd = std::min(askedFirst + kMaxBlockLength, wordEnd);
    std::array<uint8_t, kMaxBlockLength> block{};
    const int status =
        ReadMemory(fd, askedFirst, askedEnd - askedFirst, block.data());
    if (status != kStatusSuccess) return status;
    const uint32_t blockEnd = std::min(askedEnd, end);
    std::copy(block.begin() + (next - askedFirst),
              block.begin() + (blockEnd - askedFirst), out + (next - first));
    done += blockEnd - next;
    if (events::wanted()) {
      VandrelEvent event = events::make(kVandrelEventBytesRead);
      event.address = next;
      event.count = blockEnd - next;
      event.done = done;
      event.total = total;
      events::send(event);
    }
    next = blockEnd;
  }
  return kStatusSuccess;
}

namespace {

int compare(int fd, const image::ImageBytes &image, VandrelVerifyResult &out);

}  // namespace

int verifyBytes(int fd, const image::ImageBytes &image,
                VandrelVerifyResult *result) {
  VandrelVerifyResult local{};
  VandrelVerifyResult &out = result != nullptr ? *result : local;
  out = {};
  if (events::wanted()) {
    VandrelEvent begun = events::make(kVandrelEventVerifyBegun);
    begun.total = static_cast<uint32_t>(image.count());
    events::send(begun);
  }
  const int status = compare(fd, image, out);
  if (status == kStatusMismatch) {
    const VandrelDifference &first = out.first[0];
    logMessage(
        "Verification failed: %u of %u bytes differ, the first at 0x%04X "
        "(image 0x%02X, MCU 0x%02X).\n",
        static_cast<unsigned>(out.differing),
        static_cast<unsigned>(out.compared),
        static_cast<unsigned>(first.address),
        static_cast<unsigned>(first.expected),
        static_cast<unsigned>(first.found));
  }
  if (events::wanted()) {
    VandrelEvent ended = events::make(kVandrelEventVerifyEnded);
    ended.status = status;
    ended.done = out.compared;
    ended.value = out.differing;
    events::send(ended);
  }
  return status;
}

namespace {

int compare(int fd, const image::ImageBytes &image, VandrelVerifyResult &out) {
  const auto total = static_cast<uint32_t>(image.count());
  uint32_t done = 0;
  for (const image::ImageBytes::Range &range : image.ranges()) {
    std::vector<uint8_t> found(range.end - range.first);
    const int status =
        readRange(fd, range.first, range.end, found.data(), done, total);
    if (status != kStatusSuccess) return status;
    for (uint32_t address = range.first; address < range.end; ++address) {
      ++out.compared;
      const uint8_t mcu = found[address - range.first];
      if (mcu == image.at(address)) continue;
      ++out.differing;
      if (out.kept == std::size(out.first)) continue;
      out.first[out.kept++] = {address, image.at(address), mcu};
      if (events::wanted()) {
        VandrelEvent event = events::make(kVandrelEventDifference);
        event.address = address;
        event.limit = image.at(address);
        event.value = mcu;
        events::send(event);
      }
    }
  }
  if (out.differing != 0) return kStatusMismatch;
  return kStatusSuccess;
}

}  // namespace

}  // namespace vandrel::readback
