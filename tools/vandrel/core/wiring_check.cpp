// SPDX-License-Identifier: MIT
#include "core/wiring_check.h"

#include <Vandrel.h>

#include <cerrno>
#include <cstring>

#include "core/statuses.h"

namespace vandrel::cli {
namespace {

std::string joined(const std::vector<std::string> &parts,
                   const std::string &separator) {
  std::string text;
  for (const std::string &part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// How one working wiring is told to the user: the options where the kind
// of lines has them, else the words.
std::string variantAdvice(const CheckFindings &findings,
                          const LineVariant &variant) {
  std::string options = lineOptionsText(applyVariant(findings.lines, variant));
  if (!options.empty()) return options;
  return "with " + describeVariant(variant);
}

std::string applicationWords(AppAnswer answer) {
  switch (answer) {
    case AppAnswer::kAnswered:
      return "the application answers its calibration byte";
    case AppAnswer::kOtherByte:
      return "the application answered the calibration byte with another "
             "byte than 0xDB (is it this MCU's firmware?)";
    case AppAnswer::kSilent:
      return "no application answered the calibration byte after a reset "
             "(the flash may hold none yet)";
    case AppAnswer::kNotAsked:
      break;
  }
  return {};
}

}  // namespace

std::vector<LineVariant> otherVariants() {
  return {
      {.invertReset = true},
      {.invertTest = true},
      {.swap = true},
      {.invertReset = true, .invertTest = true},
      {.swap = true, .invertReset = true},
      {.swap = true, .invertTest = true},
      {.swap = true, .invertReset = true, .invertTest = true},
  };
}

LineOptions applyVariant(const LineOptions &lines, const LineVariant &variant) {
  LineOptions out = lines;
  switch (lines.kind.value_or(LineKind::kSocket)) {
    case LineKind::kModem:
      out.swapLines ^= variant.swap;
      // The flags belong to the line that drives the pin: after a swap the
      // reset line is the other wire, but still the library's reset line.
      out.invertReset ^= variant.invertReset;
      out.invertTest ^= variant.invertTest;
      break;
    case LineKind::kGpio:
      if (variant.swap) std::swap(out.resetLine, out.testLine);
      out.resetActiveLow ^= variant.invertReset;
      out.testActiveLow ^= variant.invertTest;
      break;
    case LineKind::kSocket:
      break;
  }
  return out;
}

std::string describeVariant(const LineVariant &variant) {
  std::vector<std::string> parts;
  if (variant.swap) parts.push_back("reset and TEST swapped");
  if (variant.invertReset) parts.push_back("reset inverted");
  if (variant.invertTest) parts.push_back("TEST inverted");
  if (parts.empty()) return "the lines as given";
  return joined(parts, ", ");
}

std::string lineOptionsText(const LineOptions &lines) {
  if (!lines.kind) return {};
  std::vector<std::string> parts;
  switch (*lines.kind) {
    case LineKind::kModem:
      parts.push_back("--lines modem");
      if (lines.invertReset) parts.push_back("--invert-reset");
      if (lines.invertTest) parts.push_back("--invert-test");
      if (lines.swapLines) parts.push_back("--swap-lines");
      break;
    case LineKind::kGpio:
      parts.push_back("--lines gpio");
      if (lines.chip) parts.push_back("--chip " + *lines.chip);
      if (lines.resetLine) parts.push_back("--reset-line " + *lines.resetLine);
      if (lines.testLine) parts.push_back("--test-line " + *lines.testLine);
      if (lines.resetActiveLow) parts.push_back("--reset-active-low");
      if (lines.testActiveLow) parts.push_back("--test-active-low");
      break;
    case LineKind::kSocket:
      return {};
  }
  return joined(parts, " ");
}

OpenProblem openProblem(int error) {
  switch (error) {
    case 0:
      return OpenProblem::kNone;
    case EACCES:
    case EPERM:
      return OpenProblem::kPermission;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return OpenProblem::kMissing;
    case EWOULDBLOCK:
      return OpenProblem::kBusy;
    default:
      return OpenProblem::kOther;
  }
}

std::string openAdvice(const std::string &device, int error,
                       const std::string &group,
                       const std::vector<std::string> &serialDevices,
                       const std::string &holder) {
  switch (openProblem(error)) {
    case OpenProblem::kNone:
      return {};
    case OpenProblem::kPermission:
      if (group.empty() || group == "root") {
        return device +
               " cannot be opened: permission denied; run as a user who may "
               "open it, or give it a udev rule with a group of yours";
      }
      return device +
             " cannot be opened: permission denied; it belongs to "
             "the group " +
             group + ": add yourself with 'sudo usermod -aG " + group +
             " $USER' and log in again";
    case OpenProblem::kMissing:
      if (serialDevices.empty()) {
        return device +
               " does not exist, and no serial device does (is the adapter "
               "plugged in?)";
      }
      return device + " does not exist; serial devices that do: " +
             joined(serialDevices, ", ");
    case OpenProblem::kBusy:
      return device + " is in use by another job" +
             (holder.empty() ? "" : ", " + holder) +
             "; it was left alone (an open would move its lines): check "
             "again when that job has ended";
    case OpenProblem::kOther:
      break;
  }
  return device + " cannot be opened: " + std::strerror(error);
}

CheckVerdict checkVerdict(const CheckFindings &f) {
  const std::string failed = "vandrel: check failed: ";
  if (f.openError != 0) {
    return {failed + openAdvice(f.device, f.openError, f.group, f.serialDevices,
                                f.holder),
            exitCodeForStatus(kStatusNoPort)};
  }
  if (!f.portOpened) {
    return {failed + "the library could not open " + f.device +
                (f.libraryMessage.empty() ? "" : ": " + f.libraryMessage),
            exitCodeForStatus(kStatusNoPort)};
  }
  if (!f.linesDriven) {
    std::string line =
        failed + "reset and TEST cannot be driven" +
        (f.libraryMessage.empty() ? "" : ": " + f.libraryMessage);
    if (!f.lines.kind) {
      line +=
          "; the registry does not say how they are wired: describe them "
          "with --lines modem, gpio or socket, or write a registry with "
          "'vandrel setup'";
    }
    return {line, exitCodeForStatus(kStatusDeviceError)};
  }
  const std::string application = applicationWords(f.application);
  if (f.lineEchoes) {
    std::string line =
        failed +
        "the serial line echoes every byte sent (is TX joined to "
        "RX, or does the adapter echo?)";
    line += f.loaderAnswered
                ? ": the loader answers after the echo, but a flash takes the "
                  "echo for the loader's answer and cannot work"
                : ", and the loader did not answer";
    if (!application.empty()) line += "; " + application;
    return {line, exitCodeForStatus(kStatusUnexpected)};
  }
  if (f.loaderAnswered) {
    std::string line = "vandrel: check passed: " + f.device +
                       " opens, reset and TEST move and the loader answers";
    if (!application.empty()) line += "; " + application;
    return {line, kExitSuccess, true};
  }
  if (!f.workingVariants.empty()) {
    std::vector<std::string> advice;
    for (const LineVariant &variant : f.workingVariants) {
      advice.push_back(variantAdvice(f, variant));
    }
    std::string line = failed +
                       "the loader answers only with other line options: " +
                       joined(advice, "; or ");
    if (f.lines.kind == LineKind::kSocket) {
      line += " (the line service or the board has the lines that way)";
    }
    if (!application.empty()) line += "; " + application;
    return {line, kExitCheckWiring};
  }
  std::string line = failed + "the loader never answered on " + f.device;
  if (f.variantsTried) line += ", with any wiring of reset and TEST";
  if (f.application == AppAnswer::kAnswered ||
      f.application == AppAnswer::kOtherByte) {
    line +=
        ", but the application answers after a reset, so the serial line "
        "and reset work: check the TEST pin's wiring and that the MCU's "
        "loader can start (an image that set the key at 0xFFDE to 0xAA55 "
        "has disabled it for good)";
  } else {
    line +=
        ", and no application answered after a reset: check TX to the MCU's "
        "loader receive pin, RX from its loader transmit pin, ground and "
        "the MCU's power";
  }
  if (!f.variantsTried && !f.lines.kind) {
    line += " (the lines' wiring is not known, so no other was tried)";
  }
  return {line, exitCodeForStatus(kStatusTimeout)};
}

}  // namespace vandrel::cli
