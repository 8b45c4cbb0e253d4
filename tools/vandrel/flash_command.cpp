// SPDX-License-Identifier: MIT
#include "flash_command.h"

#include <Vandrel.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_stream.h"
#include "core/board_registry.h"
#include "core/image_format.h"
#include "core/job_tracker.h"
#include "core/json_events.h"
#include "core/loader_key.h"
#include "core/log_lines.h"
#include "core/outcome.h"
#include "core/part_check.h"
#include "core/progress_view.h"
#include "core/read_back.h"
#include "core/statuses.h"
#include "image_reader.h"
#include "interrupt.h"
#include "library_events.h"
#include "readback_session.h"
#include "registry_choice.h"
#include "several_boards.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// The library's documented default device, used only to save its settings
// before the call; the library itself is given no path then.
constexpr const char *kLibraryDefaultDevice = config::kDefaultDevice;

// True when the image read sets the key that disables the loader. An image
// that cannot be read is refused elsewhere.
bool imageDisablesLoader(const LoadedImage &loaded) {
  return loaded.status == kStatusSuccess && disablesLoader(loaded.image);
}

// True when the platform's image at `path` sets that key. Only a regular
// file is read: a FIFO without a writer would block the open.
bool imageDisablesLoader(const std::string &path) {
  if (ensureValidOpenableFile(path.c_str()) == 0) return false;
  return imageDisablesLoader(loadImage(path, ImageFormat::kTiTxt));
}

// The first address of information segment A (0x10C0-0x10FF) that the
// image writes, if any.
std::optional<uint32_t> segmentAWritten(const LoadedImage &loaded) {
  if (loaded.status != kStatusSuccess) return std::nullopt;
  for (uint32_t a = 0x10C0; a < 0x1100; ++a) {
    if (loaded.image.known.test(a)) return a;
  }
  return std::nullopt;
}

// The job's own options for the library: the password the user knows, and
// the user's word on segment A. False, with the reason said, when the
// --password image cannot serve; nothing has touched the port then.
std::optional<std::array<uint8_t, 32>> gUserPassword;

bool setJobOptions(const Options &options, const std::string &programName) {
  static std::array<uint8_t, 32> password{};
  VandrelJobOptions job{};
  if (options.blankChip && options.passwordPath) {
    std::fprintf(stderr,
                 "%s: --blank-chip and --password name two passwords; give "
                 "the one the MCU holds\n",
                 programName.c_str());
    return false;
  }
  // The record is the password of the board the adapter last flashed: a
  // new board put on the same adapter holds a blank chip's.
  if (options.blankChip) {
    password.fill(0xFF);
    job.password = password.data();
    gUserPassword = password;
  }
  if (options.passwordPath) {
    const LoadedImage loaded = loadImage(*options.passwordPath, std::nullopt);
    if (loaded.status != kStatusSuccess) {
      std::fprintf(stderr, "%s: --password: %s; nothing was sent\n",
                   programName.c_str(), loaded.error.c_str());
      return false;
    }
    if (const std::string missing = loaded.image.missingVectorBytes();
        !missing.empty()) {
      std::fprintf(stderr,
                   "%s: --password: %s gives no byte at %s of the vector "
                   "table 0xFFE0-0xFFFF, which is the loader's password; "
                   "nothing was sent\n",
                   programName.c_str(), options.passwordPath->c_str(),
                   missing.c_str());
      return false;
    }
    password = loaded.image.vectorTable();
    job.password = password.data();
    gUserPassword = password;
  }
  job.keptCopyBelongs = options.calibrationBelongs ? 1 : 0;
  job.imageMayWriteSegmentA = options.writeSegmentA ? 1 : 0;
  VandrelSetJobOptions(&job);
  return true;
}

// Refuses, before anything of a port is touched, an --image that writes
// segment A unless --write-segment-a says the user means it. Returns the
// exit code of a refusal.
std::optional<int> refuseSegmentAImage(const LoadedImage *image,
                                       const Options &options,
                                       const std::string &programName) {
  if (image == nullptr || options.writeSegmentA) return std::nullopt;
  const std::optional<uint32_t> first = segmentAWritten(*image);
  if (!first) return std::nullopt;
  std::fprintf(stderr,
               "%s: %s writes information segment A (0x10C0-0x10FF, "
               "first at 0x%04X), where the MCU keeps its factory "
               "calibration; nothing was sent. Flash it with "
               "--write-segment-a if it is meant to replace this chip's "
               "calibration\n",
               programName.c_str(), options.imagePath->c_str(), *first);
  return kExitUsage;
}

