/* SPDX-License-Identifier: MIT */
/*
 * libVandrel: re-flashes the board's MSP430 microcontroller through its
 * serial ROM bootstrap loader (BSL).
 *
 * Most clients call one function, Vandrel(), which decides whether this host
 * is to be flashed, picks the firmware image, drives the MCU into its loader,
 * erases, unlocks and writes it, leaves the loader and confirms the new
 * firmware with a calibration handshake. It blocks the calling thread for the
 * whole job and reports through two callbacks, on that same thread.
 *
 * Every step of the job is exported as well, so that a client can drive
 * single operations (open the port, send one loader command, ...).
 *
 * Results: operations of the job return an int status code, 0 on success
 * (kStatus... below). The serial-port functions return plain results instead:
 * a descriptor or -1, 0 or -1, a byte count or 0 or -1. -1 from SetBaudRate
 * also travels up as a status.
 *
 * Thread safety: one job at a time per process. A call of Vandrel() or
 * Vandrel_internal() made while a job runs (from another thread, or from
 * inside one of its callbacks) returns kStatusNoPort at once, logs "Vandrel:
 * a job is already running in this process; this call did nothing.\n" to its
 * own log callback and touches nothing of the running job. The other
 * functions are unguarded: call them from one thread, not during a job.
 *
 * Descriptors: every function that takes a descriptor acts only on the port
 * that the library opened (OpenSerialPort, VandrelOpenLoader, the job) and
 * has not closed since. Any other number (-1, standard output, a closed
 * port's number that now names another file) is refused at once, touching
 * nothing, with the logged check "portOwned(fd)" (event reason
 * kVandrelCheckNoPort): functions that return a status return
 * kStatusNoPort, the serial-port functions -1 with errno EBADF. Every
 * descriptor the library opens is close-on-exec.
 *
 * Names: the library's own calls of its exported functions, and its reads of
 * its exported variables, go to its own definitions, also in a program that
 * defines functions or variables of the same names and exports them
 * (-rdynamic). A program that uses the variables through this header shares
 * them with the library, as before.
 *
 * Signals: a read, write, drain or wait that a caller's signal interrupts
 * goes on with what remains of its time, so a program's own timers or
 * SIGCHLD neither fail a job nor stretch it.
 *
 * Debugging: every diagnostic goes through the log callback as a printf-style
 * format with its argument list. Nothing is logged while no log callback is
 * set. Only the banner and the lines of the platform and boot-argument probes
 * go to standard output.
 */
#ifndef VANDREL_H
#define VANDREL_H

#include <stdarg.h>
#if defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#include <stdbool.h>
#endif
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks, status codes, job states ------------------------------- */

/* Receives the job's progress in percent and the client's context. */
typedef void (*ProgressCallback)(int percent, void *context);

/* Receives one log message: a printf-style format and its arguments. The list
 * is valid only during the call; format it (vprintf and siblings) before
 * returning. The library adds no prefix and no line end. */
typedef void (*LogCallback)(const char *format, va_list args, void *context);

enum {
  kStatusSuccess = 0,     /* success */
  kStatusTimeout = 1,     /* the loader sent no byte within the read timeout */
  kStatusIoError = 2,     /* flushing or reading the port failed */
  kStatusUnexpected = 3,  /* an answer, count or argument is not as required */
  kStatusFileError = 4,   /* the image file cannot be opened */
  kStatusBadLength = 5,   /* a length limit exceeded, or a read failed */
  kStatusBadChecksum = 6, /* a received frame's checksum does not match */
  kStatusWrongDevice = 7, /* chip id or loader version differs */
  kStatusDeviceError = 8, /* a line, write, block or close failed */
  kStatusNoImage = 9,     /* no firmware image can be registered */
  kStatusRetry = 11,      /* the calibration answer was not 0xDB */
  kStatusNoPort = 14,     /* the serial port cannot be opened */
  kStatusDone = 254,      /* not a failure: the job has finished */
  kStatusFatal = 255      /* a failure with no more specific code */
};

enum {
  kStateOpenPort = 0,
  kStateEnterBsl = 1,
  kStateMassErase = 2,
  kStateUnlock = 3,
  kStateChangeBaudRate = 4,
  kStateCheckChipId = 5,
  kStateCheckBslVersion = 6,
  kStateSendApplication = 7,
  kStateLeaveBsl = 8,
  kStateCalibrateDco = 9,
  kStateDone = 10
};

/* One contiguous section of a TI-TXT image. */
typedef struct ImageChunk {
  uint32_t address; /* start address of the section's "@" line */
  uint32_t length;  /* number of bytes in data */
  uint8_t *data;    /* heap buffer owned by the chunk table */
} ImageChunk;

/* ---- Entry ------------------------------------------------------------- */

/* Flashes the MCU; up to three runs. Returns a status; 0 also when the host
 * has no MCU or the boot arguments hold skip_mcu_reflash; kStatusNoPort when
 * a job of this process is already running. The banner, like the probes'
 * lines, is dropped (and that logged) when stdout cannot take it in 100 ms. */
