// SPDX-License-Identifier: MIT
/* vandrel-library-caller: a plain C99 program that links libVandrel through
 * its public header alone, as a boot-time service or a test rig would, and
 * tries one way of calling it that a program may well choose. The mode is the
 * first argument:
 *
 *   stale DEVICE IMAGE        a job, then a file of the program's own, then
 *                             steps: the file must see nothing of them
 *   stdin-closed DEVICE IMAGE two jobs with descriptor 0 free for the port
 *   threads DEVICE OTHER IMAGE  a second thread's job on OTHER while the
 *                             first thread's job on DEVICE runs
 *   callback DEVICE IMAGE     Vandrel() and Vandrel_internal() from inside
 *                             the running job's log callback, then a job
 *   alarm DEVICE IMAGE        a job under a 2 ms SIGALRM (no SA_RESTART)
 *   alarm-restart DEVICE IMAGE  the same with SA_RESTART
 *   full-stdout DEVICE IMAGE  a job with standard output a full pipe
 *   arguments DEVICE          null and negative arguments
 *   foreign DEVICE IMAGE      every export that takes a descriptor, given
 *                             descriptors that are not the library's port
 *   helper DEVICE IMAGE       a job whose callback starts a helper process,
 *                             then a second job
 *   readback DEVICE IMAGE     a job, then a loader session: a read while
 *                             locked, unlock, raise, restart, a mismatch
 *   wrong-password DEVICE IMAGE  a job, then a session with a wrong
 *                             password, which erases the flash
 *   emfile DEVICE IMAGE       jobs with only a few descriptors left, then
 *                             a job with all of them back
 *   jobs[:N] DEVICE IMAGE     N jobs (20 without :N) in one process, each
 *                             ending with the process's descriptors as
 *                             before it (for valgrind: jobs:200)
 *
 * Each mode writes "status N" per job and "FAIL: why" for each expectation
 * that does not hold to standard error, and exits with 0 only when all held.
 * The test that runs it compares the simulator's flash with the image. */
#define _XOPEN_SOURCE 700

#include <Vandrel.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int gFailures;

static void fail(const char *what) {
  fprintf(stderr, "FAIL: %s\n", what);
  gFailures++;
}

static void expectInt(const char *what, int got, int want) {
  if (got != want) {
    fprintf(stderr, "FAIL: %s gave %d, not %d\n", what, got, want);
    gFailures++;
  }
}

/* What one caller's log callback saw: every message formatted, joined. */
typedef struct Log {
  char text[1 << 16];
  size_t used;
} Log;

static void onLog(const char *format, va_list args, void *context) {
  Log *log = context;
  const size_t room = sizeof log->text - log->used;
  const int n = vsnprintf(log->text + log->used, room, format, args);
  if (n > 0) log->used += (size_t)n < room ? (size_t)n : room - 1;
}

static int saw(const Log *log, const char *text) {
  return strstr(log->text, text) != NULL;
}

static const char kAlreadyRunning[] = "a job is already running";

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

static int job(const char *device, const char *image, Log *log) {
  const int status = Vandrel(NULL, onLog, image, device, log);
  fprintf(stderr, "status %d\n", status);
  return status;
}

/* ---- stale ------------------------------------------------------------- */

static int runStale(const char *device, const char *image) {
  static Log log;
  char path[] = "/tmp/vandrel-caller-XXXXXX";
  struct stat info;
  int file;
  int state;
  expectInt("the job", job(device, image, &log), kStatusSuccess);
  expectInt("gSerialPortFileDescriptor after the job",
            gSerialPortFileDescriptor, -1);
  /* The program's own file, quite likely on the closed port's number. */
  file = mkstemp(path);
  if (file == -1) {
    fail("mkstemp");
    return 1;
  }
  unlink(path);
  /* As a program might: point the job at a state and step. */
  for (state = kStateEnterBsl; state <= kStateDone; ++state) {
    gState = state;
    bslMachineTaskStep();
  }
  if (!isOpen(file)) fail("the program's file was closed by a step");
  if (fstat(file, &info) != 0 || info.st_size != 0) {
    fail("a step wrote into the program's file");
  }
  close(file);
  return gFailures != 0;
}

/* ---- stdin-closed ------------------------------------------------------ */

