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
 *
 * Each mode writes "status N" per job and "FAIL: why" for each expectation
 * that does not hold to standard error, and exits with 0 only when all held.
 * The test that runs it compares the simulator's flash with the image. */
#define _POSIX_C_SOURCE 200809L

#include <Vandrel.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
  expectInt("transferMSP430TXTFile(NULL)",
            transferMSP430TXTFile(-1, NULL, 0, 0, 0xFFFF, 8, 82),
            kStatusFileError);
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
  expectInt("CloseSerialPort", CloseSerialPort(fd), 0);
  if (now() - start > 1.0) fail("the refusals took more than a second");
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
  fprintf(stderr, "usage: %s MODE DEVICE [OTHER] [IMAGE]\n", argv[0]);
  return 2;
}