int Vandrel(ProgressCallback progressCallback, LogCallback logCallback,
            const char *imagePath, const char *devicePath, void *context);
/* One run of the job. Returns its status (254 is turned into 0), or
 * kStatusNoPort when a job of this process is already running. */
int Vandrel_internal(ProgressCallback progressCallback, LogCallback logCallback,
                     const char *imagePath, const char *devicePath,
                     void *context);
/* Returns 1: the firmware version is not read, re-flashing is suggested. */
int doesFirmwareNeedReflashing(void);
/* The image file that Vandrel() without an image path would write on this
 * host, chosen as the entry chooses it: NULL when the host has no MCU node,
 * the boot arguments hold skip_mcu_reflash, or the platform has no image.
 * It asks the entry's probes, which print their lines on standard output.
 * For callers that compare the MCU's flash with the image before a flash. */
const char *VandrelHostImage(void);

/* ---- Logging and progress ---------------------------------------------- */

/* Hands format and arguments to the log callback, if one is set. */
void logMessage(const char *format, ...);
/* Hands percent to the progress callback, if one is set. */
void reportProgress(int percent);

/* ---- Flash job --------------------------------------------------------- */

/* Returns 1; stores at most 199 characters of path. A NULL path is refused
 * (0, nothing stored). */
int registerDevicePath(const char *path);
/* Returns 1 when name is stored and names a readable regular file; 0 for
 * NULL. */
int registerFilename(const char *name);
/* Returns 1 when path names a regular file that opens for reading; 0 for
 * NULL. */
int ensureValidOpenableFile(const char *path);
/* Puts the job at its first state. */
void bslMachineInit(void);
/* Performs one state. Returns 0 to go on, 254 when done, else a failure;
 * kStatusNoPort, touching no descriptor, for a state that needs the port
 * when the job has none of its own: a descriptor put in
 * gSerialPortFileDescriptor by the caller is not the job's port. */
int bslMachineTaskStep(void);

/* The job's port: 0 before the first job, -1 once it is closed or failed to
 * open. The job knows its port by its own record, so a port on descriptor 0
 * is still a port. */
extern int gSerialPortFileDescriptor;
extern char gSerialPortPath[200];     /* registered serial device path */
extern char applicationFilename[200]; /* registered image path */
extern int gState;                    /* the state that the next step runs */

/* ---- Serial port ------------------------------------------------------- */

/* Returns the open, configured descriptor, or -1 (also for a NULL path). */
int OpenSerialPort(const char *path);
/* Returns 0 when drained, restored and closed, or -1 (also when the output
 * does not leave within 5 s). */
int CloseSerialPort(int fd);
/* Returns 0 when the line speed is set, or -1. */
int SetBaudRate(int fd, uint32_t baudRate);
/* Returns count when all bytes were written, or -1: a write failed, the
 * driver took no byte within 2 s, or buffer is NULL with a count. */
int BlockingWrite(int fd, const uint8_t *buffer, uint32_t count);
/* Returns count when all bytes came, 0 when a read call got no byte within
 * 2 s, -1 on a failed read or a NULL buffer with a count. */
int BlockingRead(int fd, uint8_t *buffer, int count);

/* ---- Control lines ----------------------------------------------------- */

/* Returns 0, or 8 when the user client refused the line change. */
int SetGPIO(int gpio, int value);
/* Each returns 0 or 8. DTR is line 0, RTS line 1. */
int AssertDtr(void);
int ReleaseDtr(void);
int AssertRts(void);
int ReleaseRts(void);
/* Waits milliseconds and returns 0; refuses a negative wait or one over
 * 60000 ms with -1 (EINVAL), at once. */
int msleep(int milliseconds);

/* ---- Loader entry and exit --------------------------------------------- */

/* Each returns 0, 8 (a line change failed) or, for the last two, 2 (flush). */
int ReleaseLines(int fd);
int EnterBslMode(int fd);
int LeaveBslMode(int fd);

/* ---- Loader frames ----------------------------------------------------- */

/* Synchronises and writes one command frame. Returns a status;
 * kStatusUnexpected, before anything is sent, for NULL data with a length.
 * address must not exceed 0xFFFF: a larger one stops the process. */
int SendMessage(int fd, uint8_t command, uint32_t address, uint32_t lengthField,
                const uint8_t *data, size_t dataLength);
/* Returns the loader's checksum of count bytes (0xFFFF for none, and for a
 * NULL buffer). */
uint16_t CalculateChecksum(const uint8_t *buffer, uint32_t count);
/* Each returns a status; WaitForData and ValidatePacket kStatusUnexpected
 * for a NULL buffer with a length. */
int EstablishSync(int fd);
int WaitForAck(int fd);
int WaitForData(int fd, uint8_t *buffer, uint32_t len);
int ValidatePacket(const uint8_t *inPacket, uint32_t inPacketLen);

/* ---- Loader commands --------------------------------------------------- */

