// SPDX-License-Identifier: MIT
/* A C99 caller of the installed library that learns what happens from the
 * event channel alone, and uses the read-back calls on its own. It prints
 * one line per event and one per result, for the end-to-end tests:
 *
 *   run | skipped R | image PATH | refused R LINE LIMIT VALUE
 *   begun STATE | ended STATE STATUS | port PATH
 *   check STATE REASON COMMAND FUNCTION TEXT
 *   syserr STATE OPERATION ERRNO LINE VALUE | written STATE DONE TOTAL
 *   wrong WHICH EXPECTED FOUND | answer BYTE | read DONE TOTAL
 *   diff ADDRESS EXPECTED FOUND | status FUNCTION STATUS
 *   frame COMMAND | verify-begun TOTAL | verify-ended STATUS COMPARED DIFFERING
 *   result STATUS [compared N differing N] | bytes HEX... | id CHIP VERSION
 *   logged N (the log messages that a session without a job brought)
 *   loaded STATUS FORMAT RUNS BYTES | note TEXT | refused-detail TEXT
 *
 * Usage: vandrel-events-client flash|verified|verify IMAGE DEVICE
 *        vandrel-events-client read DEVICE IMAGE ADDRESS LENGTH
 *        vandrel-events-client identify DEVICE IMAGE
 *        vandrel-events-client unlock-image DEVICE IMAGE
 *        vandrel-events-client unlock DEVICE BYTE
 *        vandrel-events-client image-flash|image-verified IMAGE DEVICE
 *        vandrel-events-client image-compare IMAGE DEVICE
 *        vandrel-events-client bytes-flash DEVICE ADDRESS COUNT [...]
 * (numbers in hexadecimal). The image- commands read IMAGE in whatever
 * format its content shows, once, and hand its bytes to the library;
 * bytes-flash makes an image of COUNT pattern bytes at each ADDRESS. */
#include <Vandrel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int gContext;

static void onEvent(const VandrelEvent *e, void *context) {
  if (context != &gContext) printf("context-mismatch\n");
  switch (e->kind) {
    case kVandrelEventRunBegun:
      printf("run\n");
      break;
    case kVandrelEventSkipped:
      printf("skipped %d\n", e->reason);
      break;
    case kVandrelEventImageChosen:
      printf("image %s\n", e->text);
      break;
    case kVandrelEventImageRefused:
      printf("refused %d %d %lld %lld\n", e->reason, e->line,
             (long long)e->limit, (long long)e->value);
      if (e->detail != NULL) printf("refused-detail %s\n", e->detail);
      break;
    case kVandrelEventImageNote:
      printf("note %s\n", e->detail);
      break;
    case kVandrelEventStepBegun:
      printf("begun %d\n", e->state);
      break;
    case kVandrelEventStepEnded:
      printf("ended %d %d\n", e->state, e->status);
      break;
    case kVandrelEventPortOpened:
      printf("port %s\n", e->text);
      break;
    case kVandrelEventCheckFailed:
      printf("check %d %d %d %s %s\n", e->state, e->reason, e->command,
             e->function, e->text);
      break;
    case kVandrelEventSystemError:
      printf("syserr %d %d %d %d %lld\n", e->state, e->reason, e->error,
             e->line, (long long)e->value);
      break;
    case kVandrelEventBytesWritten:
      printf("written %d %u %u\n", e->state, (unsigned)e->done,
             (unsigned)e->total);
      break;
    case kVandrelEventWrongDevice:
      printf("wrong %d %llX %llX\n", e->reason, (long long)e->limit,
             (long long)e->value);
      break;
    case kVandrelEventCalibrationAnswer:
      printf("answer %02llX\n", (long long)e->value);
      break;
    case kVandrelEventBytesRead:
      printf("read %u %u\n", (unsigned)e->done, (unsigned)e->total);
      break;
    case kVandrelEventDifference:
      printf("diff %04X %02llX %02llX\n", (unsigned)e->address,
             (long long)e->limit, (long long)e->value);
      break;
    case kVandrelEventStatus:
      printf("status %s %d\n", e->function, e->status);
      break;
    case kVandrelEventVerifyBegun:
      printf("verify-begun %u\n", (unsigned)e->total);
      break;
    case kVandrelEventVerifyEnded:
      printf("verify-ended %d %u %lld\n", e->status, (unsigned)e->done,
             (long long)e->value);
      break;
    case kVandrelEventPasswordTried:
      printf("password %d %d %d\n", e->state, e->reason, e->status);
      break;
    case kVandrelEventSegmentA:
      printf("segment-a %d %d %lld\n", e->state, e->reason,
             (long long)e->value);
      break;
    case kVandrelEventFrameSent:
      printf("frame %02X\n", (unsigned)e->command);
      break;
    default:
      printf("unknown %d\n", e->kind);
  }
}

static void ignoreLog(const char *format, va_list args, void *context) {
  (void)format;
  (void)args;
  (void)context;
}

static int gLogged;

/* For the sessions, which set their callbacks without a job. */
static void countLog(const char *format, va_list args, void *context) {
  (void)format;
  (void)args;
  if (context != &gContext) printf("context-mismatch\n");
  ++gLogged;
}

static void printVerify(int status, const VandrelVerifyResult *r) {
  printf("result %d compared %u differing %u\n", status, (unsigned)r->compared,
         (unsigned)r->differing);
}

/* Opens the loader and unlocks it with the image; the status, and the port
 * in *fd (-1 when none is open). */
