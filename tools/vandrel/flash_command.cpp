#include "flash_command.h"

#include <Vandrel.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/job_tracker.h"
#include "core/log_lines.h"
#include "core/outcome.h"
#include "core/progress_view.h"
#include "core/statuses.h"
#include "interrupt.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// The library's documented default device, used only to save its settings
// before the call; the library itself is given no path then.
constexpr const char *kLibraryDefaultDevice = config::kDefaultDevice;

struct App {
  Options options;
  JobTracker job;
  ProgressView *view = nullptr;
  LineAssembler display;
  LineAssembler logLines;
  FILE *logFile = nullptr;
  DeviceSettings deviceSettings;
  bool stopping = false;

  void writeLog(const std::vector<std::string> &lines) {
    if (logFile == nullptr) return;
    for (const std::string &line : lines) {
      std::fputs(printable(line).c_str(), logFile);
      std::fputc('\n', logFile);
    }
    std::fflush(logFile);
  }

  void show(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) view->printLine(line);
  }

  bool visible(const std::string &message) const {
    switch (options.verbosity) {
      case Verbosity::kVerbose:
        return true;
      case Verbosity::kQuiet:
        return JobTracker::isErrorMessage(message);
      case Verbosity::kNormal:
        // A block line is hidden only when it would start a line of its own.
        return !JobTracker::isSendDataMessage(message) ||
               !display.partial().empty();
    }
    return true;
  }

  void onMessage(const std::string &message) {
    job.onMessage(message, gState, Clock::now());
    writeLog(logLines.append(message));
    if (visible(message)) {
      std::vector<std::string> lines = display.append(message);
      // --quiet shows error lines alone, each on a line of its own.
      if (options.verbosity == Verbosity::kQuiet) {
        for (std::string &rest : display.flush()) lines.push_back(rest);
      }
      show(lines);
    }
    view->update(job);
    if (job.portOpen()) {
      // The library holds the port now; see interrupt.h.
      deviceSettings.release();
    }
    maybeStop();
  }

  void onProgress(int percent) {
    job.onProgress(percent, gState, Clock::now());
    view->update(job);
    maybeStop();
  }

  void endLines() {
    writeLog(logLines.flush());
    show(display.flush());
  }

  // Ends the process after a stop signal; see interrupt.h for the design.
  [[noreturn]] void stop(int signal) {
    stopping = true;
    view->clearStatus();
    endLines();
    const bool portWasOpen = job.portOpen() && gSerialPortFileDescriptor > 0;
    if (portWasOpen && CloseSerialPort(gSerialPortFileDescriptor) != 0) {
      deviceSettings.restoreOn(gSerialPortFileDescriptor);
    }
    deviceSettings.restore();
    deviceSettings.release();
    endLines();
    finish(interruptedLine(signal, job, portWasOpen));
    std::exit(128 + signal);
  }

  void maybeStop() {
    if (stopping) return;
    // Inside the open of the port the descriptor is not known yet: the stop
    // waits for the open's outcome.
    if (job.state() == kStateOpenPort && !job.portOpen()) return;
    if (const int signal = pendingStopSignal(); signal != 0) stop(signal);
  }

  void finish(const std::string &line) {
    view->finish(line);
    if (logFile != nullptr) {
      std::fputs((printable(line) + "\n").c_str(), logFile);
      std::fclose(logFile);
      logFile = nullptr;
    }
  }
};

extern "C" void logCallback(const char *format, va_list args, void *context) {
  static_cast<App *>(context)->onMessage(formatMessage(format, args));
}

extern "C" void progressCallback(int percent, void *context) {
  static_cast<App *>(context)->onProgress(percent);
}

}  // namespace

int runFlash(const Options &options, const std::string &programName) {
  static App app;  // reachable from the callbacks until exit
  app.options = options;
  if (app.options.logPath) {
    app.logFile = std::fopen(app.options.logPath->c_str(), "w");
    if (app.logFile == nullptr) {
      std::fprintf(stderr, "%s: cannot write the log file %s: %s\n",
                   programName.c_str(), app.options.logPath->c_str(),
                   std::strerror(errno));
      return kExitToolError;
    }
  }

  const bool terminal = isatty(STDOUT_FILENO) == 1;
  FILE *out = stdout;
  if (app.options.verbosity == Verbosity::kQuiet) {
    // The library prints its banner and probe lines on stdout itself; in
    // quiet mode they go to /dev/null and vandrel writes to a copy of the
    // original stdout.
    std::fflush(stdout);
    const int copy = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (copy >= 0 && devnull >= 0 && dup2(devnull, STDOUT_FILENO) >= 0) {
      fcntl(copy, F_SETFD, FD_CLOEXEC);
      out = fdopen(copy, "w");
    }
    if (devnull >= 0) close(devnull);
    if (out == nullptr) out = stdout;
  }

  const Clock::time_point start = Clock::now();
  ProgressView view(out, terminal, app.options.verbosity, start);
  app.view = &view;
  app.deviceSettings.saveAndHold(
      app.options.devicePath.value_or(kLibraryDefaultDevice));

  installStopSignals();
  const int status = Vandrel(
      progressCallback, logCallback,
      app.options.imagePath ? app.options.imagePath->c_str() : nullptr,
      app.options.devicePath ? app.options.devicePath->c_str() : nullptr, &app);
  std::fflush(stdout);
  app.endLines();
  view.clearStatus();
  // Still held: the library never had the port open. An open that failed
  // after applying its settings may have left them changed.
  if (app.deviceSettings.holding() && app.job.state() >= kStateOpenPort) {
    app.deviceSettings.restore();
  }
  app.deviceSettings.release();

  if (const int signal = pendingStopSignal();
      signal != 0 && !(status == kStatusSuccess && app.job.completed())) {
    app.stopping = true;
    app.finish(interruptedLine(signal, app.job, false));
    return 128 + signal;
  }

  CallFacts facts;
  facts.imageGiven = app.options.imagePath.has_value();
  facts.device = gSerialPortPath;
  const char *registry = std::getenv("VANDREL_REGISTRY");
  // As the library reads it: an empty value counts as unset.
  facts.registry = registry != nullptr && *registry != '\0'
                       ? registry
                       : config::kDefaultRegistry;
  app.finish(finalLine(status, app.job, facts));
  return exitCodeForStatus(status);
}

}  // namespace vandrel::cli