/* Each returns a status; ReadMemory and SendData kStatusUnexpected, before
 * anything is sent, for a NULL buffer with a length. */
int MassErase(int fd);
int LockSectionA(int fd);
int SendPassword(int fd);
int SendLoadPC(int fd, uint32_t newPC);
int ChangeBaudRate(int fd, int baudRate);
int ReadMemory(int fd, uint32_t offset, uint32_t len, uint8_t *buffer);
int CheckChipId(int fd, uint32_t expectedId);
int CheckBslVersion(int fd, uint32_t expectedVersion);
int SendData(int fd, uint16_t address, const uint8_t *bytes, int count);

/* ---- Calibration handshake --------------------------------------------- */

/* Returns 0 when the application answered 0xDB, else a status. */
int CalibrateDCO(int fd);

/* ---- Image transfer ---------------------------------------------------- */

/* Reads a TI-TXT image and writes it through the loader. Returns a status. */
int transferMSP430TXTFile(int fd, const char *filename, uint32_t addressOffset,
                          uint32_t minAddress, uint32_t maxAddress,
                          uint32_t progressStart, uint32_t progressRange);

extern ImageChunk chunks[10]; /* the image's sections */
extern int32_t chunkIdx;      /* section being filled or sent; -1 for none */

/* ---- Platform probes --------------------------------------------------- */

/* Returns 1 when the MCU's node is in the device tree. */
int isMcuNubPresent(void);
/* Returns the platform id 0..10 of this host. */
int getHardwarePlatformId_regnet(void);
/* Return true when the boot arguments hold skip_mcu_reflash. C89 has no
 * bool: there the result is declared as the same one byte, 0 or 1. */
#if defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
bool isMcuFlashSkipVarPresent_regnet(void);
bool isMcuFlashSkipVarPresent_nvram(void);
#elif defined(__GNUC__)
__extension__ _Bool isMcuFlashSkipVarPresent_regnet(void);
__extension__ _Bool isMcuFlashSkipVarPresent_nvram(void);
#else
unsigned char isMcuFlashSkipVarPresent_regnet(void);
unsigned char isMcuFlashSkipVarPresent_nvram(void);
#endif

/* ---- CRC-16/CCITT ------------------------------------------------------ */

/* Returns the CRC-16/IBM-3740 of count bytes (0xFFFF for none, and for a
 * NULL buffer). */
uint16_t crc_ccitt(const uint8_t *bytes, uint64_t count);

extern const int order;        /* 16: the CRC's width in bits */
extern const uint64_t polynom; /* 0x1021: the generator polynomial */

/* ==== Additions beyond the flash job ====================================
 *
 * Everything below comes on top of the interface above, which it leaves as
 * it is: the log text, the statuses and the behaviour of Vandrel() do not
 * change when an event callback is set or one of these calls is used.
 */

/* ---- Events ------------------------------------------------------------
 *
 * Besides its log text the library tells what happens as structured events,
 * so that a caller needs to read no log line. An event is handed to the
 * event callback synchronously, on the thread of the call that caused it,
 * right after (for a check: right after) the log line that says the same;
 * the event and every string in it are valid only during the callback.
 * Nothing is sent while no event callback is set. Vandrel() and
 * Vandrel_internal() store their two callbacks as before and leave the
 * event callback alone: set it once, it stays until set again.
 */

typedef enum VandrelEventKind {
  /* A run of the job starts (Vandrel_internal). */
  kVandrelEventRunBegun = 1,
  /* The run ends without a job: reason is a VandrelSkipReason. */
  kVandrelEventSkipped = 2,
  /* text: the image file registered for the run. */
  kVandrelEventImageChosen = 3,
  /* The image cannot be used: reason (VandrelImageReason), text (the
   * file), line (its line, 1 for the first; 0 when no line is to blame),
   * detail (what stood there, when a line is to blame), limit (the limit
   * exceeded) and value (what was found), as the reason documents. */
  kVandrelEventImageRefused = 4,
  /* state: the job's step that a call of bslMachineTaskStep performs. */
  kVandrelEventStepBegun = 5,
  /* state, status: that step's result as bslMachineTaskStep returns it. */
  kVandrelEventStepEnded = 6,
  /* text: the device that the job opened. */
  kVandrelEventPortOpened = 7,
  /* A logged check failed: function, line and text as the log line shows
   * them, reason (VandrelCheckReason); status is the status passed on for
   * kVandrelCheckPassedOn, else 0. command and address: the loader command
   * in flight and its address, when the check belongs to one. */
  kVandrelEventCheckFailed = 8,
  /* A system call of the port or of the control-line transport failed:
   * reason (VandrelOperation), error (errno; 0 when the host gave none),
   * text (the device, when known); for a control line, line (0 for DTR, 1
   * for RTS) and value (the level asked for). */
  kVandrelEventSystemError = 9,
  /* Image bytes confirmed by the loader: address and count of the block
   * (count 0 once before the first block), done of total bytes. */
  kVandrelEventBytesWritten = 10,
  /* The chip id (reason 0) or the loader version (reason 1) differs:
   * limit is the value expected, value the one read. */
  kVandrelEventWrongDevice = 11,
  /* The application's calibration answer: value is the byte. */
  kVandrelEventCalibrationAnswer = 12,
  /* Bytes read back from the MCU: address and count of the block, done of
   * total bytes. */
  kVandrelEventBytesRead = 13,
  /* Verification found a byte that differs: address, limit (the image's
   * byte) and value (the MCU's). Sent for the lowest differing addresses,
   * as many as VandrelVerifyResult keeps. */
  kVandrelEventDifference = 14,
  /* function returns status: Vandrel_internal, Vandrel, and each call of
   * this section that returns a status. */
  kVandrelEventStatus = 15,
  /* A command frame went out whole: command and address. */
  kVandrelEventFrameSent = 16,
  /* A verification starts: total bytes to compare. */
  kVandrelEventVerifyBegun = 17,
  /* It ended with status: done bytes compared, value of them differing. */
  kVandrelEventVerifyEnded = 18,
  /* An image's reader left something it read unused: text (the file),
   * detail (what, naming the record, e.g. a start address). */
  kVandrelEventImageNote = 19,
  /* The job tried a password before erasing: reason (VandrelPasswordSource),
   * status 0 when the loader took it, else the status of the refusal. */
  kVandrelEventPasswordTried = 20,
  /* What became of information segment A (the factory calibration):
   * reason (VandrelSegmentAOutcome), text (the board's state record),
   * value 1 when the segment's checksum is valid, else 0. */
  kVandrelEventSegmentA = 21
} VandrelEventKind;

