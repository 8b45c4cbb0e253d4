// SPDX-License-Identifier: MIT
#include "readback_commands.h"

#include <Vandrel.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "confirm.h"
#include "core/board_registry.h"
#include "core/loader_key.h"
#include "core/output_file.h"
#include "core/read_back.h"
#include "core/statuses.h"
#include "image_reader.h"
#include "interrupt.h"
#include "library_log.h"
#include "readback_session.h"
#include "registry_choice.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// Information memory and main flash, where an F2xx keeps what it was given,
// without information segment A: that is this chip's own calibration, and
// a read-out that held it would overwrite another board's.
const std::vector<AddressRange> kDefaultReadRanges = {{0x1000, 0x10C0},
                                                      {0x1100, 0x10000}};

const std::string kEraseWarning(kWrongPasswordWarning);

std::string deviceOf(const Options &options) {
  return options.devicePath.value_or(config::kDefaultDevice);
}

// A line of a result or a step; --quiet keeps only the final one.
void say(const Options &options, const std::string &line, bool final = false) {
  if (options.verbosity == Verbosity::kQuiet && !final) return;
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// An error line, or the final line of a failure: on stderr, after what
// stdout holds, so that a shared pipe shows them in the order written.
void fail(const std::string &line) {
  std::fflush(stdout);
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The password from --password: the vector table of a TI-TXT image that
// gives all 32 bytes of it, after the user's --yes. False, with the reason
// said and the exit code set, when it cannot be sent; nothing has touched
// the port then.
bool passwordFrom(const Options &options, const std::string &programName,
                  std::array<uint8_t, 32> &password, int &exitCode) {
  // A read's --format names the format it writes.
  const LoadedImage loaded = loadImage(
      *options.passwordPath,
      options.command == CommandId::kRead ? std::nullopt : options.format);
  for (const std::string &note : loaded.notes) {
    fail(programName + ": note: " + note);
  }
  if (loaded.status != kStatusSuccess) {
    fail(programName + ": --password: " + loaded.error + "; nothing was sent");
    exitCode = exitCodeForStatus(loaded.status);
    return false;
  }
  const MemoryImage &image = loaded.image;
  if (const std::string missing = image.missingVectorBytes();
      !missing.empty()) {
    fail(programName + ": --password: " + *options.passwordPath +
         " gives no byte at " + missing +
         " of the vector table 0xFFE0-0xFFFF, which is the loader's "
         "password; a password guessed for them may make the loader erase "
         "the flash, so nothing was sent");
    exitCode = exitCodeForStatus(kStatusNoImage);
    return false;
  }
  if (!options.yes) {
    // On a terminal the user is asked; elsewhere (a script, a unit) only
    // --yes sends it.
    const Answer answer = askYesNo(
        programName + ": send the vector table of " + *options.passwordPath +
        " as the loader's password? " + kEraseWarning + ";\n" + programName +
        ": say yes only if it is the image the MCU holds.");
    if (answer == Answer::kStopped) {
      fail(programName + ": stopped (" +
           std::string(stopSignalName(pendingStopSignal())) +
           ") at the question: nothing was sent");
      exitCode = 128 + pendingStopSignal();
      return false;
    }
    if (answer != Answer::kYes) {
      const std::string why =
          answer == Answer::kNoTerminal
              ? ": check that it is the image the MCU holds, then give --yes "
                "to send it."
          : answer == Answer::kNoAnswer
              ? ": nobody answered the question; nothing was sent."
              : ": you said no; nothing was sent.";
      fail(programName + ": not sending the vector table of " +
           *options.passwordPath + " as the loader's password: " +
           kEraseWarning + ".\n" + programName + why);
      exitCode = kExitUsage;
      return false;
    }
  }
  say(options, programName + ": sending the vector table of " +
                   *options.passwordPath + " as the password (" +
                   kEraseWarning + ")");
  password = image.vectorTable();
  return true;
}

// What the session left behind, for the end of a final line.
std::string sessionEnd(const SessionResult &result) {
  const std::string left = result.left ? "the MCU was reset out of its loader"
                                       : "leaving the loader failed";
  return left + " and the port closed; the MCU's flash was not written";
}

int sessionFailed(const std::string &programName, const char *what,
                  const SessionResult &result, LibraryLog &log) {
  std::string line = programName + ": " + what + " failed with " +
                     std::string(statusName(result.status)) + " (" +
                     std::to_string(result.status) + ") while " +
                     std::string(sessionStepDescription(result.step));
  if (const std::string reason = log.take(); !reason.empty()) {
    line += ": " + reason;
  }
  // A 2xx loader acknowledges a wrong password like a right one: the
  // refusal shows at the first read after it. Older loaders refuse the
  // password itself.
  const bool refusedAfterPassword = result.status == kStatusUnexpected &&
                                    (result.step == SessionStep::kUnlock ||
                                     result.step == SessionStep::kRead);
  if (result.status == kStatusErasedByPassword) {
    line +=
        "; the loader refused the password and erased its flash (main and "
        "information memory, the factory calibration included): flash the "
        "image again";
  } else if (refusedAfterPassword) {
    line +=
        "; the loader refused the password or the read after it: the "
        "password was probably wrong, and " +
        kEraseWarning;
  } else {
    line += "; the MCU's flash was not written";
  }
  fail(line);
  return exitCodeForStatus(result.status);
}

int sessionStopped(const std::string &programName, const char *what,
                   const SessionResult &result, const std::string &nothing) {
  fail(programName + ": " + what + " interrupted (" +
       std::string(stopSignalName(result.signal)) + ") while " +
       std::string(sessionStepDescription(result.step)) + ": " + nothing +
       sessionEnd(result));
  return 128 + result.signal;
}

// The output's format: --format, or the one its name ends in.
ImageFormat outputFormat(const Options &options) {
  return options.format.value_or(formatForOutputName(*options.outputPath));
}

// The file's bytes in the format --format names, or the output's name.
std::string outputBytes(const Options &options, const MemoryImage &memory) {
  return encodeImage(outputFormat(options), memory, *options.outputPath);
}

// The registry the library reads (--lines, --registry), and its log in
// `log`. kExitSuccess, or the exit code after saying what is wrong.
int prepareLibrary(const Options &options, const std::string &programName,
                   PrivateRegistry &privateRegistry, LibraryLog &log) {
  if (const int code = chooseRegistry(options, privateRegistry, programName);
      code != kExitSuccess) {
    return code;
  }
  log.verbose = options.verbosity == Verbosity::kVerbose;
  captureLibraryLog(log);
  return kExitSuccess;
}

// True when both paths name one existing file (links and hard links seen
// through).
bool sameFile(const std::string &a, const std::string &b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The flash job takes at most this many sections from an image.
constexpr size_t kFlashSections = 10;

}  // namespace

int runRead(const Options &options, const std::string &programName) {
  if (!options.passwordPath || !options.outputPath) {
    fail(programName + ": read needs --password FILE and --output FILE");
    return kExitUsage;
  }
  // The output first: a file that cannot be written must not cost a
  // password sent or a read. The password image is never replaced, --force
  // or not: it is what unlocks this MCU (links seen through, as for --log).
  if (sameFile(*options.outputPath, *options.passwordPath)) {
    fail(programName + ": --output " + *options.outputPath +
         " names the --password image " + *options.passwordPath +
         ": writing the memory there would destroy the image that unlocks "
         "the MCU; give another output file");
    return kExitUsage;
  }
  const OutputTarget target = checkOutput(*options.outputPath, options.force);
  if (!target.error.empty()) {
    fail(programName + ": --output: " + target.error + "; nothing was sent");
    return kExitToolError;
  }
  std::array<uint8_t, 32> password{};
  int exitCode = 0;
  if (!passwordFrom(options, programName, password, exitCode)) return exitCode;
  PrivateRegistry privateRegistry;
  LibraryLog log;
  if (const int code =
          prepareLibrary(options, programName, privateRegistry, log);
      code != kExitSuccess) {
    return code;
  }

  const std::vector<AddressRange> ranges =
      options.ranges.empty() ? kDefaultReadRanges : options.ranges;
  MemoryImage found;
  const SessionResult result =
      readRanges(deviceOf(options), password, ranges, found, {});
  log.flushShown();
  if (result.signal != 0) {
    return sessionStopped(
        programName, "read", result,
        "nothing was written to " + *options.outputPath + "; ");
  }
  if (result.status != kStatusSuccess) {
    return sessionFailed(programName, "read", result, log);
  }
  if (const std::string error =
          writeOutput(target, outputBytes(options, found), options.force);
      !error.empty()) {
    fail(programName + ": the MCU's memory was read, but " + error +
         "; nothing was written to " + *options.outputPath);
    return kExitToolError;
  }
  std::string line = programName + ": read " +
                     std::to_string(found.known.count()) + " bytes from " +
                     deviceOf(options) + " into " + *options.outputPath;
  if (const size_t sections = found.ranges().size();
      outputFormat(options) == ImageFormat::kTiTxt &&
      sections > kFlashSections) {
    line += "; it holds " + std::to_string(sections) +
            " sections, more than the " + std::to_string(kFlashSections) +
            " a flash takes: read fewer, wider ranges to flash it back";
  }
  say(options, line, true);
  return kExitSuccess;
}

int runInfo(const Options &options, const std::string &programName) {
  std::array<uint8_t, 32> password{};
  const bool withPassword = options.passwordPath.has_value();
  if (withPassword) {
    int exitCode = 0;
    if (!passwordFrom(options, programName, password, exitCode)) {
      return exitCode;
    }
  }
  PrivateRegistry privateRegistry;
  LibraryLog log;
  if (const int code =
          prepareLibrary(options, programName, privateRegistry, log);
      code != kExitSuccess) {
    return code;
  }
  LoaderIdentity identity;
  const SessionResult result =
      identify(deviceOf(options), withPassword ? &password : nullptr, identity);
  log.flushShown();
  if (result.signal != 0) {
    return sessionStopped(programName, "info", result, "");
  }
  if (!identity.answered) {
    if (result.step == SessionStep::kSync) {
      fail(programName + ": the loader on " + deviceOf(options) +
           " did not answer; " + sessionEnd(result));
      return exitCodeForStatus(result.status);
    }
    return sessionFailed(programName, "info", result, log);
  }
  const std::string answered =
      programName + ": the loader answered on " + deviceOf(options);
  if (result.status != kStatusSuccess) {
    say(options, answered);
    return sessionFailed(programName, "info", result, log);
  }
  say(options, answered, !identity.read);
  if (identity.read) {
    char line[64];
    std::snprintf(line, sizeof line, ": chip id %04X, loader version %04X",
                  identity.chipId, identity.version);
    say(options, programName + line, true);
    say(options, programName + ": key at 0xFFDE: " + describeKey(identity.key),
        true);
    std::snprintf(line, sizeof line, "%04X",
                  identity.segmentA[0] | identity.segmentA[1] << 8);
    const bool kept = VandrelKeptSegmentA(deviceOf(options).c_str(), nullptr);
    say(options,
        programName + ": information segment A (factory calibration): " +
            (identity.segmentAValid ? "checksum " + std::string(line) + " valid"
                                    : "checksum " + std::string(line) +
                                          " NOT valid: the calibration is "
                                          "lost") +
            "; " + (kept ? "a copy is kept" : "no copy is kept") +
            " in the record",
        true);
  } else {
    const bool kept = VandrelKeptSegmentA(deviceOf(options).c_str(), nullptr);
    say(options,
        programName + ": information segment A: " +
            (kept ? "a copy is kept" : "no copy is kept") +
            " in the board's state record (--password reads the chip's own)",
        true);
  }
  return kExitSuccess;
}

}  // namespace vandrel::cli
