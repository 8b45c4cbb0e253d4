// SPDX-License-Identifier: MIT
/* A plain C99 client: the header must compile as C and the library must link
 * and run from C. */
#include "Vandrel.h"

#include <stdio.h>

static int gReports;

static void onProgress(int percent, void *context) {
  (void)percent;
  (void)context;
  gReports++;
}

static void onLog(const char *format, va_list args, void *context) {
  (void)context;
  vprintf(format, args);
}

int main(void) {
  static const uint8_t digits[] = "123456789";
  ImageChunk chunk = {0, 0, NULL};
  if (crc_ccitt(digits, 9) != 0x29B1 || order != 16 || polynom != 0x1021) {
    fprintf(stderr, "crc_ccitt from C gave a wrong result\n");
    return 1;
  }
  (void)chunk;
  (void)onProgress;
  (void)onLog;
  return kStatusSuccess;
}
