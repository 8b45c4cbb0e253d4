// SPDX-License-Identifier: MIT
// What `vandrel check` finds, in words. The check runs in order: can the
// device be opened, can reset and TEST be driven, does the loader answer the
// synchronisation after the entry sequence, does the application answer the
// calibration byte after a plain reset. When the loader stays silent it
// tries the other wirings of the two lines (each inverted, swapped) and
// keeps those under which the loader answers. check_command.cpp runs the
// checks through the library; this part only names what they found, so
// that unit tests walk every verdict.
//
// The check sends nothing but the synchronisation byte and the calibration
// byte: no password, no erase, nothing that changes the MCU's flash.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/board_registry.h"

namespace vandrel::cli {

// One way the board may connect the two lines, relative to what the line
// options say.
struct LineVariant {
  bool swap = false;  // the reset line reaches TEST and the TEST line reset
  bool invertReset = false;  // the reset line arrives inverted
  bool invertTest = false;   // the TEST line arrives inverted
  bool operator==(const LineVariant &) const = default;
};

// The seven wirings other than the one given, fewest changes first.
std::vector<LineVariant> otherVariants();

// The line options that describe the board if it is wired as `variant`
// says, relative to `lines`. modem: the flags toggle; gpio: the two lines'
// names trade places and the active-low flags toggle. A socket has no such
// options: its lines come back unchanged (the check puts a line proxy in
// front of the service instead).
LineOptions applyVariant(const LineOptions &lines, const LineVariant &variant);

// In words: "reset and TEST swapped, reset inverted".
std::string describeVariant(const LineVariant &variant);

// The command-line options that describe `lines`, e.g. "--lines modem
// --swap-lines"; empty for a socket or unknown lines.
std::string lineOptionsText(const LineOptions &lines);

enum class OpenProblem {
  kNone,
  kPermission,  // EACCES, EPERM
  kMissing,     // ENOENT, ENXIO, ENODEV
  kBusy,        // EWOULDBLOCK: another job holds the port's lock
  kOther,
};
OpenProblem openProblem(int error);

// What is wrong with opening `device` and what to do, without "vandrel:",
// e.g. "permission denied; it belongs to the group dialout: ...".
// `group` is the name of the device's group (empty when unknown);
// `serialDevices` the serial devices that do exist; `holder` the job that
// holds a busy port ("process PID (NAME)", empty when unknown).
std::string openAdvice(const std::string &device, int error,
                       const std::string &group,
                       const std::vector<std::string> &serialDevices,
                       const std::string &holder = {});

enum class AppAnswer { kNotAsked, kAnswered, kSilent, kOtherByte };

struct CheckFindings {
  std::string device;
  int openError = 0;  // errno of opening the device; 0: it opened
  std::string group;  // the device's group, for a permission problem
  std::vector<std::string> serialDevices;  // for a missing device
  std::string holder;                      // for a port another job holds
  // The library's open of the port (which also connects to the lines).
  bool portOpened = false;
  bool linesDriven = false;
  // What the library logged about a failed open or line change.
  std::string libraryMessage;
  bool loaderAnswered = false;  // with the lines as given
  // Every byte sent came back on the receive line before any answer (TX
  // joined to RX, an echoing adapter): the check looks past its own bytes,
  // but a flash would take them for the loader's answers.
  bool lineEchoes = false;
  // The lines as given or as the registry describes them; kind unset: not
  // known, so no other wiring was tried.
  LineOptions lines;
  bool variantsTried = false;
  std::vector<LineVariant> workingVariants;
  AppAnswer application = AppAnswer::kNotAsked;
};

struct CheckVerdict {
  std::string finalLine;  // "vandrel: check passed: ..." or "... failed: ..."
  int exitCode = 0;
  bool passed = false;
};

CheckVerdict checkVerdict(const CheckFindings &findings);

}  // namespace vandrel::cli
