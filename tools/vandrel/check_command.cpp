#include "check_command.h"

#include <Vandrel.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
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
#include "line_proxy.h"
#include "registry_choice.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;

// What the library logged since the last take(): its messages for a person,
// without the check lines that only name conditions of its code.
struct LibraryLog {
  bool verbose = false;
  std::string text;
  // The last failed system call of the port or the line transport.
  int failedOperation = kVandrelOpOther;

  void add(const std::string &message) {
    if (verbose) std::fputs(printable(message).c_str(), stderr);
    if (message.rfind("Assertion Failed", 0) == 0) return;
    text += message;
  }
  std::string take() {
    std::string lines;
    LineAssembler assembler;
    for (const std::vector<std::string> &part :
         {assembler.append(text), assembler.flush()}) {
      for (const std::string &line : part) {
        std::string text = printable(line);
        while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
          text.pop_back();
        }
        if (text.empty()) continue;
        if (!lines.empty()) lines += "; ";
        lines += text;
      }
    }
    text.clear();
    return lines;
  }
};

extern "C" void checkLogCallback(const char *format, va_list args,
                                 void *context) {
  static_cast<LibraryLog *>(context)->add(formatMessage(format, args));
}

extern "C" void checkEventCallback(const VandrelEvent *event, void *context) {
  if (event->kind == kVandrelEventSystemError) {
    static_cast<LibraryLog *>(context)->failedOperation = event->reason;
  }
}

// Points the library's log and events at `log`, without a job.
void listenToLibrary(LibraryLog &log) {
  VandrelSetCallbacks(nullptr, checkLogCallback, &log);
  VandrelSetEventCallback(checkEventCallback, &log);
}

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
  void stopIfAsked() {
    const int signal = pendingStopSignal();
    if (signal == 0) return;
    closePort();
    proxy_.stop();
    variantRegistry_.remove();
    privateRegistry_.remove();
    std::fprintf(stderr,
                 "vandrel: check interrupted (%s): the port is closed\n",
                 signal == SIGTERM ? "SIGTERM" : "SIGINT");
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
    return EnterBslMode(fd_) == kStatusSuccess &&
           EstablishSync(fd_) == kStatusSuccess;
  }

  AppAnswer applicationAnswers() {
    if (LeaveBslMode(fd_) != kStatusSuccess) return AppAnswer::kSilent;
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

    listenToLibrary(log_);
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
      proxyPath_ = variantRegistry_.root() + "/lines";
      if (std::string error =
              proxy_.start(proxyPath_, findings_.lines.socketPath.value_or(""));
          !error.empty()) {
        say("  --    no other wiring tried: " + error);
        return;
      }
    }
    findings_.variantsTried = true;
    say("        trying the other wirings of reset and TEST:");
    for (const LineVariant &variant : otherVariants()) {
      stopIfAsked();
      bool answered = false;
      if (useWiring(variant) && openPort()) {
        answered = ReleaseLines(fd_) == kStatusSuccess && loaderAnswers();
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
};

}  // namespace

int runCheck(const Options &options, const std::string &programName) {
  CheckRun run(options, programName);
  return run.run();
}

}  // namespace vandrel::cli
