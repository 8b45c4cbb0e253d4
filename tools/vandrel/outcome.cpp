#include "outcome.h"

#include <Vandrel.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace vandrel::cli {
namespace {

std::string hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

bool contains(const std::string &text, const char *part) {
  return text.find(part) != std::string::npos;
}

std::string during(const JobTracker &job) {
  const std::string step = job.stepDescription();
  return step.empty() ? std::string() : " while " + step;
}

std::string withHostError(std::string hint, const JobTracker &job) {
  if (!job.hostError().empty()) hint += " [" + job.hostError() + "]";
  return hint;
}

std::string hintFor(int status, const JobTracker &job, const CallFacts &facts) {
  const std::string device =
      facts.device.empty() ? "the serial device" : facts.device;
  switch (status) {
    case kStatusTimeout:
      if (job.state() == kStateCalibrateDco) {
        return "the new firmware never answered the calibration byte; check "
               "that the image is this MCU's application and programs the "
               "reset vector";
      }
      if (job.state() <= kStateMassErase) {
        return "the loader on " + device +
               " never answered; check the wiring (TX/RX, DTR to RST/NMI, RTS "
               "to TEST), the MCU's power and the line service";
      }
      return "the loader stopped answering on " + device +
             "; check the wiring and the line";
    case kStatusIoError:
      return withHostError("flushing or reading " + device + " failed", job);
    case kStatusUnexpected:
      if (contains(job.firstCheck(), "readResponse[0] == 0x90")) {
        return "the loader refused a command (no acknowledgement)";
      }
      if (contains(job.firstCheck(), "sync[0] == 0x90")) {
        return "the loader answered the synchronisation with a wrong byte; "
               "check the line speed and the wiring";
      }
      if (contains(job.firstCheck(), "chunkIdx")) {
        return "the image has more than 10 sections";
      }
      return "an answer or a count was not what the loader protocol requires";
    case kStatusFileError:
      return "the image file " + job.image() + " cannot be opened for reading";
    case kStatusBadLength:
      if (job.state() == kStateSendApplication && job.firstCheck().empty()) {
        return "the image " + job.image() +
               " has a line of 255 or more characters";
      }
      if (contains(job.firstCheck(), "len < sizeof(data)")) {
        return "a data line of the image holds 50 or more values";
      }
      return "a read from " + device + " failed or a length limit was exceeded";
    case kStatusBadChecksum:
      return "a frame from the loader arrived with a wrong checksum; check the "
             "line for noise and the wiring";
    case kStatusWrongDevice:
      if (job.versionMismatch()) {
        return "expected loader version " + hex4(job.versionMismatch()->first) +
               ", found " + hex4(job.versionMismatch()->second) +
               "; this is not the MCU this firmware is for";
      }
      return "the chip id differs from the expected F237 (the loader does not "
             "say which it read); this is not the MCU this firmware is for";
    case kStatusDeviceError:
      if (contains(job.lastCheck(), "val == 0")) {
        if (job.sawCheck("bytesWritten != -1")) {
          return withHostError("writing to " + device +
                                   " failed and the port could not be "
                                   "closed; did the device go away?",
                               job);
        }
        return withHostError("the serial port could not be closed", job);
      }
      if (contains(job.hostError(), "user client failed")) {
        return withHostError(
            "a control line could not be driven; check the line service of "
            "the registry at " +
                facts.registry,
            job);
      }
      if (job.sawCheck("bytesWritten")) {
        return withHostError("writing to " + device + " failed", job);
      }
      if (job.state() == kStateSendApplication) {
        return "the loader refused an image block three times; is the image "
               "inside the MCU's flash?";
      }
      return withHostError("writing to " + device + " failed", job);
    case kStatusNoImage:
      if (contains(job.firstCheck(), "strlen(name)")) {
        return "the image path is longer than 200 characters";
      }
      if (!job.refusedImage().empty()) {
        return "no usable image: " + job.refusedImage() +
               " is missing, not a regular file or unreadable" +
               (facts.imageGiven ? "" : "; give an image with --image FILE");
      }
      return "this host's platform has no firmware image; give one with "
             "--image FILE";
    case kStatusRetry:
      return "the new firmware answered the calibration with a byte other "
             "than 0xDB in every run; the image may not be this MCU's "
             "firmware";
    case kStatusNoPort:
      if (contains(job.hostError(), "can't find")) {
        return "the registry at " + facts.registry +
               " has no line service (class VandrelIOCtrl); check "
               "VANDREL_REGISTRY";
      }
      if (contains(job.hostError(), "can't open")) {
        return withHostError("the line service refused the connection", job);
      }
      return withHostError(
          "the serial device " + device +
              " could not be opened; check the wiring, the udev rule that "
              "creates it and its permissions",
          job);
    case kStatusFatal:
      if (job.state() == kStateSendApplication) {
        return "an image block got no answer from the loader";
      }
      if (job.state() == kStateCalibrateDco) {
        return "reading the calibration answer reported an impossible count";
      }
      return "a failure with no more specific code";
    case -1:
      return withHostError("the serial driver refused the line speed", job);
    default:
      return "a status the library does not document";
  }
}

}  // namespace