static int runStdinClosed(const char *device, const char *image) {
  static Log first, second;
  close(STDIN_FILENO);
  expectInt("the first job", job(device, image, &first), kStatusSuccess);
  if (isOpen(STDIN_FILENO)) fail("descriptor 0 is still open after a job");
  expectInt("the second job", job(device, image, &second), kStatusSuccess);
  if (isOpen(STDIN_FILENO)) fail("descriptor 0 is still open after two jobs");
  if (saw(&second, "in use")) fail("the second job found the port in use");
  return gFailures != 0;
}

/* ---- threads ----------------------------------------------------------- */

/* The first job's first report waits here until the second thread's call
 * has returned, so the two calls certainly overlap. */
static pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;
static int gFirstRunning, gSecondDone;

static void onFirstProgress(int percent, void *context) {
  struct timespec limit;
  (void)context;
  if (percent != 1) return;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 10;
  pthread_mutex_lock(&gMutex);
  gFirstRunning = 1;
  pthread_cond_broadcast(&gChanged);
  while (!gSecondDone) {
    if (pthread_cond_timedwait(&gChanged, &gMutex, &limit) != 0) break;
  }
  pthread_mutex_unlock(&gMutex);
}

typedef struct SecondJob {
  const char *device;
  const char *image;
  Log log;
  int status;
} SecondJob;

static void *secondThread(void *argument) {
  SecondJob *second = argument;
  struct timespec limit;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 10;
  pthread_mutex_lock(&gMutex);
  while (!gFirstRunning) {
    if (pthread_cond_timedwait(&gChanged, &gMutex, &limit) != 0) break;
  }
  pthread_mutex_unlock(&gMutex);
  second->status =
      Vandrel(NULL, onLog, second->image, second->device, &second->log);
  pthread_mutex_lock(&gMutex);
  gSecondDone = 1;
  pthread_cond_broadcast(&gChanged);
  pthread_mutex_unlock(&gMutex);
  return NULL;
}

static int runThreads(const char *device, const char *other,
                      const char *image) {
  static Log first;
  static SecondJob second;
  pthread_t thread;
  int status;
  second.device = other;
  second.image = image;
  if (pthread_create(&thread, NULL, secondThread, &second) != 0) {
    fail("pthread_create");
    return 1;
  }
  status = Vandrel(onFirstProgress, onLog, image, device, &first);
  pthread_join(thread, NULL);
  fprintf(stderr, "status %d\nstatus %d\n", status, second.status);
  expectInt("the first thread's job", status, kStatusSuccess);
  expectInt("the second thread's call", second.status, kStatusNoPort);
  if (!saw(&second.log, kAlreadyRunning)) {
    fail("the second call did not say that a job is running");
  }
  if (saw(&second.log, other) || saw(&first, other)) {
    fail("the second device reached a job");
  }
  if (saw(&first, kAlreadyRunning)) {
    fail("the refusal went to the running job's callback");
  }
  if (!saw(&first, "Port closed.\n")) fail("the first job did not end");
  return gFailures != 0;
}

/* ---- callback ---------------------------------------------------------- */

static const char *gDevice, *gImage;
static Log gOuter, gInner;
static int gNestedVandrel = -100, gNestedInternal = -100;

static void onOuterLog(const char *format, va_list args, void *context) {
  onLog(format, args, context);
  /* Once, in the middle of the transfer: the worst moment. */
  if (gNestedVandrel == -100 &&
      strcmp(format, "Sending Application...\n") == 0) {
    gNestedVandrel = Vandrel(NULL, onLog, gImage, gDevice, &gInner);
    gNestedInternal = Vandrel_internal(NULL, onLog, gImage, gDevice, &gInner);
  }
}

static int runCallback(const char *device, const char *image) {
  static Log after;
  int status;
  gDevice = device;
  gImage = image;
  status = Vandrel(NULL, onOuterLog, image, device, &gOuter);
  fprintf(stderr, "status %d\n", status);
  expectInt("the outer job", status, kStatusSuccess);
  expectInt("Vandrel() from the callback", gNestedVandrel, kStatusNoPort);
  expectInt("Vandrel_internal() from the callback", gNestedInternal,
            kStatusNoPort);
  if (!saw(&gInner, kAlreadyRunning)) {
    fail("the nested calls did not say that a job is running");
  }
  if (saw(&gOuter, kAlreadyRunning)) {
    fail("the refusal went to the running job's callback");
  }
  expectInt("gSerialPortFileDescriptor after the job",
            gSerialPortFileDescriptor, -1);
  /* Nothing of the nested calls outlives them. */
  expectInt("a job after that", job(device, image, &after), kStatusSuccess);
  return gFailures != 0;
}

