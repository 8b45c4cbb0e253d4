// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdlib>
#include <cstring>

#include "help.h"

namespace sim {
namespace {

constexpr char kIntro[] =
    R"(Usage: vandrel-mcu-sim --link PATH [options]

A simulated MSP430 F2xx with its serial bootstrap loader (by default the
2.02 loader as documented: see docs/simulator.md) and a small application,
behind a pseudo-terminal (the serial port) and a Unix socket that drives its
two control lines. It prints "ready" once the link, the socket and the
registry exist, and runs until SIGTERM or SIGINT (or the end of its standard
input with --exit-with-stdin). SIGUSR1 writes the dump without stopping.

Options:
)";

constexpr char kLines[] =
    R"(
Control lines: the socket takes lines "0 GPIO VALUE\n" and answers each with
"CODE\n" (0: done). GPIO 0 is the reset line (1 holds the MCU in reset),
GPIO 1 the TEST pin. Other GPIO numbers, methods or values answer 22.
Loader entry: hold reset, give TEST two rising edges, release reset while
TEST is high, each level held at least 1 ms. Releasing reset with TEST low
starts the application when the reset vector 0xFFFE is programmed.

Faults (CMD and BYTE: two hex digits; N: a decimal count from 1; ":N" means
only the first N occurrences, otherwise every occurrence):
)";

bool parseHex16(const std::string &s, uint16_t &out) {
  size_t n = s.size();
  if (n == 0 || n > 4 || std::strspn(s.c_str(), "0123456789abcdefABCDEF") != n)
    return false;
  out = static_cast<uint16_t>(std::strtoul(s.c_str(), nullptr, 16));
  return true;
}

bool parseUnsigned(const std::string &s, uint32_t &out) {
  size_t n = s.size();
  if (n == 0 || n > 10 || std::strspn(s.c_str(), "0123456789") != n)
    return false;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFULL) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool fail(std::string &error, const char *why) {
  error = why;
  return false;
}