struct App {
  Options options;
  JobTracker job;
  ProgressView *view = nullptr;
  FILE *jsonOut = nullptr;  // with --json: the original stdout
  std::string lastProgressEvent;
  Clock::time_point start;
  LineAssembler display;
  LineAssembler logLines;
  FILE *logFile = nullptr;
  int logError = 0;  // errno of the first failed write of the log file
  // The board as --lines describes it; removed on every way out, a stop
  // signal's included.
  PrivateRegistry privateRegistry;
  bool stopping = false;
  // The comparison before the job: the loader refused the password.
  bool passwordRefused = false;
  // The job reads back what it wrote (Vandrel_verified), and what it found.
  bool verifyInJob = false;
  VandrelVerifyResult verifyResult{};
  int shownTenth = -1;
  // The job is over and the read-back runs: the library's lines from it
  // are the session's, not the job's.
  bool verifying = false;
  // The image the library registered has been looked at for the key.
  bool keyChecked = false;
  // --image as read, once: the key check, --if-changed and the flash all
  // take these bytes. Unset without --image. In a flash of several boards
  // it points at the image the parent process read once for all boards.
  const LoadedImage *given = nullptr;
  // The image came from the parent process, which showed its notes.
  bool preloaded = false;
  // --if-changed found other bytes, or the loader refused the image's
  // vector table, before the flash: said in the flash's final line.
  std::string ifChangedNote;

  void writeLog(const std::vector<std::string> &lines) {
    if (logFile == nullptr) return;
    for (const std::string &line : lines) {
      std::fputs(printable(line).c_str(), logFile);
      std::fputc('\n', logFile);
    }
    if (std::fflush(logFile) != 0 && logError == 0) logError = errno;
  }

