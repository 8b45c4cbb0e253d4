#include "options.h"

#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

const char kHelp[] =
    R"(Usage: vandrel-mcu-sim --link PATH [options]

A simulated MSP430 F2xx with its serial bootstrap loader and a small
application, behind a pseudo-terminal (the serial port) and a Unix socket
that drives its two control lines. It prints "ready" once the link, the
socket and the registry exist, and runs until SIGTERM, SIGINT or the end of
its standard input. SIGUSR1 writes the dump without stopping.

Options:
  --link PATH          where to link the serial device (required)
  --registry DIR       write a device registry tree for this MCU into DIR
  --socket PATH        the control-line socket (default: PATH.lines next
                       to the link, or /tmp/vandrel-mcu-sim-PID.lines when
                       that path is too long for a socket)
  --board NAME         root name in the registry (default R57AP)
  --board-rev N        board revision in the registry (default 3)
  --boot-args TEXT     boot arguments in the registry (default empty)
  --chip-id HEX        chip id at 0x0FF0, high byte first (default F237)
  --bsl-version HEX    loader version at 0x0FFA (default 0202)
  --start MODE         reset: start as after power-on with both lines
                       released (the application runs if the reset vector
                       is programmed); bsl: the loader runs, locked, at
                       9600 baud; app: the application runs (default reset)
  --memory MAP         memory map, e.g. ram=0200-09FF,info=1000-10FF,
                       main=1100-FFFF (the default; hex, inclusive; parts
                       left out keep their default)
  --load FILE          initial RAM and flash contents from a 65536-byte
                       image in --dump format
  --realtime           pace every character at the line speed (11 bits)
                       and take the flash's programming and erase times
  --flash-clock HZ     flash timing generator for --realtime (default
                       350000)
  --dump FILE          write the 64 KiB address space to FILE at exit and
                       on SIGUSR1 (address 0 at offset 0)
  --trace FILE         write every frame and line change to FILE
  --ignore-stdin       do not stop at the end of standard input
  --fault FAULT        inject a fault; may be given several times
  --help               show this text

Control lines: the socket takes lines "0 GPIO VALUE\n" and answers each with
"CODE\n" (0: done). GPIO 0 is the reset line (1 holds the MCU in reset),
GPIO 1 the TEST pin. Other GPIO numbers, methods or values answer 22.
Loader entry: hold reset, give TEST two rising edges, release reset while
TEST is high, each level held at least 1 ms. Releasing reset with TEST low
starts the application when the reset vector 0xFFFE is programmed.

Faults (CMD and BYTE: two hex digits; N: a decimal count from 1; ":N" means
only the first N occurrences, otherwise every occurrence):
  nak:CMD[:N]             answer frames of command CMD with 0xA0 and do
                          not carry them out
  wrong-ack:CMD:BYTE[:N]  answer frames of command CMD with BYTE instead of
                          0x90 (the command is carried out); for commands
                          that answer a data frame, BYTE replaces its
                          first byte
  silent:CMD[:N]          give no answer to frames of command CMD (they are
                          not carried out)
  silent-loader           the loader starts but never answers anything
  bad-checksum:CMD[:N]    corrupt the checksum of data frames answering CMD
  corrupt-tx:N            flip all bits of the N-th byte the MCU sends
  drop-tx:N               do not send the N-th byte the MCU would send
  refuse-line:N[:CODE]    refuse the N-th line-change request with CODE
                          (default 5); the line does not change
  app-trash:N             the application answers 0x00 instead of 0xDB on
                          its first N starts
  app-silent              the application never answers
  hangup:N                after acknowledging the N-th RX data block, hang
                          up the line and exit as on SIGTERM
  password-erase          a wrong password also erases main and information
                          memory, as some F2xx loaders do
)";

bool parseHex16(const char *s, uint16_t &out) {
  size_t n = std::strlen(s);
  if (n == 0 || n > 4 || std::strspn(s, "0123456789abcdefABCDEF") != n)
    return false;
  out = static_cast<uint16_t>(std::strtoul(s, nullptr, 16));
  return true;
}

bool parseUnsigned(const char *s, uint32_t &out) {
  size_t n = std::strlen(s);
  if (n == 0 || n > 10 || std::strspn(s, "0123456789") != n) return false;
  unsigned long long v = std::strtoull(s, nullptr, 10);
  if (v > 0xFFFFFFFFULL) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const char *helpText() { return kHelp; }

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
    if (name == "--help" || name == "--realtime" || name == "--ignore-stdin") {
      if (hasValue) {
        error = name + " takes no value";
        return false;
      }
      if (name == "--help") o.help = true;
      if (name == "--realtime") o.realtime = true;
      if (name == "--ignore-stdin") o.ignoreStdin = true;
      continue;
    }
    static const char *const kWithValue[] = {
        "--link",      "--registry",  "--socket",  "--board",
        "--board-rev", "--boot-args", "--chip-id", "--bsl-version",
        "--start",     "--memory",    "--load",    "--flash-clock",
        "--dump",      "--trace",     "--fault"};
    bool known = false;
    for (const char *k : kWithValue) known = known || name == k;
    if (!known) {
      error = "unknown option " + std::string(argv[i]) + " (see --help)";
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    const char *v = value.c_str();
    if (name == "--link") {
      o.link = value;
    } else if (name == "--registry") {
      o.registry = value;
    } else if (name == "--socket") {
      o.socket = value;
    } else if (name == "--board") {
      o.board = value;
    } else if (name == "--board-rev") {
      if (!parseUnsigned(v, o.boardRev)) {
        error = "--board-rev needs a decimal number";
        return false;
      }
    } else if (name == "--boot-args") {
      o.bootArgs = value;
    } else if (name == "--chip-id") {
      if (!parseHex16(v, o.chipId)) {
        error = "--chip-id needs one to four hex digits";
        return false;
      }
    } else if (name == "--bsl-version") {
      if (!parseHex16(v, o.bslVersion)) {
        error = "--bsl-version needs one to four hex digits";
        return false;
      }
    } else if (name == "--start") {
      if (value == "reset") {
        o.start = StartMode::kReset;
      } else if (value == "bsl") {
        o.start = StartMode::kLoader;
      } else if (value == "app") {
        o.start = StartMode::kApplication;
      } else {
        error = "--start takes reset, bsl or app";
        return false;
      }
    } else if (name == "--memory") {
      if (!o.memory.parse(value, error)) return false;
    } else if (name == "--load") {
      o.load = value;
    } else if (name == "--flash-clock") {
      if (!parseUnsigned(v, o.flashClockHz) || o.flashClockHz == 0) {
        error = "--flash-clock needs a frequency in Hz";
        return false;
      }
    } else if (name == "--dump") {
      o.dump = value;
    } else if (name == "--trace") {
      o.trace = value;
    } else if (name == "--fault") {
      if (!o.faults.add(value, error)) return false;
    }
  }
  if (!o.help && o.link.empty()) {
    error = "--link PATH is required (see --help)";
    return false;
  }
  return true;
}

}  // namespace sim