/* ---- alarm ------------------------------------------------------------- */

static volatile sig_atomic_t gAlarms;

static void onAlarm(int signal) {
  (void)signal;
  gAlarms++;
}

static int runAlarm(const char *device, const char *image, int restart) {
  static Log log;
  struct sigaction action;
  struct itimerval every2ms;
  int status;
  memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
  sigaction(SIGALRM, &action, NULL);
  memset(&every2ms, 0, sizeof every2ms);
  every2ms.it_interval.tv_usec = 2000;
  every2ms.it_value.tv_usec = 2000;
  setitimer(ITIMER_REAL, &every2ms, NULL);
  status = job(device, image, &log);
  memset(&every2ms, 0, sizeof every2ms);
  setitimer(ITIMER_REAL, &every2ms, NULL);
  fprintf(stderr, "alarms %d\n", (int)gAlarms);
  expectInt("the job", status, kStatusSuccess);
  /* The pin sequences alone wait some 380 ms, 190 periods of the timer:
   * far fewer alarms mean that signals cut the waits short (and a timer
   * that hardly fired would prove nothing). */
  if (gAlarms < 100) fail("fewer than 100 alarms: the waits were cut short");
  return gFailures != 0;
}

/* ---- full-stdout ------------------------------------------------------- */

static int runFullStdout(const char *device, const char *image) {
  static Log log;
  int fds[2];
  char block[4096];
  int flags;
  double start;
  if (pipe(fds) != 0) {
    fail("pipe");
    return 1;
  }
  /* Filled to the brim, then blocking again, as a stdout that nobody reads
   * is; the read end stays open, so a write would wait for ever. */
  flags = fcntl(fds[1], F_GETFL);
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  memset(block, 'x', sizeof block);
  while (write(fds[1], block, sizeof block) > 0) {
  }
  while (write(fds[1], block, 1) > 0) {
  }
  fcntl(fds[1], F_SETFL, flags);
  fflush(stdout);
  dup2(fds[1], STDOUT_FILENO);
  start = now();
  expectInt("the job", job(device, image, &log), kStatusSuccess);
  if (now() - start > 30) fail("the job took longer than 30 s");
  if (!saw(&log, "dropped: libVandrel v")) {
    fail("the dropped banner was not logged");
  }
  return gFailures != 0;
}

/* ---- arguments --------------------------------------------------------- */

static int runArguments(const char *device) {
  const double start = now();
  int fd;
  expectInt("registerDevicePath(NULL)", registerDevicePath(NULL), 0);
  expectInt("registerFilename(NULL)", registerFilename(NULL), 0);
  expectInt("ensureValidOpenableFile(NULL)", ensureValidOpenableFile(NULL), 0);
  expectInt("OpenSerialPort(NULL)", OpenSerialPort(NULL), -1);
  expectInt("msleep(-1)", msleep(-1), -1);
  expectInt("msleep(INT_MIN)", msleep(INT_MIN), -1);
  expectInt("msleep(INT_MAX)", msleep(INT_MAX), -1);
  expectInt("msleep(0)", msleep(0), 0);
  expectInt("ValidatePacket(NULL, 10)", ValidatePacket(NULL, 10),
            kStatusUnexpected);
  expectInt("CalculateChecksum(NULL, 10)", CalculateChecksum(NULL, 10), 0xFFFF);
  expectInt("crc_ccitt(NULL, 10)", crc_ccitt(NULL, 10), 0xFFFF);

  /* The buffer calls on a real, open port: refused before a byte moves. */
  fd = OpenSerialPort(device);
  if (fd == -1) {
    fail("OpenSerialPort(DEVICE)");
    return 1;
  }
  expectInt("SendMessage(NULL data, 10)",
            SendMessage(fd, 0x12, 0xF000, 10, NULL, 10), kStatusUnexpected);
  expectInt("SendData(NULL, 10)", SendData(fd, 0xF000, NULL, 10),
            kStatusUnexpected);
  expectInt("WaitForData(NULL, 10)", WaitForData(fd, NULL, 10),
            kStatusUnexpected);
  expectInt("ReadMemory(NULL, 10)", ReadMemory(fd, 0xF000, 10, NULL),
            kStatusUnexpected);
  expectInt("BlockingWrite(NULL, 10)", BlockingWrite(fd, NULL, 10), -1);
  expectInt("BlockingRead(NULL, 10)", BlockingRead(fd, NULL, 10), -1);
  expectInt("transferMSP430TXTFile(NULL)",
            transferMSP430TXTFile(fd, NULL, 0, 0, 0xFFFF, 8, 82),
            kStatusFileError);
  expectInt("CloseSerialPort", CloseSerialPort(fd), 0);
  if (now() - start > 1.0) fail("the refusals took more than a second");
  return gFailures != 0;
}