  void show(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) view->printLine(line);
  }

  // The library's log lines are its own words ("Mass Erasing...", checks
  // that name its functions): shown with --verbose, kept in --log, and
  // otherwise told by the bar's phase and the final line.
  bool visible(const std::string & /*message*/) const {
    return options.verbosity == Verbosity::kVerbose;
  }

  // An error message goes to the error stream as lines of its own; a line
  // that the output stream had begun is ended first.
  void showError(const std::string &message) {
    show(display.flush());
    LineAssembler lines;
    for (const std::string &line : lines.append(message)) {
      view->printError(line);
    }
    for (const std::string &line : lines.flush()) view->printError(line);
  }

  void onMessage(const std::string &message) {
    if (verifying) {
      writeLog(logLines.append(message));
      if (options.verbosity != Verbosity::kVerbose) return;
      if (isErrorMessage(message)) {
        showError(message);
      } else {
        show(display.append(message));
      }
      return;
    }
    writeLog(logLines.append(message));
    if (visible(message)) {
      if (isErrorMessage(message)) {
        showError(message);
      } else {
        show(display.append(message));
      }
    }
    maybeStop();
  }

  void onEvent(const VandrelEvent &event) {
    // The comparison before the job runs a session of its own.
    if (verifying) {
      if (event.kind == kVandrelEventCheckFailed &&
          event.reason == kVandrelCheckPasswordRefused) {
        passwordRefused = true;
      }
      return;
    }
    job.onEvent(event, Clock::now());
    if (event.kind == kVandrelEventImageChosen) refuseDisablingPlatformImage();
    showVerifyProgress(event);
    update();
    maybeStop();
  }

  // "Verifying by read-back..." and a line per tenth of the bytes read.
  // Only with --verbose: otherwise the bar goes on through the read-back.
  void showVerifyProgress(const VandrelEvent &event) {
    if (options.verbosity != Verbosity::kVerbose) return;
    if (event.kind == kVandrelEventVerifyBegun) {
      show(display.flush());
      view->printLine("Verifying by read-back...");
      shownTenth = -1;
    } else if (event.kind == kVandrelEventBytesRead && job.verifyBegun() &&
               event.total != 0) {
      const int tenth =
          static_cast<int>(uint64_t{event.done} * 10 / event.total);
      if (tenth == shownTenth) return;
      shownTenth = tenth;
      char line[64];
      std::snprintf(line, sizeof line, "verify %3d%%  %.1f/%.1f KiB",
                    tenth * 10, event.done / 1024.0, event.total / 1024.0);
      view->printLine(line);
    }
  }

  void onProgress(int percent) {
    job.onProgress(percent, Clock::now());
    update();
    maybeStop();
  }

  // The status line, or with --json a progress event when the step or the
  // percent changed.
  void update() {
    if (jsonOut == nullptr) {
      view->update(job);
      return;
    }
    if (job.percent() == 0) return;
    std::string event = progressEvent(job, verifyInJob);
    if (event == lastProgressEvent) return;
    std::fputs((event + "\n").c_str(), jsonOut);
    std::fflush(jsonOut);
    lastProgressEvent = std::move(event);
  }

  void endLines() {
    writeLog(logLines.flush());
    show(display.flush());
  }

  // The library's own close of its port; see interrupt.h. A close whose
  // drain fails (a line that no longer takes bytes) is tried once more with
  // the output discarded; after that the descriptor is closed as it is.
  static void closeLibraryPort() {
    const int fd = gSerialPortFileDescriptor;
    if (CloseSerialPort(fd) == 0) return;
    tcflush(fd, TCOFLUSH);
    if (CloseSerialPort(fd) == 0) return;
    close(fd);
  }

  // Ends the process after a stop signal; see interrupt.h for the design.
  [[noreturn]] void stop(int signal) {
    stopping = true;
    const bool portWasOpen = job.portOpen() && gSerialPortFileDescriptor > 0;
    // The entry sequence has run and the exit sequence has not: reset the
    // MCU out of the loader, so that the application runs where the flash
    // still holds one, as after a job that ends.
    const int step = job.state();
    const bool inLoader = step >= kStateMassErase && step <= kStateLeaveBsl;
    const bool loaderLeft =
        portWasOpen && inLoader && LeaveBslMode(gSerialPortFileDescriptor) == 0;
    view->clearStatus();
    endLines();
    if (portWasOpen) closeLibraryPort();
    endLines();
    privateRegistry.remove();
    finishInterrupted(signal, portWasOpen, loaderLeft);
    std::exit(128 + signal);
  }

  // The platform's image is known only once the library has registered it,
  // which it does before it opens the port: the refusal comes then, with
  // nothing of the port touched by the library yet.
  void refuseDisablingPlatformImage() {
    if (keyChecked || options.imagePath || options.allowBslDisable ||
        applicationFilename[0] == '\0' || job.portOpen()) {
      return;
    }
    keyChecked = true;  // the reader below may log through this callback
    const std::string image = applicationFilename;
    if (imageDisablesLoader(image)) refuseDisablingImage(image);
  }

  // Ends the run without a flash: `image` would disable the loader.
  [[noreturn]] void refuseDisablingImage(const std::string &image) {
    stopping = true;
    view->clearStatus();
    endLines();
    privateRegistry.remove();
    RunResult result;
    result.step = kStateOpenPort;
    result.image = image;
    result.exitCode = kExitUsage;
    result.message = disablingImageLine("vandrel", image);
    finish(result);
    std::exit(kExitUsage);
  }

  void maybeStop() {
    if (stopping) return;
    // Inside the open of the port the descriptor is not known yet: the stop
    // waits for the open's outcome.
    if (job.state() == kStateOpenPort && !job.portOpen()) return;
    if (const int signal = pendingStopSignal(); signal != 0) stop(signal);
  }

  void finishInterrupted(int signal, bool portWasOpen,
                         bool loaderLeft = false) {
    RunResult result;
    result.signal = signal;
    result.step = job.state();
    result.exitCode = 128 + signal;
    result.message = interruptedLine(signal, job, portWasOpen, loaderLeft);
    // --if-changed's comparison had its password refused: the loader has
    // erased the flash already, whatever the job got to before the stop.
    if (passwordRefused && !job.eraseSent()) {
      result.message.resize(result.message.rfind("; "));
      result.message +=
          "; before the stop the loader refused the image's vector table as "
          "password, and " +
          std::string(kWrongPasswordWarning) +
          ": the MCU's flash is erased and holds no application until it "
          "is flashed again";
    }
    finish(result);
  }

  // Shows the final line, and writes it to the log. A log that could not
  // be written whole makes a success exit 1, and the line says so.
  void finish(RunResult &result) {
    if (!ifChangedNote.empty() && result.exitCode == kExitSuccess) {
      result.message += ifChangedNote;
    }
    if (logFile != nullptr) {
      std::fputs((printable(result.message) + "\n").c_str(), logFile);
      if (std::fclose(logFile) != 0 && logError == 0) logError = errno;
      logFile = nullptr;
      if (logError != 0) {
        result.message += "; the log file " + printable(*options.logPath) +
                          " could not be written: " + std::strerror(logError);
        if (result.exitCode == kExitSuccess) result.exitCode = kExitToolError;
      }
    }
    const std::string &line = result.message;
    view->finish(line, result.exitCode != kExitSuccess);
    if (jsonOut != nullptr) {
      result.seconds =
          std::chrono::duration<double>(Clock::now() - start).count();
      if (result.device.empty()) result.device = job.device();
      if (result.image.empty()) result.image = job.image();
      std::fputs((resultEvent(result, job) + "\n").c_str(), jsonOut);
      std::fflush(jsonOut);
    }
  }
};