int exitCodeForStatus(int status) {
  if (status == kStatusSuccess) return kExitSuccess;
  if (status >= 1 && status <= 14) return kExitStatusBase + status;
  if (status == kStatusDone) return kExitDoneLeaked;
  if (status == kStatusFatal) return kExitFatal;
  if (status == -1) return kExitBaudRate;
  return kExitUnknownStatus;
}

std::string statusName(int status) {
  switch (status) {
    case kStatusSuccess:
      return "kStatusSuccess";
    case kStatusTimeout:
      return "kStatusTimeout";
    case kStatusIoError:
      return "kStatusIoError";
    case kStatusUnexpected:
      return "kStatusUnexpected";
    case kStatusFileError:
      return "kStatusFileError";
    case kStatusBadLength:
      return "kStatusBadLength";
    case kStatusBadChecksum:
      return "kStatusBadChecksum";
    case kStatusWrongDevice:
      return "kStatusWrongDevice";
    case kStatusDeviceError:
      return "kStatusDeviceError";
    case kStatusNoImage:
      return "kStatusNoImage";
    case kStatusRetry:
      return "kStatusRetry";
    case kStatusNoPort:
      return "kStatusNoPort";
    case kStatusDone:
      return "kStatusDone";
    case kStatusFatal:
      return "kStatusFatal";
    case -1:
      return "line speed could not be set";
    default:
      return "unknown status";
  }
}

std::vector<ExitCodeRow> exitCodeTable() {
  std::vector<ExitCodeRow> rows{
      {kExitSuccess, "flashed, or nothing to do (no MCU, skip_mcu_reflash)"},
      {kExitToolError, "vandrel itself failed (e.g. the --log file)"},
      {kExitUsage, "usage error"},
  };
  for (int status : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14}) {
    rows.push_back({exitCodeForStatus(status), "library status " +
                                                   std::to_string(status) +
                                                   " " + statusName(status)});
  }
  rows.push_back({kExitDoneLeaked,
                  "library status 254 kStatusDone (never "
                  "returned by a sound library)"});
  rows.push_back({kExitFatal, "library status 255 kStatusFatal"});
  rows.push_back({kExitBaudRate,
                  "library status -1 (line speed could not be "
                  "set)"});
  rows.push_back({kExitUnknownStatus, "any other library status"});
  rows.push_back({kExitSigint,
                  "interrupted (SIGINT): port closed, settings "
                  "restored"});
  rows.push_back({kExitSigterm,
                  "terminated (SIGTERM): port closed, settings "
                  "restored"});
  return rows;
}

std::string finalLine(int status, const JobTracker &job,
                      const CallFacts &facts) {
  if (status == kStatusSuccess) {
    if (job.noMcu()) {
      return "vandrel: nothing flashed: this host has no MCU (\"Vandrel not "
             "supported on this platform\")";
    }
    if (job.skipSwitch()) {
      return "vandrel: nothing flashed: the boot argument skip_mcu_reflash "
             "switches re-flashing off";
    }
    std::string line = "vandrel: the MCU was flashed";
    if (!job.image().empty()) line += " with " + job.image();
    if (job.totalBytes()) {
      line += " (" + std::to_string(*job.totalBytes()) + " bytes)";
    }
    if (!job.device().empty()) line += " through " + job.device();
    if (job.runs() > 1) line += " in " + std::to_string(job.runs()) + " runs";
    return line;
  }
  return "vandrel: failed with " + statusName(status) + " (" +
         std::to_string(status) + ")" + during(job) + ": " +
         hintFor(status, job, facts);
}

std::string interruptedLine(int signal, const JobTracker &job,
                            bool portWasOpen) {
  std::string line = std::string("vandrel: interrupted (") +
                     (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")" +
                     during(job);
  if (portWasOpen) {
    line += ": the port was closed and its settings restored";
    if (job.state() >= kStateMassErase) {
      line += "; the MCU may be erased or partly written, flash it again";
    }
  } else if (job.state() > kStateOpenPort) {
    line += ": the port was already closed";
  } else {
    line += ": the port was not open";
  }
  return line;
}

}  // namespace vandrel::cli
