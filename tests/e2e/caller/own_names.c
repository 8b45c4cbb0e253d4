// SPDX-License-Identifier: MIT
/* vandrel-own-names: a C99 program that defines functions and variables under
 * names the library exports, as a program of its own may (a relay board's
 * SetGPIO, a logger's logMessage with a level first, a UI's gState), and is
 * linked with -rdynamic, so that its definitions are in the dynamic symbol
 * table. It cannot include the public header, whose declarations its own
 * contradict: it declares the one call it makes.
 *
 *   vandrel-own-names DEVICE IMAGE
 *
 * Writes "status N" and "FAIL: why" to standard error; exits with 0 only
 * when the job said 0 and none of the program's own names was touched. The
 * test that runs it compares the simulator's flash with the image. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

typedef void (*ProgressCallback)(int percent, void *context);
typedef void (*LogCallback)(const char *format, va_list args, void *context);
int Vandrel(ProgressCallback progressCallback, LogCallback logCallback,
            const char *imagePath, const char *devicePath, void *context);
unsigned short crc_ccitt(const unsigned char *bytes, unsigned long long count);

/* The program's own. None of them may be reached by the library. */
int gState = 4242;
int order = 3;
static int gRelayCalls, gSleepCalls, gLoggerCalls;

int SetGPIO(int gpio, int value) {
  (void)gpio;
  (void)value;
  gRelayCalls++;
  return 1;
}

int msleep(int milliseconds) {
  (void)milliseconds;
  gSleepCalls++;
  return -1;
}

/* A level first: the library's format would land in `level` and its
 * arguments would be read as a format. */
void logMessage(int level, const char *format, ...) {
  va_list args;
  gLoggerCalls++;
  va_start(args, format);
  fprintf(stderr, "[%d] ", level);
  vfprintf(stderr, format, args);
  va_end(args);
}

static void onLog(const char *format, va_list args, void *context) {
  (void)context;
  vfprintf(stderr, format, args);
}

static int gFailures;

static void expectInt(const char *what, long got, long want) {
  if (got != want) {
    fprintf(stderr, "FAIL: %s is %ld, not %ld\n", what, got, want);
    gFailures++;
  }
}

int main(int argc, char **argv) {
  const unsigned char check[] = "123456789";
  int status;
  if (argc != 3) {
    fprintf(stderr, "usage: %s DEVICE IMAGE\n", argv[0]);
    return 2;
  }
  setvbuf(stderr, NULL, _IONBF, 0);
  status = Vandrel(NULL, onLog, argv[2], argv[1], NULL);
  fprintf(stderr, "status %d\n", status);
  expectInt("the job's status", status, 0);
  expectInt("the program's gState", gState, 4242);
  expectInt("calls of the program's SetGPIO", gRelayCalls, 0);
  expectInt("calls of the program's msleep", gSleepCalls, 0);
  expectInt("calls of the program's logMessage", gLoggerCalls, 0);
  /* The library's CRC keeps its own width. */
  expectInt("crc_ccitt(\"123456789\")", crc_ccitt(check, 9), 0x29B1);
  expectInt("the program's order", order, 3);
  logMessage(1, "the program's own logger still works\n");
  expectInt("calls of the program's logMessage", gLoggerCalls, 1);
  return gFailures != 0;
}