/* ---- foreign ----------------------------------------------------------- */

/* Every export that takes a descriptor, and what it returns for one that is
 * not the library's port. */
typedef struct DescriptorCall {
  const char *name;
  int (*call)(int fd);
  int refused;
} DescriptorCall;

static uint8_t gBuffer[32];
static int callClose(int fd) { return CloseSerialPort(fd); }
static int callSpeed(int fd) { return SetBaudRate(fd, 38400); }
static int callWrite(int fd) { return BlockingWrite(fd, gBuffer, 4); }
static int callRead(int fd) { return BlockingRead(fd, gBuffer, 4); }
static int callRelease(int fd) { return ReleaseLines(fd); }
static int callEnter(int fd) { return EnterBslMode(fd); }
static int callLeave(int fd) { return LeaveBslMode(fd); }
static int callMessage(int fd) {
  return SendMessage(fd, 0x18, 0xFFFF, 0xA506, NULL, 0);
}
static int callSync(int fd) { return EstablishSync(fd); }
static int callAck(int fd) { return WaitForAck(fd); }
static int callData(int fd) { return WaitForData(fd, gBuffer, 2); }
static int callErase(int fd) { return MassErase(fd); }
static int callLockA(int fd) { return LockSectionA(fd); }
static int callPassword(int fd) { return SendPassword(fd); }
static int callLoadPc(int fd) { return SendLoadPC(fd, 0xF000); }
static int callBaud(int fd) { return ChangeBaudRate(fd, 38400); }
static int callReadMemory(int fd) { return ReadMemory(fd, 0x0FF0, 2, gBuffer); }
static int callChipId(int fd) { return CheckChipId(fd, 0xF237); }
static int callVersion(int fd) { return CheckBslVersion(fd, 0x0202); }
static int callSendData(int fd) { return SendData(fd, 0xF000, gBuffer, 2); }
static int callCalibrate(int fd) { return CalibrateDCO(fd); }
static const char *gForeignImage;
static int callTransfer(int fd) {
  return transferMSP430TXTFile(fd, gForeignImage, 0, 0, 0xFFFF, 8, 82);
}
static int callCloseLoader(int fd) { return VandrelCloseLoader(fd); }
static int callAnswers(int fd) { return VandrelLoaderAnswers(fd); }
static int callRestart(int fd) { return VandrelRestartLoader(fd); }
static int callUnlock(int fd) { return VandrelUnlock(fd, gBuffer); }
static int callUnlockImage(int fd) {
  return VandrelUnlockWithImage(fd, gForeignImage);
}
static int callRaise(int fd) { return VandrelRaiseSpeed(fd); }
static int callReadBack(int fd) {
  return VandrelReadMemory(fd, 0xF000, 4, gBuffer);
}
static int callIdentify(int fd) { return VandrelIdentify(fd, NULL, NULL); }
static int callVerifyImage(int fd) {
  return VandrelVerifyImage(fd, gForeignImage, NULL);
}

