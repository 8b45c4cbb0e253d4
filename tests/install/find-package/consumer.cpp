// SPDX-License-Identifier: MIT
// Built from outside the project through find_package(Vandrel) and
// Vandrel::Vandrel: the header reads as C++ and the library's checksum of a
// loader frame is what the loader expects.
#include <Vandrel.h>

#include <cstdio>

int main() {
  // A synchronised TX BSL version frame: 80 1E 04 04 00 00 00 00. Its
  // checksum is the inverted XOR of the even bytes (low) and the odd bytes
  // (high): ~(80^04^00^00) = 7B, ~(1E^04^00^00) = E5.
  const uint8_t frame[] = {0x80, 0x1E, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00};
  const uint16_t checksum = CalculateChecksum(frame, sizeof frame);
  if (checksum != 0xE57B) {
    std::fprintf(stderr, "CalculateChecksum gave %04X\n", checksum);
    return 1;
  }
  std::printf("find_package consumer: Vandrel %s, CalculateChecksum = E57B\n",
              VANDREL_PACKAGE_VERSION);
  return 0;
}
