// SPDX-License-Identifier: MIT
#include "check_command.h"

#include <Vandrel.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/port_lock.h"
#include "core/board_registry.h"
#include "core/job_tracker.h"
#include "core/log_lines.h"
#include "core/progress_view.h"
#include "core/statuses.h"
#include "core/wiring_check.h"
#include "interrupt.h"
#include "library_log.h"
#include "line_proxy.h"
#include "registry_choice.h"
#include "registry_lines.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;

// The loader's synchronisation and the application's calibration, as the
// library sends them.
constexpr uint8_t kSyncByte = 0x80;
constexpr uint8_t kSyncAnswer = 0x90;
constexpr uint8_t kCalibrationByte = 0xDB;
constexpr uint32_t kCalibrationBaudRate = 1200;
constexpr int kCalibrationAttempts = 3;

std::string groupOf(const std::string &device) {
  struct stat info {};
  if (stat(device.c_str(), &info) != 0) return {};
  if (const group *entry = getgrgid(info.st_gid)) return entry->gr_name;
  return std::to_string(info.st_gid);
}

bool isCharacterDevice(const fs::path &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A ttyS port that the kernel found no UART behind reports type 0.
bool isRealPort(const std::string &name) {
  if (name.rfind("ttyS", 0) != 0) return true;
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int value = 0;
  return static_cast<bool>(type >> value) && value != 0;
}

// The serial devices a user may have meant: those in the missing device's
// own directory (all character devices there, or in /dev the serial kinds)
// and the adapters' stable names.
std::vector<std::string> serialDevices(const std::string &device) {
  std::vector<std::string> found;
  const auto add = [&found](const fs::path &path) {
    if (std::find(found.begin(), found.end(), path.string()) == found.end()) {
      found.push_back(path.string());
    }
  };
  std::error_code error;
  fs::path parent = fs::path(device).parent_path();
  if (parent.empty()) parent = ".";
  const bool inDev = fs::equivalent(parent, "/dev", error);
  std::vector<fs::path> entries;
  for (const fs::path &dir : {parent, fs::path("/dev/serial/by-id")}) {
    for (fs::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
      entries.push_back(it->path());
    }
    error.clear();
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path &path : entries) {
    const std::string name = path.filename().string();
    if (!isCharacterDevice(path)) continue;
    if (inDev && path.parent_path() == parent) {
      const bool serial =
          name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 ||
          name.rfind("ttyAMA", 0) == 0 || name.rfind("ttyS", 0) == 0 ||
          name.rfind("cu.", 0) == 0;
      if (!serial || !isRealPort(name)) continue;
    }
    add(path);
  }
  return found;
}

class CheckRun {
 public:
  CheckRun(const Options &options, const std::string &programName)
      : options_(options), programName_(programName) {
    log_.verbose = options.verbosity == Verbosity::kVerbose;
  }
  ~CheckRun() {
    proxy_.stop();
    variantRegistry_.remove();
  }

  int run() {
    findings_.device = options_.devicePath.value_or(config::kDefaultDevice);
    installStopSignals();
    if (const int code =
            chooseRegistry(options_, privateRegistry_, programName_);
        code != kExitSuccess) {
      return code;
    }
    registry_ = registryInForce();
    findings_.lines = describesBoard(options_.board)
                          ? options_.board.lines
                          : readLineOptions(registry_);
    say("vandrel check: " + findings_.device + " (registry " + registry_ + ")");
    checkSteps();
    return finish();
  }

 private:
  // --quiet leaves the failed checks and the final line.
  void say(const std::string &line) {
    if (options_.verbosity == Verbosity::kQuiet) return;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  void result(bool ok, const std::string &what) {
    if (ok && options_.verbosity == Verbosity::kQuiet) return;
    FILE *stream = ok ? stdout : stderr;
    std::fflush(stdout);
    std::fprintf(stream, "  %-5s %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stream);
  }

  // A stop signal ends the check between two exchanges, with the port
  // closed (the library's own close) and the private registries gone.
  // A loader that the check entered is left first, so that the application
  // runs again.
  void stopIfAsked() {
    const int signal = pendingStopSignal();
    if (signal == 0) return;
    const bool leave = inLoader_ && fd_ != -1;
    const bool left = leave && LeaveBslMode(fd_) == kStatusSuccess;
    inLoader_ = false;
    closePort();
    proxy_.stop();
    variantRegistry_.remove();
    privateRegistry_.remove();
    log_.flushShown();
    std::fflush(stdout);
    std::fprintf(stderr,
                 "vandrel: check interrupted (%s): the port is closed%s; the "
                 "MCU's flash was not touched\n",
                 std::string(stopSignalName(signal)).c_str(),
                 left    ? ", the MCU reset out of its loader"
                 : leave ? ", but the MCU could not be reset out of its loader"
                         : "");
    std::exit(128 + signal);
  }

  void closePort() {
    if (fd_ == -1) return;
    CloseSerialPort(fd_);
    fd_ = -1;
  }

  // Opens the port through the library, which connects to the lines too.
  // False when it failed; the reason is in the library's log.
  bool openPort() {
    log_.take();
    fd_ = OpenSerialPort(findings_.device.c_str());
    return fd_ != -1;
  }

  // The entry sequence and one synchronisation; the loader then waits for
  // a frame, which never comes: the port is closed before the next reset.
  bool loaderAnswers() {
    inLoader_ = true;
    return EnterBslMode(fd_) == kStatusSuccess && syncAnswered();
  }

  // A synchronisation as the library's own (the input flushed before each
  // of three tries; after a try whose answer was lost, a 0x00 that makes a
  // loader waiting for a frame's header refuse it and wait for a sync
  // again), but looking past an echo of the byte sent: on an echoing line
  // the loader's 0x90 comes after it.
  bool syncAnswered() {
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      tcflush(fd_, TCIFLUSH);
      const uint8_t sync = kSyncByte;
      if (BlockingWrite(fd_, &sync, 1) != 1) return false;
      // The tries before the last wait 200 ms, as the library's do; the
      // last the port's full read timeout.
      const bool last = attempt == kTries - 1;
      for (int received = 0; received < 2; ++received) {
        uint8_t byte = 0;
        pollfd answer{fd_, POLLIN, 0};
        if (!last && poll(&answer, 1, 200) != 1) break;
        if (BlockingRead(fd_, &byte, 1) != 1) break;
        if (byte == kSyncAnswer) return true;
        if (byte != kSyncByte || received != 0) break;
        findings_.lineEchoes = true;
      }
      const uint8_t abort = 0x00;
      if (BlockingWrite(fd_, &abort, 1) != 1) return false;
      msleep(20);
    }
    return false;
  }

  // The calibration on a line that echoes: the library's own would take
  // the echo of its 0xDB for the application's answer. One byte a try; the
  // answer is a byte after its echo.
  AppAnswer calibrationPastTheEcho() {
    if (SetBaudRate(fd_, kCalibrationBaudRate) != 0) return AppAnswer::kSilent;
    for (int attempt = 0; attempt < kCalibrationAttempts; ++attempt) {
      tcflush(fd_, TCIOFLUSH);
      const uint8_t calibration = kCalibrationByte;
      if (BlockingWrite(fd_, &calibration, 1) != 1) return AppAnswer::kSilent;
      uint8_t byte = 0;
      if (BlockingRead(fd_, &byte, 1) != 1 || byte != kCalibrationByte) {
        return AppAnswer::kSilent;  // not even the echo
      }
      if (BlockingRead(fd_, &byte, 1) == 1) {
        return byte == kCalibrationByte ? AppAnswer::kAnswered
                                        : AppAnswer::kOtherByte;
      }
    }
    return AppAnswer::kSilent;
  }

  // Another wiring's loader that answered is left with that wiring, before
  // the port closes: the next wiring tried, or a stop, might not reach it.
  void leaveLoader() {
    if (fd_ != -1) LeaveBslMode(fd_);
    inLoader_ = false;
  }

  AppAnswer applicationAnswers() {
    inLoader_ = false;
    if (LeaveBslMode(fd_) != kStatusSuccess) return AppAnswer::kSilent;
    if (findings_.lineEchoes) return calibrationPastTheEcho();
    const int status = CalibrateDCO(fd_);
    if (status == kStatusSuccess) return AppAnswer::kAnswered;
    if (status == kStatusRetry) return AppAnswer::kOtherByte;
    return AppAnswer::kSilent;
  }

  void checkSteps() {
    // A port that another job holds is not opened at all: the open alone
    // would move its lines under that job's transfer.
    if (common::portPathLocked(findings_.device.c_str(), findings_.holder)) {
      findings_.openError = EWOULDBLOCK;
      result(false, "open " + findings_.device);
      return;
    }
    const int fd = open(findings_.device.c_str(),
                        O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
      findings_.openError = errno;
      if (openProblem(errno) == OpenProblem::kPermission) {
        findings_.group = groupOf(findings_.device);
      } else if (openProblem(errno) == OpenProblem::kMissing) {
        findings_.serialDevices = serialDevices(findings_.device);
      }
      result(false, "open " + findings_.device);
      return;
    }
    close(fd);
    result(true, "open " + findings_.device);

    captureLibraryLog(log_);
    stopIfAsked();
    if (!openPort()) {
      findings_.libraryMessage = log_.take();
      // The port itself opened when the failure is the line connection's.
      findings_.portOpened = log_.failedOperation == kVandrelOpUserClient ||
                             log_.failedOperation == kVandrelOpFindLineService;
      result(false,
             findings_.portOpened
                 ? "connect to reset and TEST: " + findings_.libraryMessage
                 : "the library's open: " + findings_.libraryMessage);
      return;
    }
    findings_.portOpened = true;
    if (ReleaseLines(fd_) != kStatusSuccess) {
      findings_.libraryMessage = log_.take();
      closePort();
      result(false, "drive reset and TEST: " + findings_.libraryMessage);
      return;
    }
    findings_.linesDriven = true;
    result(true, "drive reset and TEST");

    stopIfAsked();
    findings_.loaderAnswered = loaderAnswers();
    result(findings_.loaderAnswered,
           findings_.loaderAnswered
               ? "the loader answers the synchronisation after the entry "
                 "sequence"
               : "the loader did not answer the synchronisation after the "
                 "entry sequence");
    if (findings_.loaderAnswered) {
      stopIfAsked();
      findings_.application = applicationAnswers();
      closePort();
      reportApplication("");
      return;
    }
    closePort();
    tryOtherWirings();

    // The application's answer tells a dead serial line from a loader that
    // does not start; asked with the wiring that worked, if one did.
    const LineVariant wiring = findings_.workingVariants.empty()
                                   ? LineVariant{}
                                   : findings_.workingVariants.front();
    stopIfAsked();
    if (useWiring(wiring) && openPort()) {
      if (ReleaseLines(fd_) == kStatusSuccess) {
        findings_.application = applicationAnswers();
      }
      closePort();
    }
    useWiring({});
    reportApplication(wiring == LineVariant{}
                          ? ""
                          : " (with " + describeVariant(wiring) + ")");
  }

  void reportApplication(const std::string &wiring) {
    switch (findings_.application) {
      case AppAnswer::kAnswered:
        result(true,
               "the application answers the calibration byte after a "
               "plain reset" +
                   wiring);
        break;
      case AppAnswer::kOtherByte:
        result(false,
               "the application answered the calibration byte with another "
               "byte than 0xDB" +
                   wiring);
        break;
      case AppAnswer::kSilent:
      case AppAnswer::kNotAsked:
        // Not a fault of the wiring: an erased MCU has no application.
        say("  --    no application answered the calibration byte after a "
            "plain reset" +
            wiring);
        break;
    }
  }

  // Points the library at the lines as given (an empty variant) or at a
  // private registry that describes them wired as `variant` says. False
  // when that cannot be made.
  bool useWiring(const LineVariant &variant) {
    if (variant == LineVariant{}) {
      setenv("VANDREL_REGISTRY", registry_.c_str(), 1);
      return true;
    }
    BoardOptions board;
    board.lines = applyVariant(findings_.lines, variant);
    if (findings_.lines.kind == LineKind::kSocket) {
      proxy_.setVariant(variant);
      board.lines.socketPath = proxyPath_;
    }
    const std::string error =
        writeRegistry(variantRegistry_.root(), registryFiles(board), true);
    if (!error.empty()) return false;
    setenv("VANDREL_REGISTRY", variantRegistry_.root().c_str(), 1);
    return true;
  }

  void tryOtherWirings() {
    if (!findings_.lines.kind) {
      say("  --    the registry " + registry_ +
          " says nothing this check can read about how reset and TEST are "
          "wired: no other wiring tried");
      return;
    }
    if (std::string error = variantRegistry_.create({}); !error.empty()) {
      say("  --    no other wiring tried: " + error);
      return;
    }
    if (findings_.lines.kind == LineKind::kSocket) {
      if (std::string error =
              proxy_.start(variantRegistry_.root() + "/lines",
                           findings_.lines.socketPath.value_or(""));
          !error.empty()) {
        say("  --    no other wiring tried: " + error);
        return;
      }
      proxyPath_ = proxy_.path();
    }
    findings_.variantsTried = true;
    say("        trying the other wirings of reset and TEST:");
    for (const LineVariant &variant : otherVariants()) {
      stopIfAsked();
      bool answered = false;
      if (useWiring(variant) && openPort()) {
        answered = ReleaseLines(fd_) == kStatusSuccess && loaderAnswers();
        if (answered) leaveLoader();
        inLoader_ = false;
        closePort();
      }
      log_.take();
      std::string what = describeVariant(variant) + ": the loader ";
      what += answered ? "answers" : "is silent";
      const std::string options =
          lineOptionsText(applyVariant(findings_.lines, variant));
      if (answered && !options.empty()) what += " with " + options;
      char mark[8];
      std::snprintf(mark, sizeof mark, "%-5s", answered ? "yes" : "no");
      say(std::string("    ") + mark + " " + what);
      if (answered) findings_.workingVariants.push_back(variant);
    }
    useWiring({});
  }

  int finish() {
    log_.flushShown();
    const CheckVerdict verdict = checkVerdict(findings_);
    FILE *stream = verdict.passed ? stdout : stderr;
    std::fflush(stdout);
    std::fputs((verdict.finalLine + "\n").c_str(), stream);
    std::fflush(stream);
    return verdict.exitCode;
  }

  const Options &options_;
  const std::string &programName_;
  CheckFindings findings_;
  LibraryLog log_;
  PrivateRegistry privateRegistry_;  // from --lines
  PrivateRegistry variantRegistry_;  // rewritten for each other wiring
  LineProxy proxy_;
  std::string proxyPath_;
  std::string registry_;  // the registry in force for the lines as given
  int fd_ = -1;
  // The entry sequence ran on the open port and no exit sequence since.
  bool inLoader_ = false;
};

}  // namespace

int runCheck(const Options &options, const std::string &programName) {
  CheckRun run(options, programName);
  return run.run();
}

}  // namespace vandrel::cli