extern "C" void logCallback(const char *format, va_list args, void *context) {
  static_cast<App *>(context)->onMessage(formatMessage(format, args));
}

extern "C" void progressCallback(int percent, void *context) {
  static_cast<App *>(context)->onProgress(percent);
}

extern "C" void eventCallback(const VandrelEvent *event, void *context) {
  static_cast<App *>(context)->onEvent(*event);
}

// The final line of a flash that the job itself read back (or, for an image
// that sets the loader's key, could not), with the run's JSON result.
int finishFlashed(App &app, int status) {
  const std::string device = gSerialPortPath;
  CallFacts facts;
  facts.imageGiven = app.options.imagePath.has_value();
  facts.device = device;
  const std::string flashedLine = finalLine(kStatusSuccess, app.job, facts);
  // The flash itself succeeded: every line from here says how the
  // read-back went; "verified" is null unless it compared the bytes.
  const auto finish = [&app](std::optional<int> result, int exitCode,
                             std::string line,
                             std::optional<bool> verified = std::nullopt) {
    RunResult run;
    run.status = result;
    run.signal = result ? 0 : pendingStopSignal();
    run.step = kStateDone;
    run.device = gSerialPortPath;
    run.verified = verified;
    run.exitCode = exitCode;
    run.message = std::move(line);
    app.finish(run);
    // A failed write of the log file changes the exit code.
    return run.exitCode;
  };
  if (!app.verifyInJob) {
    // Only with --allow-bsl-disable: the job's own reset out of the loader
    // has made the key count, and no loader starts to read back.
    return finish(kStatusSuccess, kExitSuccess,
                  flashedLine +
                      "; not verified: the image set the loader's key at "
                      "0xFFDE to 0xAA55, so the loader no longer starts");
  }
  if (status == kStatusMismatch) {
    Comparison comparison;
    comparison.differing = app.verifyResult.differing;
    for (uint32_t i = 0; i < app.verifyResult.kept; ++i) {
      const VandrelDifference &d = app.verifyResult.first[i];
      comparison.first.push_back({d.address, d.expected, d.found});
    }
    return finish(kStatusSuccess, kExitVerifyMismatch, mismatchLine(comparison),
                  false);
  }
  if (status != kStatusSuccess) {
    return finish(
        status, exitCodeForStatus(status),
        readBackFailedLine(statusName(status), status, SessionStep::kRead));
  }
  return finish(kStatusSuccess, kExitSuccess,
                verifiedLine(flashedLine, app.job.verifySeconds(Clock::now())),
                true);
}

// What is wrong with --log: a file that the job reads (the image, or the
// device itself) must not be truncated to hold the log. Empty when nothing
// is. Links and hard links are seen through: the files are compared by
// inode.
std::string logProblem(const Options &options) {
  if (!options.logPath) return {};
  struct stat log {};
  if (stat(options.logPath->c_str(), &log) != 0) return {};
  const auto same = [&log](const std::string &path) {
    struct stat other {};
    return stat(path.c_str(), &other) == 0 && other.st_dev == log.st_dev &&
           other.st_ino == log.st_ino;
  };
  if (options.imagePath && same(*options.imagePath)) {
    return "--log " + *options.logPath + " names the image file " +
           *options.imagePath + ": writing the log would destroy it";
  }
  if (same(options.devicePath.value_or(kLibraryDefaultDevice))) {
    return "--log " + *options.logPath +
           " names the serial device: the log goes to a file of its own";
  }
  return {};
}

// The image a flash writes: --image, or the one the library picks for this
// host; empty when the library would flash nothing.
std::string imageToFlash(const Options &options) {
  if (options.imagePath) return *options.imagePath;
  const char *path = VandrelHostImage();
  return path != nullptr ? path : "";
}