typedef enum VandrelPasswordSource {
  kVandrelPasswordRecorded = 1, /* the board's state record */
  kVandrelPasswordErased = 2,   /* none recorded: 32 x 0xFF, a blank chip */
  kVandrelPasswordGiven = 3     /* the caller's (VandrelSetJobOptions) */
} VandrelPasswordSource;

typedef enum VandrelSegmentAOutcome {
  /* Read with a valid checksum, kept in the record, never erased. */
  kVandrelSegmentAKept = 1,
  /* Read without a valid checksum (lost before this job), left as it was. */
  kVandrelSegmentAInvalid = 2,
  /* Erased by the loader; the kept copy was written back and verified. */
  kVandrelSegmentAWrittenBack = 3,
  /* Erased by the loader; no kept copy: the calibration is lost. */
  kVandrelSegmentALost = 4,
  /* Erased by the loader; a kept copy exists but the recorded password
   * failed, so it may be another chip's: not written back. */
  kVandrelSegmentACopyNotUsed = 5,
  /* The image writes segment A, as the caller allowed. */
  kVandrelSegmentAFromImage = 6
} VandrelSegmentAOutcome;

typedef enum VandrelSkipReason {
  kVandrelSkipNoMcu = 1,   /* the device tree has no MCU node */
  kVandrelSkipBootArg = 2, /* the boot arguments hold skip_mcu_reflash */
  kVandrelSkipUpToDate = 3 /* the firmware needs no re-flash */
} VandrelSkipReason;

typedef enum VandrelCheckReason {
  kVandrelCheckOther = 0,            /* a check without a reason of its own */
  kVandrelCheckPassedOn = 1,         /* a lower level's failure, handed on */
  kVandrelCheckTimeout = 2,          /* no byte came within the read timeout */
  kVandrelCheckShortAnswer = 3,      /* fewer bytes came than asked for */
  kVandrelCheckNoSync = 4,           /* synchronisation got no 0x90 */
  kVandrelCheckRefused = 5,          /* a command got no acknowledgement */
  kVandrelCheckPasswordRefused = 6,  /* the loader refused the password */
  kVandrelCheckBadHeader = 7,        /* an answer does not start with 0x80 */
  kVandrelCheckBadChecksum = 8,      /* an answer's checksum is wrong */
  kVandrelCheckLengthLimit = 9,      /* a length over a frame's limit */
  kVandrelCheckAddressLimit = 10,    /* an address above 0xFFFF */
  kVandrelCheckWriteFailed = 11,     /* writing to the port failed */
  kVandrelCheckReadFailed = 12,      /* reading the port failed */
  kVandrelCheckFlushFailed = 13,     /* flushing the port failed */
  kVandrelCheckCloseFailed = 14,     /* the port could not be closed */
  kVandrelCheckImageRefused = 15,    /* see kVandrelEventImageRefused */
  kVandrelCheckNoImage = 16,         /* no image could be registered */
  kVandrelCheckDevicePath = 17,      /* the device path is too long */
  kVandrelCheckNoMemory = 18,        /* a buffer could not be allocated */
  kVandrelCheckBadState = 19,        /* gState names no state */
  kVandrelCheckNoAnswer = 20,        /* the application never answered */
  kVandrelCheckBadArgument = 21,     /* a caller's argument is missing or
                                      * out of range */
  kVandrelCheckNoPort = 22,          /* the job's step, or a call, was given
                                      * no port that the library holds */
  kVandrelCheckLoaderLocked = 23,    /* a locked loader refused a read */
  kVandrelCheckErasedByPassword = 24 /* a refused password made the loader
                                      * erase its flash */
} VandrelCheckReason;