static const DescriptorCall kDescriptorCalls[] = {
    {"CloseSerialPort", callClose, -1},
    {"SetBaudRate", callSpeed, -1},
    {"BlockingWrite", callWrite, -1},
    {"BlockingRead", callRead, -1},
    {"ReleaseLines", callRelease, kStatusNoPort},
    {"EnterBslMode", callEnter, kStatusNoPort},
    {"LeaveBslMode", callLeave, kStatusNoPort},
    {"SendMessage", callMessage, kStatusNoPort},
    {"EstablishSync", callSync, kStatusNoPort},
    {"WaitForAck", callAck, kStatusNoPort},
    {"WaitForData", callData, kStatusNoPort},
    {"MassErase", callErase, kStatusNoPort},
    {"LockSectionA", callLockA, kStatusNoPort},
    {"SendPassword", callPassword, kStatusNoPort},
    {"SendLoadPC", callLoadPc, kStatusNoPort},
    {"ChangeBaudRate", callBaud, kStatusNoPort},
    {"ReadMemory", callReadMemory, kStatusNoPort},
    {"CheckChipId", callChipId, kStatusNoPort},
    {"CheckBslVersion", callVersion, kStatusNoPort},
    {"SendData", callSendData, kStatusNoPort},
    {"CalibrateDCO", callCalibrate, kStatusNoPort},
    {"transferMSP430TXTFile", callTransfer, kStatusNoPort},
    {"VandrelCloseLoader", callCloseLoader, kStatusNoPort},
    {"VandrelLoaderAnswers", callAnswers, kStatusNoPort},
    {"VandrelRestartLoader", callRestart, kStatusNoPort},
    {"VandrelUnlock", callUnlock, kStatusNoPort},
    {"VandrelUnlockWithImage", callUnlockImage, kStatusNoPort},
    {"VandrelRaiseSpeed", callRaise, kStatusNoPort},
    {"VandrelReadMemory", callReadBack, kStatusNoPort},
    {"VandrelIdentify", callIdentify, kStatusNoPort},
    {"VandrelVerifyImage", callVerifyImage, kStatusNoPort},
};

static int countOf(const char *text, const char *part) {
  int n = 0;
  const char *at = text;
  while ((at = strstr(at, part)) != NULL) {
    n++;
    at += strlen(part);
  }
  return n;
}

static int runForeign(const char *device, const char *image) {
  static Log log;
  char path[] = "/tmp/vandrel-caller-XXXXXX";
  char what[128];
  struct stat info;
  int pipeFds[2];
  int descriptors[3];
  int file, port, reused;
  size_t row, d;
  char byte;
  gForeignImage = image;
  expectInt("the job", job(device, image, &log), kStatusSuccess);
  /* The program's own file, quite likely on the closed port's number, and a
   * pipe of its own. */
  file = mkstemp(path);
  if (file == -1 || pipe(pipeFds) != 0) {
    fail("mkstemp or pipe");
    return 1;
  }
  unlink(path);
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  descriptors[0] = -1;
  descriptors[1] = file;
  descriptors[2] = pipeFds[1];
  VandrelSetCallbacks(NULL, onLog, &log);
  log.used = 0;
  log.text[0] = '\0';
  for (row = 0; row < sizeof kDescriptorCalls / sizeof kDescriptorCalls[0];
       ++row) {
    for (d = 0; d < 3; ++d) {
      snprintf(what, sizeof what, "%s(%d)", kDescriptorCalls[row].name,
               descriptors[d]);
      expectInt(what, kDescriptorCalls[row].call(descriptors[d]),
                kDescriptorCalls[row].refused);
    }
  }
  /* One check line per call, and not a line of a loader exchange. */
  expectInt("check lines \"portOwned(fd)\"", countOf(log.text, "portOwned(fd)"),
            (int)(3 * (sizeof kDescriptorCalls / sizeof kDescriptorCalls[0])));
  if (!isOpen(file) || !isOpen(pipeFds[1])) fail("a descriptor was closed");
  if (fstat(file, &info) != 0 || info.st_size != 0) {
    fail("a call wrote into the program's file");
  }
  if (read(pipeFds[0], &byte, 1) != -1) fail("a call wrote into the pipe");

  /* A loader session closed twice: the second close finds the number taken
   * by a file of the program's, and leaves it alone. */
  expectInt("VandrelOpenLoader", VandrelOpenLoader(device, &port),
            kStatusSuccess);
  expectInt("VandrelCloseLoader", VandrelCloseLoader(port), kStatusSuccess);
  reused = open("/dev/null", O_RDONLY);
  expectInt("the freed number, taken again", reused, port);
  expectInt("VandrelCloseLoader again", VandrelCloseLoader(port),
            kStatusNoPort);
  if (!isOpen(reused)) fail("the second VandrelCloseLoader closed a file");
  close(reused);
  close(file);
  close(pipeFds[0]);
  close(pipeFds[1]);
  return gFailures != 0;
}

/* ---- helper ------------------------------------------------------------ */