// --if-changed: reads the image's bytes back before the job. True when the
// MCU already holds every one of them, and the run has ended with its final
// line; false when the flash is to go on (the reason is kept for its final
// line).
bool alreadyFlashed(App &app, const std::string &device) {
  const std::string image = imageToFlash(app.options);
  if (image.empty()) return false;  // the job itself says why it stops
  // The platform's image, read only now.
  std::optional<LoadedImage> platformImage;
  if (!app.given) platformImage = loadImage(image, ImageFormat::kTiTxt);
  const LoadedImage &loaded = app.given ? *app.given : *platformImage;
  // A refused image is the job's to refuse, with its own final line.
  if (loaded.status != kStatusSuccess) return false;
  const MemoryImage &expected = loaded.image;
  // The platform's image, named only now: refused before its vector table
  // goes out as a password.
  if (!app.options.allowBslDisable && disablesLoader(expected)) {
    app.refuseDisablingImage(image);
  }
  const bool quiet = app.options.verbosity == Verbosity::kQuiet;
  // The image's vector table goes out as the password only when it is the
  // one the MCU is known to hold (the user's --password, else the board's
  // record, else a blank chip's): a wrong one erases the flash and the
  // factory calibration with it.
  // An image without the whole vector table cannot be the password at all.
  if (const std::string missing = expected.missingVectorBytes();
      !missing.empty()) {
    app.ifChangedNote =
        "; --if-changed could not compare the MCU first (the "
        "image gives no byte at " +
        missing +
        " of the vector table, which is the loader's "
        "password), so it was flashed whatever it held";
    if (!quiet) {
      app.view->printLine("vandrel: the MCU does not hold the image: flashing");
    }
    return false;
  }
  std::array<uint8_t, 32> known{};
  known.fill(0xFF);
  if (gUserPassword) {
    known = *gUserPassword;
  } else {
    VandrelRecordedPassword(device.c_str(), known.data());
  }
  if (known != expected.vectorTable()) {
    app.ifChangedNote =
        "; the MCU was not compared first: its known password (" +
        std::string(gUserPassword ? "--password" : "the board's record") +
        ") is not the image's vector table, and a wrong one would erase its "
        "calibration";
    if (!quiet) {
      app.view->printLine(
          "vandrel: the MCU's known password is not " + image +
          "'s vector table, so it holds another image: flashing");
    }
    return false;
  }
  if (!quiet) {
    app.view->printLine("Reading the MCU to compare with " + image +
                        ", its vector table as the password (" +
                        std::string(kWrongPasswordWarning) + ")...");
  }
  app.verifying = true;
  app.passwordRefused = false;
  const Clock::time_point start = Clock::now();
  VandrelVerifyResult compared{};
  const int status =
      VandrelVerifyBytes(device.c_str(), loaded.library.get(), &compared);
  app.verifying = false;
  app.endLines();
  if (pendingStopSignal() != 0) return false;  // the job's start stops it
  if (status == kStatusSuccess || status == kStatusMismatch) {
    if (status == kStatusSuccess) {
      char line[512];
      std::snprintf(
          line, sizeof line,
          "vandrel: the MCU already holds %s (%zu bytes) on %s: "
          "nothing was erased or written (compared in %.1f s)",
          image.c_str(), expected.known.count(), device.c_str(),
          std::chrono::duration<double>(Clock::now() - start).count());
      RunResult run;
      run.status = kStatusSuccess;
      run.step = -1;
      run.device = device;
      run.image = image;
      run.verified = true;
      run.unchanged = true;
      run.exitCode = kExitSuccess;
      run.message = line;
      app.finish(run);
      return true;
    }
    Comparison comparison;
    comparison.differing = compared.differing;
    const VandrelDifference &first = compared.first[0];
    comparison.first.push_back({first.address, first.expected, first.found});
    app.ifChangedNote = "; it held other bytes before (first at " +
                        describeDifferences(comparison).front() + ")";
  } else if (app.passwordRefused) {
    // The old firmware's vector table is another: a loader that erases on
    // a wrong password has erased the flash by now, so the flash that
    // follows at once is what puts firmware back.
    app.ifChangedNote =
        "; the loader refused the image's vector table as password, so the "
        "MCU held another image, and " +
        std::string(kWrongPasswordWarning) +
        ": the flash was erased and rewritten";
  } else {
    // Not the read-back's own final line: the flash that follows is
    // verified on its own, and its line says so.
    const std::string missing = expected.missingVectorBytes();
    const std::string why =
        !missing.empty()
            ? "the image gives no byte at " + missing +
                  " of the vector table, which is the loader's password"
            : std::string(statusName(status)) + " (" + std::to_string(status) +
                  ") while reading it";
    app.ifChangedNote = "; --if-changed could not compare the MCU first (" +
                        why + "), so it was flashed whatever it held";
  }
  if (!quiet) {
    app.view->printLine("vandrel: the MCU does not hold the image: flashing");
  }
  return false;
}

