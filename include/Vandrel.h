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
#include <stdbool.h>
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
 * when the job has none of its own. */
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
/* Return true when the boot arguments hold skip_mcu_reflash. */
bool isMcuFlashSkipVarPresent_regnet(void);
bool isMcuFlashSkipVarPresent_nvram(void);

/* ---- CRC-16/CCITT ------------------------------------------------------ */

/* Returns the CRC-16/IBM-3740 of count bytes (0xFFFF for none, and for a
 * NULL buffer). */
uint16_t crc_ccitt(const uint8_t *bytes, uint64_t count);

extern const int order;        /* 16: the CRC's width in bits */
extern const uint64_t polynom; /* 0x1021: the generator polynomial */

#ifdef __cplusplus
}
#endif

#endif /* VANDREL_H */