/* The helper that the callback started, and whether it holds the port. */
static char gHelperPid[32];
static const char *gHelperDevice;

static void onHelperProgress(int percent, void *context) {
  char command[160], file[64];
  FILE *pid;
  (void)context;
  if (percent < 50 || gHelperPid[0] != '\0') return;
  /* As a program's callback may: a helper in the background, which outlives
   * the job (bounded by its own sleep). */
  snprintf(file, sizeof file, "/tmp/vandrel-caller-helper-%ld", (long)getpid());
  snprintf(command, sizeof command,
           "sleep 10 </dev/null >/dev/null 2>&1 & echo $! >%s", file);
  if (system(command) != 0) {
    fail("system");
    return;
  }
  pid = fopen(file, "r");
  if (pid == NULL || fgets(gHelperPid, sizeof gHelperPid, pid) == NULL) {
    fail("no helper pid");
    gHelperPid[0] = '-';
  }
  if (pid != NULL) fclose(pid);
  remove(file);
  gHelperPid[strcspn(gHelperPid, "\n")] = '\0';
}

/* Whether the helper has a descriptor on the device. */
static int helperHoldsDevice(void) {
  char link[256], target[256], device[256];
  int fd;
  ssize_t n;
  if (realpath(gHelperDevice, device) == NULL) return 0;
  for (fd = 0; fd < 256; ++fd) {
    snprintf(link, sizeof link, "/proc/%s/fd/%d", gHelperPid, fd);
    n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (strcmp(target, device) == 0) return 1;
  }
  return 0;
}

static int runHelper(const char *device, const char *image) {
  static Log first, second;
  int status;
  gHelperDevice = device;
  status = Vandrel(onHelperProgress, onLog, image, device, &first);
  fprintf(stderr, "status %d\n", status);
  expectInt("the job that started a helper", status, kStatusSuccess);
  if (gHelperPid[0] == '\0' || gHelperPid[0] == '-') {
    fail("the helper did not start");
    return 1;
  }
  if (helperHoldsDevice()) fail("the helper holds the port");
  expectInt("the next job", job(device, image, &second), kStatusSuccess);
  if (saw(&second, "in use")) fail("the next job found the port in use");
  kill((pid_t)atoi(gHelperPid), SIGTERM);
  return gFailures != 0;
}

/* ---- readback, wrong-password ------------------------------------------ */

/* The check reasons that the events named, one flag each. */
static int gReasons[64];

static void onEvent(const VandrelEvent *event, void *context) {
  (void)context;
  if (event->kind == kVandrelEventCheckFailed && event->reason >= 0 &&
      event->reason < 64) {
    gReasons[event->reason] = 1;
  }
}

static void startSession(Log *log) {
  log->used = 0;
  log->text[0] = '\0';
  memset(gReasons, 0, sizeof gReasons);
  VandrelSetCallbacks(NULL, onLog, log);
  VandrelSetEventCallback(onEvent, NULL);
}