// Why the --image file cannot be flashed at all, before any reader
// explains a line of it: raw bytes (a .bin, or a file that reads as one)
// carry no address. Empty when it may be an image: a format claimed it, or
// it reads as TI-TXT text.
std::string rawBytesProblem(const std::string &path,
                            std::optional<ImageFormat> forced,
                            const LoadedImage &loaded) {
  if (forced || loaded.status == kStatusSuccess ||
      loaded.format != ImageFormat::kTiTxt) {
    return {};
  }
  const UniqueStream file = UniqueStream::openFileWithoutWaiting(path.c_str());
  if (!file) return {};
  char head[512];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  const std::string_view content(head, got);
  if (!looksLikeRawBytes(content) && !nameEndsWith(path, ".bin")) return {};
  return "the image " + path +
         " holds raw bytes, which say nowhere at which address they go; "
         "give an image with addresses (TI-TXT, Intel HEX, S-record or "
         "ELF), for example srec_cat " +
         path + " -binary -offset 0xC000 -o fw.hex -intel";
}

// Refuses an --image that the library did not read, before it is called:
// a file that cannot be flashed whole is refused here, with what is wrong
// and where, so the port is never opened. A TI-TXT file goes to the job as
// its path then, so that the job refuses it with its own lines. Returns the
// exit code of a refusal, or nothing to go on.
std::optional<int> refuseUnreadImage(App &app) {
  const LoadedImage &loaded = *app.given;
  const std::string &path = *app.options.imagePath;
  const auto refuse = [&app, &path](int status, const std::string &why) {
    RunResult result;
    result.status = status;
    result.image = path;
    result.exitCode = exitCodeForStatus(status);
    result.message = "vandrel: failed with " + std::string(statusName(status)) +
                     " (" + std::to_string(status) + "): " + why + "; " +
                     flashState(status, -1);
    app.finish(result);
    return result.exitCode;
  };
  if (!app.preloaded) {
    if (const std::string why =
            rawBytesProblem(path, app.options.format, loaded);
        !why.empty()) {
      return refuse(kStatusUnexpected, why);
    }
    // A preloaded image's notes were shown once, by the parent process.
    for (const std::string &note : loaded.notes) {
      app.view->printError("vandrel: note: " + note);
    }
  }
  // The loader writes wherever it is told, registers and RAM included: an
  // image that does not lie in the part's flash is refused before any line
  // moves. A TI-TXT file that does not read is left to the library, whose
  // reader names the line.
  if (loaded.status == kStatusSuccess) {
    std::string named;
    const vandrel::parts::Part *part = boardPart(app.options.board.part, named);
    if (part == nullptr) {
      return refuse(kStatusUnexpected,
                    "the registry names the part \"" + named +
                        "\", which vandrel does not know; name one of " +
                        vandrel::parts::partNames() + " with --part");
    }
    if (const std::string outside = outsideFlash(loaded.image, *part);
        !outside.empty()) {
      return refuse(kStatusUnexpected, "the image " + path +
                                           " does not lie in the flash of an " +
                                           part->name + ": " + outside);
    }
    if (const std::optional<int> code =
            refuseSegmentAImage(&loaded, app.options, "vandrel")) {
      return *code;
    }
    return std::nullopt;
  }
  if (loaded.format == ImageFormat::kTiTxt) return std::nullopt;
  return refuse(loaded.status, "the image " + loaded.error);
}

}  // namespace