typedef enum VandrelImageReason {
  kVandrelImageUnusable = 1,           /* missing, not a regular file, or
                                        * not readable */
  kVandrelImagePathTooLong = 2,        /* limit 199 characters, value: the
                                        * path's length */
  kVandrelImageReadFailed = 3,         /* reading the file failed */
  kVandrelImageLineTooLong = 4,        /* limit 254 characters, value: the
                                        * line's length */
  kVandrelImageTooManyValues = 5,      /* limit 49 values, value: those on
                                        * the line */
  kVandrelImageDataBeforeAddress = 6,  /* a data line before any "@" line */
  kVandrelImageTooManySections = 7,    /* limit 10 sections, value: 11 */
  kVandrelImageBeyondAddressSpace = 8, /* limit 0x10000, value: the end */
  kVandrelImageOverlap = 9,            /* value: an address given twice */
  kVandrelImageEmpty = 10,             /* no byte to write */
  kVandrelImageNoMemory = 11,          /* a buffer could not be allocated */
  kVandrelImageMalformed = 12,         /* a line neither "@", data nor "q" */
  kVandrelImageNoVectorTable = 13,     /* limit 0xFFE0: a byte of
                                        * 0xFFE0-0xFFFF is missing, value:
                                        * the first */
  kVandrelImageTooLarge = 14,          /* limit and value: the file's bytes */
  kVandrelImageNulByte = 15,           /* a NUL byte on a line */
  kVandrelImageByteOrderMark = 16,     /* the file starts with one */
  kVandrelImageBadAddress = 17,        /* an "@" line not of 1-4 hex digits */
  kVandrelImageBadValue = 18,          /* a data word not of hex digits */
  kVandrelImageValueOverFF = 19,       /* a data word over two digits */
  kVandrelImageNoEnd = 20,             /* the file ends without "q" */
  kVandrelImageBadRecord = 21,         /* Intel HEX, S-record or ELF: a
                                        * record or header the format's
                                        * reader refuses; detail says what
                                        * and where, line is the file's line
                                        * (0 for ELF) */
  kVandrelImageForeign = 22,           /* an ELF file for another machine,
                                        * class or byte order; detail */
  kVandrelImageOutsideFlash = 23,      /* bytes where the board's part has
                                        * no flash: limit and value the
                                        * first run's first and last
                                        * address, detail what lives there */
  kVandrelImageUnknownPart = 24,       /* the registry names a part that
                                        * the library does not know */
  kVandrelImageWritesSegmentA = 25     /* value: its first byte in
                                        * 0x10C0-0x10FF; see
                                        * VandrelSetJobOptions */
} VandrelImageReason;

/* The port's and the control-line transport's system calls. */
typedef enum VandrelOperation {
  kVandrelOpOther = 0,
  kVandrelOpInUse = 1,            /* another job holds the port's lock */
  kVandrelOpOpen = 2,             /* open() of the device */
  kVandrelOpExclusive = 3,        /* TIOCEXCL */
  kVandrelOpBlocking = 4,         /* clearing O_NONBLOCK */
  kVandrelOpGetAttributes = 5,    /* tcgetattr */
  kVandrelOpSetAttributes = 6,    /* tcsetattr */
  kVandrelOpLineSpeed = 7,        /* the line-speed request */
  kVandrelOpReadLatency = 8,      /* the read-latency request */
  kVandrelOpUserClient = 9,       /* connecting the line service */
  kVandrelOpControlLine = 10,     /* driving a control line */
  kVandrelOpDrain = 11,           /* tcdrain at close */
  kVandrelOpRestore = 12,         /* restoring the settings at close */
  kVandrelOpFindLineService = 13, /* the registry has no line service */
  kVandrelOpParity = 14,          /* the driver did not apply even parity */
  kVandrelOpHangUp = 15           /* the device hung up or was unplugged */
} VandrelOperation;

typedef struct VandrelEvent {
  int kind;             /* VandrelEventKind */
  int state;            /* gState when it happened; -1 outside the job */
  int status;           /* see the kind */
  int reason;           /* the kind's reason enum */
  const char *function; /* a function's name, or NULL */
  const char *text;     /* a check's text or a path, or NULL */
  const char *detail;   /* an image refusal: what stood there; a port in
                         * use: the job that holds it; or NULL */
  int line;             /* a source or image line, or a control line */
  int error;            /* errno, for kVandrelEventSystemError */
  int command;          /* the loader command in flight, -1 for none */
  uint32_t address;     /* an MCU address */
  uint32_t count;       /* bytes of one block */
  uint32_t done;        /* bytes so far */
  uint32_t total;       /* bytes in all */
  int64_t limit;        /* a limit or an expected value */
  int64_t value;        /* what was found */
} VandrelEvent;