static int runReadback(const char *device, const char *image) {
  static Log log;
  char path[] = "/tmp/vandrel-caller-XXXXXX";
  char expected[160];
  uint8_t word[2] = {0, 0};
  uint16_t chipId = 0, version = 0;
  VandrelVerifyResult result;
  FILE *variant;
  int fd = -1, file;
  expectInt("the job", job(device, image, &log), kStatusSuccess);
  startSession(&log);
  expectInt("VandrelOpenLoader", VandrelOpenLoader(device, &fd),
            kStatusSuccess);
  /* Locked: the loader refuses the read, and says why. */
  expectInt("VandrelReadMemory while locked",
            VandrelReadMemory(fd, 0xF010, 2, word), kStatusUnexpected);
  if (!saw(&log, "The loader is locked")) fail("no \"The loader is locked\"");
  if (!gReasons[kVandrelCheckLoaderLocked]) {
    fail("no check of reason kVandrelCheckLoaderLocked");
  }
  expectInt("VandrelUnlockWithImage", VandrelUnlockWithImage(fd, image),
            kStatusSuccess);
  /* Raised, then restarted: the loader starts again at 9600 baud, and so
   * must the host. */
  expectInt("VandrelRaiseSpeed", VandrelRaiseSpeed(fd), kStatusSuccess);
  expectInt("VandrelRestartLoader", VandrelRestartLoader(fd), kStatusSuccess);
  expectInt("VandrelUnlockWithImage after the restart",
            VandrelUnlockWithImage(fd, image), kStatusSuccess);
  expectInt("VandrelIdentify", VandrelIdentify(fd, &chipId, &version),
            kStatusSuccess);
  expectInt("the chip id", chipId, 0xF237);
  expectInt("the loader version", version, 0x0202);
  /* An image whose two bytes at 0xF010 are the flash's, inverted. */
  expectInt("VandrelReadMemory", VandrelReadMemory(fd, 0xF010, 2, word),
            kStatusSuccess);
  file = mkstemp(path);
  variant = file == -1 ? NULL : fdopen(file, "w");
  if (variant == NULL) {
    fail("mkstemp");
    return 1;
  }
  fprintf(variant, "@F010\n%02X %02X\nq\n", (unsigned)(uint8_t)~word[0],
          (unsigned)(uint8_t)~word[1]);
  fclose(variant);
  log.used = 0;
  log.text[0] = '\0';
  expectInt("VandrelVerifyImage of the variant",
            VandrelVerifyImage(fd, path, &result), kStatusMismatch);
  remove(path);
  expectInt("bytes that differ", (long)result.differing, 2);
  snprintf(expected, sizeof expected,
           "Verification failed: 2 of 2 bytes differ, the first at 0xF010 "
           "(image 0x%02X, MCU 0x%02X).\n",
           (unsigned)(uint8_t)~word[0], (unsigned)word[0]);
  if (!saw(&log, expected)) {
    fprintf(stderr, "FAIL: no line \"%s\" in:\n%s\n", expected, log.text);
    gFailures++;
  }
  expectInt("VandrelVerifyImage of the image",
            VandrelVerifyImage(fd, image, NULL), kStatusSuccess);
  expectInt("VandrelCloseLoader", VandrelCloseLoader(fd), kStatusSuccess);
  VandrelSetEventCallback(NULL, NULL);
  return gFailures != 0;
}

static int runWrongPassword(const char *device, const char *image) {
  static Log log;
  static uint8_t zeros[32], erased[16];
  size_t i;
  int fd = -1;
  expectInt("the job", job(device, image, &log), kStatusSuccess);
  startSession(&log);
  expectInt("VandrelOpenLoader", VandrelOpenLoader(device, &fd),
            kStatusSuccess);
  /* The image's key at 0xFFDE is not 0x0000: the 2.02 loader erases. */
  expectInt("VandrelUnlock with 32 x 0x00", VandrelUnlock(fd, zeros),
            kStatusErasedByPassword);
  if (!saw(&log, "The loader refused the password and erased its flash")) {
    fail("the erase was not logged");
  }
  if (!gReasons[kVandrelCheckPasswordRefused] ||
      !gReasons[kVandrelCheckErasedByPassword]) {
    fail("no checks of reasons PasswordRefused and ErasedByPassword");
  }
  /* Unlocked by the erased chip's password: the flash reads erased. */
  expectInt("VandrelReadMemory after the erase",
            VandrelReadMemory(fd, 0xF000, sizeof erased, erased),
            kStatusSuccess);
  for (i = 0; i < sizeof erased; ++i) {
    if (erased[i] != 0xFF) fail("a byte at 0xF000 is not erased");
  }
  expectInt("VandrelCloseLoader", VandrelCloseLoader(fd), kStatusSuccess);
  VandrelSetEventCallback(NULL, NULL);
  return gFailures != 0;
}

/* ---- emfile ------------------------------------------------------------ */