namespace {

// One board's flash, in this process. `image` is --image as read once
// (null without --image), by this process or, `fromParent`, by the process
// of a flash of several boards.
int runOneBoard(const Options &options, const std::string &programName,
                const LoadedImage *image, bool fromParent) {
  // The copy of the original stdout that vandrel writes to when the
  // library's own stdout goes elsewhere (below). Made before the App, so
  // that it is closed after it at exit: no descriptor or buffer outlives
  // the process's last line.
  static struct StdoutCopy {
    FILE *stream = nullptr;
    ~StdoutCopy() {
      if (stream != nullptr) std::fclose(stream);
    }
  } stdoutCopy;
  static App app;  // reachable from the callbacks until exit
  app.given = image;
  app.preloaded = fromParent;
  app.options = options;
  if (const std::string problem = logProblem(app.options); !problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), problem.c_str());
    return kExitUsage;
  }

  // The library prints its banner and probe lines on stdout itself: its
  // internal words, shown only with --verbose (with --json on stderr, so
  // that stdout carries JSON lines only), else sent to /dev/null. vandrel
  // then writes to a copy of the original stdout.
  FILE *out = stdout;
  const bool verbose = app.options.verbosity == Verbosity::kVerbose;
  if (app.options.json || !verbose) {
    std::fflush(stdout);
    const int copy = dup(STDOUT_FILENO);
    const int sink = app.options.json && verbose
                         ? dup(STDERR_FILENO)
                         : open("/dev/null", O_WRONLY | O_CLOEXEC);
    FILE *stream = nullptr;
    if (copy >= 0 && sink >= 0 && dup2(sink, STDOUT_FILENO) >= 0) {
      fcntl(copy, F_SETFD, FD_CLOEXEC);
      stream = fdopen(copy, "w");
    }
    if (stream == nullptr && copy >= 0) close(copy);
    if (sink >= 0) close(sink);
    if (stream != nullptr) {
      out = stream;
      stdoutCopy.stream = stream;
    }
  }

  // The stop signals first: a Ctrl-C from here on ends through stop() or
  // the check after the call, both of which remove the private registry.
  installStopSignals();
  if (const int code =
          chooseRegistry(app.options, app.privateRegistry, programName);
      code != kExitSuccess) {
    return code;
  }
  // Opened once every check of the command line has passed, so that a
  // usage error leaves an existing log as it was.
  if (app.options.logPath) {
    app.logFile = std::fopen(app.options.logPath->c_str(), "w");
    if (app.logFile == nullptr) {
      std::fprintf(stderr, "%s: cannot write the log file %s: %s\n",
                   programName.c_str(), app.options.logPath->c_str(),
                   std::strerror(errno));
      app.privateRegistry.remove();
      return kExitToolError;
    }
  }

  const Clock::time_point start = Clock::now();
  app.start = start;
  std::optional<ProgressView> view;
  if (app.options.json) {
    app.jsonOut = out;
    // Log lines for a human, on stderr; no status line.
    view.emplace(stderr, stderr, false, app.options.verbosity, start);
  } else {
    view.emplace(out, stderr, isatty(fileno(out)) == 1, app.options.verbosity,
                 start);
  }
  app.view = &*view;
  if (app.given) {
    if (const std::optional<int> code = refuseUnreadImage(app)) {
      app.privateRegistry.remove();
      return *code;
    }
  }
  // The bytes read, or a path for the job to refuse, or none: the platform's.
  const VandrelImage *const imageBytes =
      app.given ? app.given->library.get() : nullptr;
  const char *const imageForLibrary =
      app.options.imagePath ? app.options.imagePath->c_str() : nullptr;
  // vandrel does not open the port before the library: every open raises
  // DTR and RTS, and a refusal before the library's open (a platform image
  // that would disable the loader) must leave the lines where they are.

  // Opened before the comparison's own open, so its exclusive mode does not
  // keep it out; held until the job has ended, so that nothing resets the
  // line between the two.
  std::optional<LineHold> compareHold;
  if (app.options.ifChanged) {
    compareHold.emplace(app.options.devicePath.value_or(kLibraryDefaultDevice));
  }
  // The job reads back what it wrote, before it leaves the loader; an image
  // that sets the loader's key is flashed as it is.
  app.verifyInJob =
      app.options.verify && !(app.given && imageDisablesLoader(*app.given));
  view->countVerify(app.verifyInJob);
  listenToLibraryEvents(eventCallback, &app);
  if (app.options.ifChanged &&
      alreadyFlashed(app,
                     app.options.devicePath.value_or(kLibraryDefaultDevice))) {
    app.privateRegistry.remove();
    return kExitSuccess;
  }
  const char *const deviceForLibrary =
      app.options.devicePath ? app.options.devicePath->c_str() : nullptr;
  VandrelVerifyResult *const verify =
      app.verifyInJob ? &app.verifyResult : nullptr;
  int status = kStatusSuccess;
  if (imageBytes != nullptr) {
    status = VandrelFlashImage(progressCallback, logCallback, imageBytes,
                               deviceForLibrary, &app, verify);
  } else if (verify != nullptr) {
    status = Vandrel_verified(progressCallback, logCallback, imageForLibrary,
                              deviceForLibrary, &app, verify);
  } else {
    status = Vandrel(progressCallback, logCallback, imageForLibrary,
                     deviceForLibrary, &app);
  }
  std::fflush(stdout);
  app.endLines();
  view->clearStatus();

  if (const int signal = pendingStopSignal();
      signal != 0 && !(status == kStatusSuccess && app.job.completed())) {
    app.stopping = true;
    app.privateRegistry.remove();
    app.finishInterrupted(signal, false);
    return 128 + signal;
  }

  const bool flashed = status == kStatusSuccess && app.job.completed() &&
                       !app.job.noMcu() && !app.job.skipSwitch();
  app.privateRegistry.remove();
  // What the job's read-back found, or that the image could not be.
  if ((flashed || app.job.verifyStatus().value_or(kStatusSuccess) != 0) &&
      app.options.verify) {
    return finishFlashed(app, status);
  }

  CallFacts facts;
  facts.imageGiven = app.options.imagePath.has_value();
  facts.device = gSerialPortPath;
  facts.registry = registryInForce();
  facts.deviceGiven = app.options.devicePath.has_value();
  facts.imagePath = app.options.imagePath.value_or("");
  facts.devicePath = app.options.devicePath.value_or("");
  facts.lines = app.options.board.lines.kind;
  facts.chip = app.options.board.lines.chip.value_or("");
  RunResult result;
  result.status = status;
  result.step = status == kStatusSuccess
                    ? (app.job.completed() ? kStateDone : -1)
                    : app.job.failedStep();
  result.device = facts.device;
  result.exitCode = deviceWithoutMcu(status, app.job, facts)
                        ? kExitNoMcu
                        : exitCodeForStatus(status);
  result.message = finalLine(status, app.job, facts);
  app.finish(result);
  return result.exitCode;
}