/* Receives one event and the context given with the callback. */
typedef void (*VandrelEventCallback)(const VandrelEvent *event, void *context);

/* Sets (NULL: removes) the event callback and its context. */
void VandrelSetEventCallback(VandrelEventCallback callback, void *context);
/* Stores the progress and log callbacks and their context as a run of
 * Vandrel_internal does, without starting a job: for callers of single
 * operations. */
void VandrelSetCallbacks(ProgressCallback progressCallback,
                         LogCallback logCallback, void *context);

/* ---- Read-back and verification ----------------------------------------
 *
 * Sessions with the loader outside the flash job. VandrelOpenLoader opens
 * the port and starts the loader; the calls that take its descriptor then
 * unlock it, identify it and read or verify its memory; VandrelCloseLoader
 * resets the MCU out of the loader (its application starts) and closes the
 * port. Reading needs an unlocked loader.
 *
 * A wrong password keeps the loader locked, and a 2.0x loader then erases
 * its flash (main and information memory, the factory calibration
 * included) unless its key word below the vector table is 0x0000. After a
 * refused password the library sends the erased chip's password (32 bytes
 * 0xFF), which costs nothing more: when that unlocks the loader, the loader
 * erased itself, and the call returns kStatusErasedByPassword, logs "The
 * loader refused the password and erased its flash..." and a check of
 * reason kVandrelCheckErasedByPassword. Unlocking with an image refuses,
 * before anything is sent, an image that does not give all 32 bytes of the
 * vector table 0xFFE0-0xFFFF: after a mass erase and the write of that
 * image, those bytes are exactly the MCU's password.
 *
 * A read from a locked loader logs "The loader is locked: ..." and fails
 * with a check of reason kVandrelCheckLoaderLocked.
 */

enum {
  kStatusMismatch = 15,        /* the MCU's memory differs from the image */
  kStatusErasedByPassword = 16 /* the loader refused the password and erased
                                * its flash; it is now unlocked */
};

/* One address at which the MCU differs from the image. */
typedef struct VandrelDifference {
  uint32_t address;
  uint8_t expected; /* the image's byte */
  uint8_t found;    /* the MCU's byte */
} VandrelDifference;

/* What a verification compared and found. */
typedef struct VandrelVerifyResult {
  uint32_t compared;          /* image bytes compared */
  uint32_t differing;         /* of them, bytes that differ */
  uint32_t kept;              /* entries of first[] that are filled */
  VandrelDifference first[8]; /* the lowest differing addresses */
} VandrelVerifyResult;

/* Reads imagePath as the job reads it, and refuses what the job would
 * refuse, with the job's status and an image-refused event. On success
 * bytes[a] is the image's byte at address a and given[a] 1 where the image
 * gives one, else 0 (both arrays of 65536); *count (may be NULL) is how
 * many it gives. Returns a status. */
int VandrelReadImage(const char *imagePath, uint8_t *bytes, uint8_t *given,
                     uint32_t *count);
/* Opens devicePath (NULL: the default device), releases both lines and
 * starts the loader. Returns a status; on success *fd is the port. */
int VandrelOpenLoader(const char *devicePath, int *fd);
/* Resets the MCU out of the loader and closes the port. Returns a status. */
int VandrelCloseLoader(int fd);
/* Returns 0 when the loader answers a synchronisation (which changes
 * nothing on the MCU), else a status. The loader then waits for a frame:
 * call VandrelRestartLoader before the next command. */
int VandrelLoaderAnswers(int fd);
/* Resets the MCU into the loader again. Returns a status. */
int VandrelRestartLoader(int fd);
/* Sends the 32 bytes as the password, and confirms the unlock with a read
 * of the identity word: a 2xx loader acknowledges a wrong password too.
 * Returns a status; a refused password is a failed check of reason
 * kVandrelCheckPasswordRefused.
 * WARNING: a wrong password erases a 2.0x loader's flash unless its key at
 * 0xFFDE (0xFFBE on parts with a 64-byte vector table) is 0x0000; that
 * case returns kStatusErasedByPassword, the loader then unlocked. */
int VandrelUnlock(int fd, const uint8_t password[32]);
/* Reads imagePath (TI-TXT, as the job reads it) and sends its bytes at
 * 0xFFE0-0xFFFF as the password. Returns a status; an image without all
 * of them is refused with kStatusUnexpected and nothing is sent.
 * WARNING: an image whose vector table the MCU does not hold is a wrong
 * password, which erases a 2.0x loader's flash unless its key is 0x0000
 * (kStatusErasedByPassword). */
int VandrelUnlockWithImage(int fd, const char *imagePath);
/* Raises the line speed to 38400 baud, as the job does. Returns a status. */
int VandrelRaiseSpeed(int fd);
/* Reads length bytes from address on into buffer, in blocks of whole words
 * that one loader frame holds; any address and length within 0x0000-0xFFFF.
 * Returns a status. */
int VandrelReadMemory(int fd, uint32_t address, uint32_t length,
                      uint8_t *buffer);
