// SPDX-License-Identifier: MIT
#include "image/formats/decoded_image.h"

#include <cstdio>

#include "util/decimal.h"

namespace vandrel::image::formats {

bool refuse(DecodedImage &out, DecodeFault fault, std::string error) {
  out.fault = fault;
  out.error = std::move(error);
  out.image.clear();
  return false;
}

std::string decimalOf(uint64_t value) {
  return decimal(static_cast<long long>(value));
}

std::string hexByte(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string hexAddress(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%04llX",
                static_cast<unsigned long long>(value));
  return text;
}

bool ImagePlacer::place(uint64_t address, std::span<const uint8_t> bytes,
                        const std::string &where) {
  if (bytes.empty()) return true;
  const uint64_t last = address + bytes.size() - 1;
  if (last >= kAddressSpace) {
    return refuse(out_, DecodeFault::kOutside,
                  where + ": bytes at " + hexAddress(address) + "-" +
                      hexAddress(last) + ", outside the MCU's 0x0000-0xFFFF");
  }
  givers_.push_back(where);
  const auto giver = static_cast<uint32_t>(givers_.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto at = static_cast<uint32_t>(address + i);
    if (out_.image.given(at)) {
      return refuse(out_, DecodeFault::kOverlap,
                    where + ": gives " + hexAddress(at) + " again, which " +
                        givers_[giverOf_[at] - 1] + " gave already");
    }
    out_.image.set(at, bytes[i]);
    giverOf_[at] = giver;
  }
  return true;
}

}  // namespace vandrel::image::formats