static int openUnlocked(const char *device, const char *image, int *fd) {
  int status = VandrelOpenLoader(device, fd);
  if (status != kStatusSuccess) return status;
  status = VandrelUnlockWithImage(*fd, image);
  if (status == kStatusSuccess) status = VandrelRaiseSpeed(*fd);
  return status;
}

static int finish(int fd, int status) {
  if (fd != -1) {
    const int closed = VandrelCloseLoader(fd);
    if (status == kStatusSuccess) status = closed;
  }
  printf("logged %d\n", gLogged);
  printf("result %d\n", status);
  return 0;
}

/* Reads path into a new image and says what came of it. */
static VandrelImage *loaded(const char *path) {
  VandrelImage *image = VandrelImageNew();
  int status;
  if (image == NULL) return NULL;
  status = VandrelImageLoad(image, path, kVandrelFormatDetect);
  printf("loaded %d %d %u %u\n", status, VandrelImageFormat(image),
         (unsigned)VandrelImageRunCount(image),
         (unsigned)VandrelImageByteCount(image));
  return image;
}

int main(int argc, char **argv) {
  VandrelVerifyResult verify;
  int fd = -1;
  int status;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 4 && !(argc == 3 && strcmp(argv[1], "bytes-flash") == 0)) {
    fprintf(stderr, "usage: see the source\n");
    return 2;
  }
  VandrelSetEventCallback(onEvent, &gContext);
  if (strcmp(argv[1], "flash") != 0 && strcmp(argv[1], "verified") != 0 &&
      strncmp(argv[1], "image-", 6) != 0 && strcmp(argv[1], "bytes-flash")) {
    VandrelSetCallbacks(NULL, countLog, &gContext);
  }
  if (strcmp(argv[1], "flash") == 0) {
    printf("result %d\n", Vandrel(NULL, ignoreLog, argv[2], argv[3], NULL));
  } else if (strcmp(argv[1], "verified") == 0) {
    status = Vandrel_verified(NULL, ignoreLog, argv[2], argv[3], NULL, &verify);
    printVerify(status, &verify);
  } else if (strcmp(argv[1], "image-flash") == 0 ||
             strcmp(argv[1], "image-verified") == 0) {
    VandrelImage *image = loaded(argv[2]);
    const int verified = strcmp(argv[1], "image-verified") == 0;
    status = VandrelFlashImage(NULL, ignoreLog, image, argv[3], NULL,
                               verified ? &verify : NULL);
    if (verified) {
      printVerify(status, &verify);
    } else {
      printf("result %d\n", status);
    }
    VandrelImageFree(image);
  } else if (strcmp(argv[1], "image-compare") == 0) {
    VandrelImage *image = loaded(argv[2]);
    printVerify(VandrelVerifyBytes(argv[3], image, &verify), &verify);
    VandrelImageFree(image);
  } else if (strcmp(argv[1], "bytes-flash") == 0 && argc % 2 == 1) {
    VandrelImage *image = VandrelImageNew();
    uint8_t pattern[256];
    int i;
    for (i = 0; i < 256; ++i) pattern[i] = (uint8_t)(i * 7 + 1);
    for (i = 3; i + 1 < argc; i += 2) {
      const unsigned long count = strtoul(argv[i + 1], NULL, 16);
      status = VandrelImageAdd(image, (uint32_t)strtoul(argv[i], NULL, 16),
                               pattern, (uint32_t)(count > 256 ? 256 : count));
      printf("added %d\n", status);
    }
    status = VandrelFlashImage(NULL, ignoreLog, image, argv[2], NULL, &verify);
    printVerify(status, &verify);
    VandrelImageFree(image);
  } else if (strcmp(argv[1], "verify") == 0) {
    printVerify(VandrelVerify(argv[3], argv[2], &verify), &verify);
  } else if (strcmp(argv[1], "read") == 0 && argc == 6) {
    const unsigned long address = strtoul(argv[4], NULL, 16);
    const unsigned long length = strtoul(argv[5], NULL, 16);
    uint8_t *bytes = calloc(length + 1, 1);
    unsigned long i;
    if (bytes == NULL) return 2;
    status = openUnlocked(argv[2], argv[3], &fd);
    if (status == kStatusSuccess) {
      status =
          VandrelReadMemory(fd, (uint32_t)address, (uint32_t)length, bytes);
    }
    if (status == kStatusSuccess) {
      printf("bytes");
      for (i = 0; i < length; ++i) printf(" %02X", bytes[i]);
      printf("\n");
    }
    free(bytes);
    return finish(fd, status);
  } else if (strcmp(argv[1], "identify") == 0) {
    uint16_t chip = 0, version = 0;
    status = openUnlocked(argv[2], argv[3], &fd);
    if (status == kStatusSuccess) status = VandrelIdentify(fd, &chip, &version);
    if (status == kStatusSuccess) printf("id %04X %04X\n", chip, version);
    return finish(fd, status);
  } else if (strcmp(argv[1], "unlock-image") == 0) {
    status = VandrelOpenLoader(argv[2], &fd);
    if (status == kStatusSuccess) status = VandrelUnlockWithImage(fd, argv[3]);
    return finish(fd, status);
  } else if (strcmp(argv[1], "unlock") == 0) {
    uint8_t password[32];
    memset(password, (int)strtoul(argv[3], NULL, 16), sizeof password);
    status = VandrelOpenLoader(argv[2], &fd);
    if (status == kStatusSuccess) status = VandrelUnlock(fd, password);
    return finish(fd, status);
  } else {
    fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
  }
  return 0;
}