static int runEmfile(const char *device, const char *image) {
  static Log log;
  static int taken[4096];
  static const char kNoFiles[] = "Too many open files(24)";
  static const char kRegistryLine[] =
      "Error reading the registry for the line service - Too many open "
      "files(24).\n";
  int count = 0, left, status, registryReached = 0;
  struct rlimit limit;
  /* A small table, so that taking every descriptor is quick. */
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  setrlimit(RLIMIT_NOFILE, &limit);
  /* Every descriptor taken, then a few given back: the job runs out of them
   * at the image, at the port or in the registry (with three, it has
   * enough). */
  for (left = 0; left <= 2; ++left) {
    while (count < 4096 && (taken[count] = open("/dev/null", O_RDONLY)) != -1) {
      count++;
    }
    {
      int i;
      for (i = 0; i < left && count > 0; ++i) close(taken[--count]);
    }
    log.used = 0;
    log.text[0] = '\0';
    status = Vandrel(NULL, onLog, image, device, &log);
    if (status == kStatusSuccess) {
      fprintf(stderr, "FAIL: a job with %d descriptors left said 0\n", left);
      gFailures++;
    }
    if (!saw(&log, kNoFiles)) {
      fprintf(stderr,
              "FAIL: with %d descriptors left the log does not say "
              "\"%s\":\n%s\n",
              left, kNoFiles, log.text);
      gFailures++;
    }
    if (saw(&log, "### can't find Halvex")) {
      registryReached = 1;
      if (!saw(&log, kRegistryLine)) {
        fprintf(stderr,
                "FAIL: the line service was not found, without "
                "why:\n%s\n",
                log.text);
        gFailures++;
      }
    }
  }
  while (count > 0) close(taken[--count]);
  if (!registryReached) fail("no run ran out of descriptors in the registry");
  log.used = 0;
  log.text[0] = '\0';
  status = job(device, image, &log);
  expectInt("a job with the descriptors back", status, kStatusSuccess);
  if (status != kStatusSuccess) fprintf(stderr, "its log:\n%s\n", log.text);
  return gFailures != 0;
}

/* ---- jobs ------------------------------------------------------------- */

static int openDescriptors(void) {
  int fd, open = 0;
  for (fd = 0; fd < 1024; ++fd) open += isOpen(fd);
  return open;
}

static int runJobs(const char *device, const char *image, int count) {
  static Log log;
  char what[64];
  const int before = openDescriptors();
  int i;
  for (i = 0; i < count; ++i) {
    log.used = 0;
    log.text[0] = '\0';
    snprintf(what, sizeof what, "job %d", i + 1);
    expectInt(what, Vandrel(NULL, onLog, image, device, &log), kStatusSuccess);
    snprintf(what, sizeof what, "open descriptors after job %d", i + 1);
    expectInt(what, openDescriptors(), before);
    if (gFailures != 0) break;
  }
  return gFailures != 0;
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  /* Standard output may be anything in these modes; the record goes to
   * stderr, unbuffered. */
  setvbuf(stderr, NULL, _IONBF, 0);
  if (argc == 4 && strcmp(mode, "stale") == 0)
    return runStale(argv[2], argv[3]);
  if (argc == 4 && strcmp(mode, "stdin-closed") == 0) {
    return runStdinClosed(argv[2], argv[3]);
  }
  if (argc == 5 && strcmp(mode, "threads") == 0) {
    return runThreads(argv[2], argv[3], argv[4]);
  }
  if (argc == 4 && strcmp(mode, "callback") == 0) {
    return runCallback(argv[2], argv[3]);
  }
  if (argc == 4 && strcmp(mode, "alarm") == 0) {
    return runAlarm(argv[2], argv[3], 0);
  }
  if (argc == 4 && strcmp(mode, "alarm-restart") == 0) {
    return runAlarm(argv[2], argv[3], 1);
  }
  if (argc == 4 && strcmp(mode, "full-stdout") == 0) {
    return runFullStdout(argv[2], argv[3]);
  }
  if (argc == 3 && strcmp(mode, "arguments") == 0) return runArguments(argv[2]);
  if (argc == 4 && strcmp(mode, "foreign") == 0) {
    return runForeign(argv[2], argv[3]);
  }
  if (argc == 4 && strcmp(mode, "helper") == 0) {
    return runHelper(argv[2], argv[3]);
  }
  if (argc == 4 && strcmp(mode, "readback") == 0) {
    return runReadback(argv[2], argv[3]);
  }
  if (argc == 4 && strcmp(mode, "wrong-password") == 0) {
    return runWrongPassword(argv[2], argv[3]);
  }
  if (argc == 4 && strcmp(mode, "emfile") == 0) {
    return runEmfile(argv[2], argv[3]);
  }
  if (argc == 4 && strncmp(mode, "jobs", 4) == 0) {
    const int count = mode[4] == ':' ? atoi(mode + 5) : 20;
    return runJobs(argv[2], argv[3], count > 0 ? count : 20);
  }
  fprintf(stderr, "usage: %s MODE DEVICE [OTHER] [IMAGE]\n", argv[0]);
  return 2;
}