/* Reads the chip id (0x0FF0) and loader version (0x0FFA), high byte first.
 * Returns a status. */
int VandrelIdentify(int fd, uint16_t *chipId, uint16_t *version);
/* Reads every byte that imagePath gives back from the unlocked loader and
 * compares. Returns 0, kStatusMismatch, or the status that stopped it;
 * result (may be NULL) holds what was compared and found. */
int VandrelVerifyImage(int fd, const char *imagePath,
                       VandrelVerifyResult *result);
/* A whole session: opens the loader, unlocks it with the image's vector
 * table, raises the speed, verifies the image and closes the loader.
 * WARNING: an image whose vector table the MCU does not hold is a wrong
 * password, which erases a 2.0x loader's flash unless its key is 0x0000:
 * then nothing is compared and the result is kStatusErasedByPassword. */
int VandrelVerify(const char *devicePath, const char *imagePath,
                  VandrelVerifyResult *result);
/* Vandrel(), and in each run, right after the image is written, the bytes
 * that the job surveyed are read back and compared while the loader is
 * still unlocked. Returns Vandrel()'s status, or kStatusMismatch (the job
 * then still leaves the loader and closes the port).
 * WARNING: a job that sends a wrong password erases a 2.0x loader's flash
 * unless its key is 0x0000. */
int Vandrel_verified(ProgressCallback progressCallback, LogCallback logCallback,
                     const char *imagePath, const char *devicePath,
                     void *context, VandrelVerifyResult *result);

/* ---- Images of bytes ----------------------------------------------------
 *
 * An image is the bytes to write at their addresses, held as runs of
 * consecutive addresses within 0x0000-0xFFFF, each byte given once. It is
 * read from a file of any of the formats below, or made from a caller's
 * own bytes, and then flashed and verified without a file being read
 * again: what is checked, written and compared is the same bytes. Unlike
 * Vandrel() and its TI-TXT file, an image has no limit of ten sections.
 *
 * An image belongs to its caller: VandrelImageNew makes it, VandrelImageFree
 * releases it. The calls keep no pointer to it after they return.
 */

typedef struct VandrelImage VandrelImage;

/* The formats VandrelImageLoad reads and VandrelImageEncode writes. */
typedef enum VandrelFormat {
  kVandrelFormatDetect = 0,   /* the one the file's first bytes show */
  kVandrelFormatTiTxt = 1,    /* the job's strict TI-TXT reader */
  kVandrelFormatIntelHex = 2, /* records 00-05 */
  kVandrelFormatSrecord = 3,  /* S0-S3, S5-S9 */
  kVandrelFormatElf = 4,      /* 32-bit little-endian MSP430 executable: its
                               * allocated sections with contents at their
                               * load addresses; read only */
  kVandrelFormatRaw = 5       /* the bytes from the lowest address on, holes
                               * as 0xFF; written only */
} VandrelFormat;

/* Returns a new image without bytes, or NULL when memory is short. */
VandrelImage *VandrelImageNew(void);
/* Releases image (NULL: nothing). */
void VandrelImageFree(VandrelImage *image);
/* Reads path whole, once, in format (kVandrelFormatDetect: by its content)
 * into image, replacing what it held. A file that cannot be read, a record
 * the format's reader refuses, bytes outside 0x0000-0xFFFF or given twice,
 * and a file without a byte are refused as the job refuses its image: the
 * log line, the check, the image-refused event (its detail names the line,
 * record or header), and the job's status; image is then empty. Returns a
 * status. */
int VandrelImageLoad(VandrelImage *image, const char *path, int format);
/* Returns the format the last VandrelImageLoad read or found by the file's
 * content, also when it refused the file; kVandrelFormatDetect for an image
 * not loaded from a file. */
int VandrelImageFormat(const VandrelImage *image);
/* Adds count bytes at address on. Returns a status: kStatusUnexpected, the
 * image unchanged, for bytes past 0xFFFF, a byte the image already gives,
 * or a NULL image, or NULL bytes with a count. */
int VandrelImageAdd(VandrelImage *image, uint32_t address, const uint8_t *bytes,
                    uint32_t count);
/* Returns how many bytes the image gives (0 for NULL). */
uint32_t VandrelImageByteCount(const VandrelImage *image);
/* Returns how many runs of consecutive addresses the image holds. */
uint32_t VandrelImageRunCount(const VandrelImage *image);
/* Sets *address, *length and *bytes (any may be NULL) to run index, lowest
 * address first; the bytes stay valid until the image changes. Returns a
 * status: kStatusUnexpected for an index past the runs. */
int VandrelImageRun(const VandrelImage *image, uint32_t index,
                    uint32_t *address, uint32_t *length, const uint8_t **bytes);
/* Writes image in format into buffer: TI-TXT (16 values a line), Intel HEX
 * (16-byte data records and the end record), S-records (addressBytes 2, 3
 * or 4, 0 for 2: a header, 16-byte data records, the count and the
 * matching end) or raw bytes. *size holds the buffer's capacity on the call
 * and the whole length on return; a NULL buffer asks for the length alone,
 * and a buffer too small for it gets nothing and kStatusBadLength. Returns
 * a status; kStatusUnexpected for ELF or another format. */