using S = const std::string &;
constexpr OptionSpec kOptions[] = {
    {"--link", "PATH", "where to link the serial device (required)",
     [](Options &o, S v, std::string &) { return o.link = v, true; }},
    {"--registry", "DIR", "write a device registry tree for this MCU into DIR",
     [](Options &o, S v, std::string &) { return o.registry = v, true; }},
    {"--socket", "PATH",
     "the control-line socket (default: PATH.lines next to the link, or "
     "/tmp/vandrel-mcu-sim-PID.lines when that path is too long for a "
     "socket)",
     [](Options &o, S v, std::string &) { return o.socket = v, true; }},
    {"--board", "NAME", "root name in the registry (default R57AP)",
     [](Options &o, S v, std::string &) { return o.board = v, true; }},
    {"--board-rev", "N", "board revision in the registry (default 3)",
     [](Options &o, S v, std::string &e) {
       return parseUnsigned(v, o.boardRev) ||
              fail(e, "--board-rev needs a decimal number");
     }},
    {"--boot-args", "TEXT", "boot arguments in the registry (default empty)",
     [](Options &o, S v, std::string &) { return o.bootArgs = v, true; }},
    {"--chip-id", "HEX", "chip id at 0x0FF0, high byte first (default F237)",
     [](Options &o, S v, std::string &e) {
       return parseHex16(v, o.chipId) ||
              fail(e, "--chip-id needs one to four hex digits");
     }},
    {"--bsl-version", "HEX", "loader version at 0x0FFA (default 0202)",
     [](Options &o, S v, std::string &e) {
       return parseHex16(v, o.bslVersion) ||
              fail(e, "--bsl-version needs one to four hex digits");
     }},
    {"--start", "MODE",
     "reset: start as after power-on with both lines released (the "
     "application runs if the reset vector is programmed); bsl: the loader "
     "runs, locked, at 9600 baud; app: the application runs (default reset)",
     [](Options &o, S v, std::string &e) {
       if (v == "reset") return o.start = StartMode::kReset, true;
       if (v == "bsl") return o.start = StartMode::kLoader, true;
       if (v == "app") return o.start = StartMode::kApplication, true;
       return fail(e, "--start takes reset, bsl or app");
     }},
    {"--part", "NAME",
     "the MCU part: its memory map, key word and chip id (default F2370, "
     "chip id F237; see docs/simulator.md for the table); give it before "
     "--memory or --chip-id to change one of them",
     [](Options &o, S v, std::string &e) {
       const vandrel::parts::Part *part = vandrel::parts::findPart(v);
       if (part == nullptr)
         return fail(
             e, ("--part takes one of " + vandrel::parts::partNames()).c_str());
       o.memory = MemoryMap::of(*part);
       o.chipId = part->chipId;
       o.partName = part->name;
       return true;
     }},
    {"--memory", "MAP",
     "memory map, e.g. ram=0200-09FF,info=1000-10FF,main=8000-FFFF (the "
     "F2370's, the default; hex, inclusive; parts left out keep theirs)",
     [](Options &o, S v, std::string &e) { return o.memory.parse(v, e); }},
    {"--load", "FILE",
     "initial RAM and flash contents from a 65536-byte image in --dump "
     "format",
     [](Options &o, S v, std::string &) { return o.load = v, true; }},
    {"--realtime", "",
     "pace every character at the line speed (11 bits) and take the flash's "
     "programming and erase times",
     [](Options &o, S, std::string &) { return o.realtime = true; }},
    {"--flash-clock", "HZ",
     "flash timing generator for --realtime (default 350000)",
     [](Options &o, S v, std::string &e) {
       return (parseUnsigned(v, o.flashClockHz) && o.flashClockHz != 0) ||
              fail(e, "--flash-clock needs a frequency in Hz");
     }},
    {"--settle-ms", "N",
     "after a change of baud rate the loader's clock settles for N ms: "
     "what starts to arrive within N ms after the acknowledgement has left "
     "is lost (default 10; 0: none)",
     [](Options &o, S v, std::string &e) {
       return (parseUnsigned(v, o.settleMs) && o.settleMs <= 10000) ||
              fail(e, "--settle-ms needs a number of milliseconds, 0-10000");
     }},
    {"--turnaround-us", "N",
     "a character whose start bit comes less than N microseconds after the "
     "loader's last character is missed (default 1200, the loader guide's "
     "least gap; 0: any gap is taken)",
     [](Options &o, S v, std::string &e) {
       return (parseUnsigned(v, o.turnaroundUs) && o.turnaroundUs <= 1000000) ||
              fail(e, "--turnaround-us needs microseconds, 0-1000000");
     }},
    {"--wrong-password", "MODE",
     "erase (the default, as the 2.xx loaders): a wrong password is "
     "acknowledged and erases main and information memory unless the key "
     "at 0xFFDE is 0000; refuse: it is answered 0xA0 and erases nothing",
     [](Options &o, S v, std::string &e) {
       if (v == "erase") return o.wrongPassword = WrongPassword::kErase, true;
       if (v == "refuse") return o.wrongPassword = WrongPassword::kRefuse, true;
       return fail(e, "--wrong-password takes erase or refuse");
     }},
    {"--chip-seed", "N",
     "which chip: its factory information segment A (calibration constants "
     "and checksum) follows from N (default 1; 0-511 differ in their 1 MHz "
     "constants). --load of a dump with a valid segment A makes that the "
     "chip's own",
     [](Options &o, S v, std::string &e) {
       return parseUnsigned(v, o.chipSeed) ||
              fail(e, "--chip-seed needs a decimal number");
     }},
    {"--keep-segment-a", "",
     "a kinder chip than any 2.0x part: mass erase and a wrong password keep "
     "information segment A (0x10C0-0x10FF) as though LOCKA stayed set "
     "(by default the loader clears LOCKA at entry and they erase it)",
     [](Options &o, S, std::string &) { return o.keepSegmentA = true; }},
    {"--app-ignores-calibration", "",
     "the application sets its clock without segment A: it answers the "
     "calibration byte whatever segment A holds (by default only while it "
     "holds this chip's own 1 MHz constants)",
     [](Options &o, S, std::string &) {
       return o.applicationUsesCalibration = false, true;
     }},
    {"--dump", "FILE",
     "write the 64 KiB address space to FILE at exit and on SIGUSR1 "
     "(address 0 at offset 0)",
     [](Options &o, S v, std::string &) { return o.dump = v, true; }},
    {"--trace", "FILE", "write every frame and line change to FILE",
     [](Options &o, S v, std::string &) { return o.trace = v, true; }},
    {"--exit-with-stdin", "",
     "stop at the end of standard input (otherwise it is never read)",
     [](Options &o, S, std::string &) { return o.exitWithStdin = true; }},
    {"--fault", "FAULT", "inject a fault; may be given several times",
     [](Options &o, S v, std::string &e) { return o.faults.add(v, e); }},
    {"--help", "", "show this text",
     [](Options &o, S, std::string &) { return o.help = true; }},
};

const OptionSpec *findOption(std::string_view name) {
  for (const OptionSpec &s : kOptions)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptions; }

std::string helpText() {
  std::string out = kIntro;
  for (const OptionSpec &s : kOptions) {
    std::string term(s.name);
    if (!s.arg.empty()) term += " " + std::string(s.arg);
    appendHelpEntry(out, term, s.help);
  }
  out += kLines;
  out += faultHelp();
  return out;
}

bool parseOptions(int argc, char **argv, Options &o, std::string &error) {
  for (int i = 1; i < argc; ++i) {
    // Both "--name value" and "--name=value".
    std::string name = argv[i];
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionSpec *row = findOption(name);
    if (row == nullptr) {
      error = "unknown option " + std::string(argv[i]) + " (see --help)";
      return false;
    }
    if (row->arg.empty() && hasValue) {
      error = name + " takes no value";
      return false;
    }
    if (!row->arg.empty() && !hasValue) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (!row->apply(o, value, error)) return false;
  }
  if (!o.help && o.link.empty()) {
    error = "--link PATH is required (see --help)";
    return false;
  }
  return true;
}

}  // namespace sim