// A flash of several boards reads the image here, once: every board gets
// these bytes, whatever happens to the file while the boards are flashed.
// An image that cannot be read is refused before any board starts.
int runBoards(const Options &options, const std::string &programName) {
  std::optional<LoadedImage> image;
  if (options.imagePath) {
    image = loadImage(*options.imagePath, options.format);
    if (const std::string why =
            rawBytesProblem(*options.imagePath, options.format, *image);
        !why.empty()) {
      std::fprintf(stderr,
                   "%s: failed with %s (%d): %s; no board was flashed\n",
                   programName.c_str(),
                   std::string(statusName(kStatusUnexpected)).c_str(),
                   kStatusUnexpected, why.c_str());
      return exitCodeForStatus(kStatusUnexpected);
    }
    for (const std::string &note : image->notes) {
      std::fprintf(stderr, "%s: note: %s\n", programName.c_str(), note.c_str());
    }
    std::string why;
    if (image->status != kStatusSuccess) {
      why = "the image " + image->error;
    } else if (image->image.known.none()) {
      image->status = kStatusNoImage;
      why = "the image " + *options.imagePath + " holds no byte to write";
    }
    if (why.empty() && !options.allowBslDisable &&
        disablesLoader(image->image)) {
      std::fprintf(stderr, "%s\n",
                   disablingImageLine(programName, *options.imagePath).c_str());
      return kExitUsage;
    }
    if (!why.empty()) {
      std::fprintf(
          stderr, "%s: failed with %s (%d): %s; no board was flashed\n",
          programName.c_str(), std::string(statusName(image->status)).c_str(),
          image->status, why.c_str());
      return exitCodeForStatus(image->status);
    }
  }
  const LoadedImage *bytes = image ? &*image : nullptr;
  // Set once here: each board's process inherits them.
  if (!setJobOptions(options, programName)) return kExitUsage;
  return runSeveralBoards(options, programName,
                          [&programName, bytes](const Options &board) {
                            return runOneBoard(board, programName, bytes, true);
                          });
}

}  // namespace

int runFlash(const Options &options, const std::string &programName) {
  if (namesSeveralBoards(options)) return runBoards(options, programName);
  // Before anything of a port is touched. Without --image the library
  // names the image, and the check waits for it
  // (App::refuseDisablingPlatformImage, alreadyFlashed).
  // The one read of --image, kept until exit: the callbacks reach it.
  static std::optional<LoadedImage> image;
  if (options.imagePath) image = loadImage(*options.imagePath, options.format);
  if (image && !options.allowBslDisable && imageDisablesLoader(*image)) {
    std::fprintf(stderr, "%s\n",
                 disablingImageLine(programName, *options.imagePath).c_str());
    return kExitUsage;
  }
  if (!setJobOptions(options, programName)) return kExitUsage;
  return runOneBoard(options, programName, image ? &*image : nullptr, false);
}

}  // namespace vandrel::cli