int VandrelImageEncode(const VandrelImage *image, int format, int addressBytes,
                       uint8_t *buffer, size_t *size);
/* Flashes image as Vandrel() flashes its file: the same run policy, job
 * states, log lines, progress, events and statuses, up to three runs; the
 * image in place of a registered file (nothing is registered, and the log's
 * "Using Application File" line names the image's file, or "(image in
 * memory)"). An image without a byte ends the run with kStatusNoImage
 * before the port opens. With result not NULL the job reads back what it
 * wrote, as Vandrel_verified() does. Returns a status. */
int VandrelFlashImage(ProgressCallback progressCallback,
                      LogCallback logCallback, const VandrelImage *image,
                      const char *devicePath, void *context,
                      VandrelVerifyResult *result);
/* Reads back every byte of image from the unlocked loader on fd and
 * compares, as VandrelVerifyImage() does for a file. Returns 0,
 * kStatusMismatch, or the status that stopped it. */
int VandrelVerifyImageBytes(int fd, const VandrelImage *image,
                            VandrelVerifyResult *result);
/* A whole session, as VandrelVerify() for a file: the image's vector table
 * as the password (an image without all of it is refused with
 * kStatusUnexpected before the port opens), the speed raised, the bytes
 * compared, the loader left. */
int VandrelVerifyBytes(const char *devicePath, const VandrelImage *image,
                       VandrelVerifyResult *result);

/* ---- Information segment A --------------------------------------------
 *
 * Information segment A (0x10C0-0x10FF) holds the chip's factory
 * calibration: its DCO constants, which the application sets its clock
 * from, and a checksum word at 0x10C0. Entering a 2.0x loader by its pin
 * sequence clears the LOCKA protection, so the loader's mass erase, and the
 * erase that follows a wrong password, take segment A with them.
 *
 * The job therefore unlocks before it erases, with the password it has
 * reason to hold right: the caller's (below), else the one in the board's
 * state record, else a blank chip's 32 x 0xFF. Unlocked, it checks the chip
 * id and the loader version, reads segment A and keeps it in the record,
 * and erases main memory alone (and the other information segments the
 * image writes). When the password is refused the chip has been erased; a
 * kept copy is written back only while it is taken to belong to this chip.
 * A job that costs the chip its calibration ends with
 * kStatusCalibrationLost, never with success.
 *
 * The state record of a board is one file per serial device in the folder
 * that VANDREL_STATE_DIR names, /var/lib/vandrel by default: the password
 * the last job left (32 x 0xFF while a job that erased main memory has not
 * finished) and the last copy of segment A with a valid checksum.
 */

enum {
  kStatusCalibrationLost = 17 /* the job cost the chip its segment A */
};

typedef struct VandrelJobOptions {
  /* The 32 bytes the MCU's vector table holds now (the image it runs), to
   * unlock with; NULL: the recorded password, else 32 x 0xFF. Used until
   * a job writes another vector table. */
  const uint8_t *password;
  /* Non-zero: a kept copy of segment A belongs to this chip even when the
   * recorded password failed (the same chip, flashed by another tool). */
  int keptCopyBelongs;
  /* Non-zero: an image with bytes in segment A is written; otherwise it is
   * refused (kStatusUnexpected) before the port opens. */
  int imageMayWriteSegmentA;
} VandrelJobOptions;

/* Options of the jobs that follow, copied (the password too); NULL puts
 * back the defaults. They stay until set again. */
void VandrelSetJobOptions(const VandrelJobOptions *options);
/* Returns 1 when the 64 bytes of segment A hold a valid checksum: the word
 * at 0x10C0 plus the XOR of the 31 words after it is zero. */
int VandrelSegmentAValid(const uint8_t segment[64]);
/* The path of the state record of devicePath (NULL: the default device),
 * written into path (size bytes). Returns 1, or 0 when it does not fit. */
int VandrelStateRecordPath(const char *devicePath, char *path, size_t size);
/* Copies the password in devicePath's state record (the MCU's vector table
 * as the last job left it) into password. Returns 1 when a record holds
 * one, else 0: the next job would try 32 x 0xFF. */
int VandrelRecordedPassword(const char *devicePath, uint8_t password[32]);
/* Copies the kept segment A of devicePath's board into segment. Returns 1
 * when a copy with a valid checksum is kept, else 0. */
int VandrelKeptSegmentA(const char *devicePath, uint8_t segment[64]);
/* Reads segment A through the unlocked loader fd into segment (may be
 * NULL), and keeps it in devicePath's record when its checksum is valid,
 * with password (the 32 bytes that unlocked fd; NULL: the record's stays)
 * as the MCU's password. Returns a status. */
int VandrelKeepSegmentA(int fd, const char *devicePath,
                        const uint8_t password[32], uint8_t segment[64]);

#ifdef __cplusplus
}
#endif

#endif /* VANDREL_H */
