// SPDX-License-Identifier: MIT
/* Built from outside the project with the flags of
 * pkg-config --cflags --libs vandrel: calls an exported function and reads
 * an exported variable of the installed library. */
#include <Vandrel.h>
#include <stdio.h>

int main(void) {
  const uint8_t check[] = "123456789";
  /* The check value of CRC-16/IBM-3740 for "123456789". */
  const uint16_t crc = crc_ccitt(check, sizeof check - 1);
  if (crc != 0x29B1 || polynom != 0x1021) {
    fprintf(stderr, "crc_ccitt gave %04X, polynom %04X\n", (unsigned)crc,
            (unsigned)polynom);
    return 1;
  }
  puts("pkg-config consumer: crc_ccitt(\"123456789\") = 29B1");
  return 0;
}
