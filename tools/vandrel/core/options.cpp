#include "core/options.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "core/read_back.h"
#include "core/statuses.h"
#include "core/version.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

constexpr auto kCommands = std::to_array<CommandRow>({
    {CommandId::kFlash, "flash", "re-flash the MCU (the default command)",
     "Re-flashes the board's MSP430 MCU through its serial bootstrap loader\n"
     "with libVandrel, showing the library's log and the job's progress.\n"
     "The image may be TI-TXT, Intel HEX, S-record or ELF (32-bit, MSP430):\n"
     "another format than TI-TXT is converted once, in memory, and the\n"
     "library is handed a TI-TXT copy in a private directory.\n"
     "Afterwards it enters the loader again, unlocks it with the image's own\n"
     "vector table, reads every byte of the image back and compares it\n"
     "(--no-verify skips this).\n"
     "With --lines it describes the board to the library itself, in a\n"
     "private registry that is removed afterwards.\n"
     "The job keeps information segment A, the chip's factory calibration:\n"
     "it unlocks first with the board's recorded password (a blank chip's\n"
     "32 x 0xFF without one, or the --password image the MCU holds), checks\n"
     "the part, keeps a copy and erases main memory only; see\n"
     "docs/calibration.md."},
    {CommandId::kRead, "read", "write the MCU's memory to a file",
     "Enters the loader, unlocks it with the vector table (0xFFE0-0xFFFF) of\n"
     "the --password image, reads the --range ranges (default\n"
     "1000-10BF,1100-FFFF: information and main flash without segment A,\n"
     "the chip's own calibration, so a read-out flashes onto any board) and "
     "writes them to --output: TI-TXT,\n"
     "Intel HEX, S-record or raw bytes, by the name's ending or --format.\n"
     "The --password image may be TI-TXT, Intel HEX, S-record or ELF.\n"
     "Then it leaves the loader.\n"
     "WARNING: a 2xx loader erases the whole flash on a wrong password\n"
     "unless the key at 0xFFDE is 0000, so vandrel sends one only with --yes."},
    {CommandId::kInfo, "info", "ask the MCU's loader who it is",
     "Enters the loader and says whether it answered; with --password it\n"
     "also unlocks it and prints the chip id, the loader version and the\n"
     "key at 0xFFDE. Then it leaves the loader. Without --password nothing is "
     "sent that can erase.\n"
     "WARNING: a 2xx loader erases the whole flash on a wrong password\n"
     "unless the key at 0xFFDE is 0000, so vandrel sends one only with --yes."},
    {CommandId::kSetup, "setup", "write a registry that describes the board",
     "Writes a lasting device registry for the board: its MCU node, name and\n"
     "revision, and how reset and TEST are wired (--lines ...). Every value\n"
     "is checked before anything is written; an existing registry is kept\n"
     "unless --force is given."},
    {CommandId::kCheck, "check", "check the wiring and permissions",
     "Checks in order that the device opens, that reset and TEST can be\n"
     "driven, that the loader answers a synchronisation after the entry\n"
     "sequence, and that the application answers its calibration byte\n"
     "after a plain reset. When the loader stays silent it tries the other\n"
     "wirings of reset and TEST (each inverted, swapped) and prints the\n"
     "line options under which the loader answered. It sends no password\n"
     "and no erase: the MCU's flash is left as it is."},
});

// gSerialPortPath holds 200 characters with the terminator.
constexpr size_t kMaxDevicePathLength = 199;

// Commands that an option is limited to.
constexpr CommandId kFlashOnly[] = {CommandId::kFlash};
constexpr CommandId kSetupOnly[] = {CommandId::kSetup};
// Commands that describe the board's lines.
constexpr CommandId kBoardCommands[] = {CommandId::kFlash, CommandId::kRead,
                                        CommandId::kInfo, CommandId::kSetup,
                                        CommandId::kCheck};
// Commands that write a file and refuse to replace one without --force.
constexpr CommandId kReplacingCommands[] = {CommandId::kRead,
                                            CommandId::kSetup};
constexpr CommandId kReadAndInfo[] = {CommandId::kRead, CommandId::kInfo};
constexpr CommandId kReadOnly[] = {CommandId::kRead};
constexpr CommandId kImageCommands[] = {CommandId::kFlash, CommandId::kRead,
                                        CommandId::kInfo};
// Commands that open the port: they take --device.
constexpr CommandId kPortCommands[] = {CommandId::kFlash, CommandId::kRead,
                                       CommandId::kInfo, CommandId::kCheck};

std::string setLines(Options &options, std::string_view value) {
  const auto kind = parseLineKind(std::string(value));
  if (!kind) {
    return "--lines takes modem, gpio or socket, not \"" + std::string(value) +
           "\"";
  }
  options.board.lines.kind = kind;
  return {};
}

std::string setBoardRevision(Options &options, std::string_view value) {
  const auto revision = parseBoardRevision(std::string(value));
  if (!revision) {
    return "--board-rev takes a decimal number below 2^32, not \"" +
           std::string(value) + "\"";
  }
  options.board.boardRevision = revision;
  return {};
}

// A read names the format it writes, the others the one they read; which
// of the two is known only once the whole command line is read.
std::string setFormat(Options &options, std::string_view value) {
  const FormatRow *row = findFormat(value);
  if (row == nullptr) {
    return "--format takes " + formatNames(false) + ", not \"" +
           std::string(value) + "\"";
  }
  options.format = row->format;
  return {};
}

std::string setText(std::optional<std::string> &slot, std::string_view value,
                    std::string_view name) {
  if (value.empty()) return std::string(name) + " needs a non-empty value";
  slot = std::string(value);
  return {};
}

std::string setVerbosity(Options &options, Verbosity verbosity) {
  const Verbosity other =
      verbosity == Verbosity::kQuiet ? Verbosity::kVerbose : Verbosity::kQuiet;
  if (options.verbosity == other) {
    return "--quiet and --verbose exclude each other";
  }
  options.verbosity = verbosity;
  return {};
}

constexpr auto kOptions = std::to_array<OptionRow>({
    {"--image", "", "FILE",
     "image to write: TI-TXT, Intel HEX, S-record or ELF\n"
     "(default: the image file that belongs to this host's\n"
     "hardware platform)",
     kFlashOnly,
     [](Options &o, std::string_view v) {
       return setText(o.imagePath, v, "--image");
     }},
    {"--verify", "", "",
     "read the flash back after the job and compare it\n"
     "with the image (the default)",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.verify = true;
       return std::string();
     }},
    {"--no-verify", "", "", "trust the loader's acknowledgements alone",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.verify = false;
       return std::string();
     }},
    {"--allow-bsl-disable", "", "",
     "flash an image that sets the loader's key at 0xFFDE\n"
     "to 0xAA55, which disables the loader for good",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.allowBslDisable = true;
       return std::string();
     }},
    {"--password", "", "FILE",
     "unlock the loader with FILE's vector table; a wrong\n"
     "one makes a 2xx loader ERASE THE WHOLE FLASH unless\n"
     "the key at 0xFFDE is 0000. flash: FILE is the image\n"
     "the MCU holds now, tried instead of the recorded\n"
     "password",
     kImageCommands,
     [](Options &o, std::string_view v) {
       return setText(o.passwordPath, v, "--password");
     }},
    {"--calibration-belongs", "", "",
     "the kept copy of information segment A (the factory\n"
     "calibration) is this chip's: write it back even when\n"
     "the recorded password failed",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.calibrationBelongs = true;
       return std::string();
     }},
    {"--write-segment-a", "", "",
     "flash an image with bytes in information segment A\n"
     "(0x10C0-0x10FF), replacing the factory calibration",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.writeSegmentA = true;
       return std::string();
     }},
    {"--yes", "", "",
     "send the --password image's vector table without\n"
     "asking (needed: a wrong one may erase the flash)",
     kReadAndInfo,
     [](Options &o, std::string_view) {
       o.yes = true;
       return std::string();
     }},
    {"--range", "", "A-B",
     "addresses to read, hexadecimal, inclusive; may be\n"
     "repeated (default 1000-10BF and 1100-FFFF: all but\n"
     "segment A)",
     kReadOnly,
     [](Options &o, std::string_view v) {
       std::string error;
       const auto range = parseAddressRange(v, error);
       if (range) o.ranges.push_back(*range);
       return error.empty() ? error
                            : "--range " + std::string(v) + ": " + error;
     }},
    {"--output", "-o", "FILE",
     "file to write, in the format its name ends in: .hex\n"
     "or .ihex Intel HEX, .srec .s19 .s28 .s37 or .mot\n"
     "S-record, .bin raw bytes, else TI-TXT",
     kReadOnly,
     [](Options &o, std::string_view v) {
       return setText(o.outputPath, v, "--output");
     }},
    {"--format", "", "FORMAT",
     "ti-txt, ihex, srec or elf: the format of --image or\n"
     "--password, found from the file's content when not\n"
     "given; for read the format of --output (ti-txt, ihex,\n"
     "srec or raw), found from its name when not given",
     kImageCommands, setFormat},
    {"--device", "", "PATH",
     "serial device of the MCU's loader (default: the\n"
     "library's, {defaultDevice})",
     kPortCommands,
     [](Options &o, std::string_view v) {
       // The library keeps 199 characters of the path and would open
       // whatever device the cut path names; it refuses a longer one too.
       if (v.size() > kMaxDevicePathLength) {
         return "--device: the path has " + std::to_string(v.size()) +
                " characters; the library takes at most " +
                std::to_string(kMaxDevicePathLength);
       }
       std::string error = setText(o.devicePath, v, "--device");
       if (error.empty()) o.devices.emplace_back(v);
       return error;
     }},
    {"--devices", "", "FILE",
     "flash: one device a line from FILE (- for standard\n"
     "input), each flashed as --device would be",
     kFlashOnly,
     [](Options &o, std::string_view v) {
       return setText(o.devicesFile, v, "--devices");
     }},
    {"--jobs", "-j", "N",
     "flash: with several boards, at most N flashed at\n"
     "once (default: all)",
     kFlashOnly,
     [](Options &o, std::string_view v) {
       unsigned value = 0;
       const auto [end, error] =
           std::from_chars(v.data(), v.data() + v.size(), value);
       if (v.empty() || error != std::errc() || end != v.data() + v.size() ||
           value == 0) {
         return "--jobs takes a number of at least 1, not \"" +
                std::string(v) + "\"";
       }
       o.jobs = value;
       return std::string();
     }},
    {"--if-changed", "", "",
     "read the image's bytes back first and flash only\n"
     "when the MCU holds other bytes (sends the image's\n"
     "vector table as password: a wrong one may erase)",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.ifChanged = true;
       return std::string();
     }},
    {"--lines", "", "KIND",
     "how reset and TEST are wired: modem (the port's own\n"
     "DTR and RTS), gpio (two GPIO lines) or socket (a line\n"
     "service); see docs/wiring.md",
     kBoardCommands, setLines},
    {"--invert-reset", "", "",
     "modem: an inverter sits between the reset line and\n"
     "RST/NMI",
     kBoardCommands,
     [](Options &o, std::string_view) {
       o.board.lines.invertReset = true;
       return std::string();
     }},
    {"--invert-test", "", "",
     "modem: an inverter sits between the TEST line and TEST", kBoardCommands,
     [](Options &o, std::string_view) {
       o.board.lines.invertTest = true;
       return std::string();
     }},
    {"--swap-lines", "", "", "modem: RTS drives RST/NMI and DTR drives TEST",
     kBoardCommands,
     [](Options &o, std::string_view) {
       o.board.lines.swapLines = true;
       return std::string();
     }},
    {"--chip", "", "CHIP",
     "gpio: the GPIO chip, a path such as /dev/gpiochip0\n"
     "or a chip label",
     kBoardCommands,
     [](Options &o, std::string_view v) {
       return setText(o.board.lines.chip, v, "--chip");
     }},
    {"--reset-line", "", "LINE",
     "gpio: the line wired to RST/NMI, an offset or a name", kBoardCommands,
     [](Options &o, std::string_view v) {
       return setText(o.board.lines.resetLine, v, "--reset-line");
     }},
    {"--test-line", "", "LINE",
     "gpio: the line wired to TEST, an offset or a name", kBoardCommands,
     [](Options &o, std::string_view v) {
       return setText(o.board.lines.testLine, v, "--test-line");
     }},
    {"--reset-active-low", "", "",
     "gpio: the reset line is active low (a GPIO wired\n"
     "straight to RST/NMI)",
     kBoardCommands,
     [](Options &o, std::string_view) {
       o.board.lines.resetActiveLow = true;
       return std::string();
     }},
    {"--test-active-low", "", "",
     "gpio: the TEST line is active low (wired through an\n"
     "inverting driver)",
     kBoardCommands,
     [](Options &o, std::string_view) {
       o.board.lines.testActiveLow = true;
       return std::string();
     }},
    {"--socket", "", "PATH",
     "socket: the line service's Unix socket, an absolute\n"
     "path (default: the device's path and \".lines\")",
     kBoardCommands,
     [](Options &o,
        std::string_view
            v) { return setText(o.board.lines.socketPath, v, "--socket"); }},
    {"--registry", "", "DIR",
     "the device registry: read instead of\n"
     "$VANDREL_REGISTRY, written by setup\n"
     "(default {defaultRegistry})",
     kBoardCommands,
     [](Options &o, std::string_view
                        v) { return setText(o.registryDir, v, "--registry"); }},
    {"--board", "", "NAME",
     "setup: the board name, which picks the platform's\n"
     "image when no --image is given (default \"bench\")",
     kSetupOnly,
     [](Options &o,
        std::string_view v) { return setText(o.board.board, v, "--board"); }},
    {"--board-rev", "", "N", "setup: the board revision (default 0)",
     kSetupOnly, setBoardRevision},
    {"--force", "", "",
     "setup: replace an existing registry; read: replace\n"
     "an existing output file",
     kReplacingCommands,
     [](Options &o, std::string_view) {
       o.force = true;
       return std::string();
     }},
    {"--quiet",
     "-q",
     "",
     "show only the final line and error lines",
     {},
     [](Options &o, std::string_view) {
       return setVerbosity(o, Verbosity::kQuiet);
     }},
    {"--verbose",
     "-v",
     "",
     "show every log line, each block written included",
     {},
     [](Options &o, std::string_view) {
       return setVerbosity(o, Verbosity::kVerbose);
     }},
    {"--json",
     "",
     "",
     "print JSON lines on stdout and nothing else there:\n"
     "progress events and a final result object",
     kFlashOnly,
     [](Options &o, std::string_view) {
       o.json = true;
       return std::string();
     }},
    {"--log",
     "",
     "FILE",
     "also write every log line to FILE",
     // Only a flash has a log of the library's lines to copy; the other
     // commands refuse the option rather than accept it and write nothing.
     kFlashOnly,
     [](Options &o, std::string_view v) {
       return setText(o.logPath, v, "--log");
     }},
    {"--help",
     "-h",
     "",
     "show this text",
     {},
     [](Options &o, std::string_view) {
       o.help = true;
       return std::string();
     }},
    {"--version",
     "",
     "",
     "show the versions of this tool and of the library",
     {},
     [](Options &o, std::string_view) {
       o.version = true;
       return std::string();
     }},
});

// The exit codes each command can end with, for its --help; a flash can end
// with every one.
constexpr int kReadExits[] = {0,  1,  2,  11, 12, 13, 14,  15,  16,
                              18, 19, 24, 30, 31, 32, 129, 130, 143};
constexpr int kInfoExits[] = {0,  2,  11, 12, 13, 14,  15,  16,
                              18, 19, 24, 30, 32, 129, 130, 143};
constexpr int kSetupExits[] = {0, 1, 2, 129, 130, 143};
constexpr int kCheckExits[] = {0, 1, 2, 11, 13, 18, 24, 41, 129, 130, 143};

bool commandEndsWith(CommandId command, int exitCode) {
  std::span<const int> codes;
  switch (command) {
    case CommandId::kFlash:
      return exitCode != kExitCheckWiring;
    case CommandId::kRead:
      codes = kReadExits;
      break;
    case CommandId::kInfo:
      codes = kInfoExits;
      break;
    case CommandId::kSetup:
      codes = kSetupExits;
      break;
    case CommandId::kCheck:
      codes = kCheckExits;
      break;
  }
  for (const int code : codes) {
    if (code == exitCode) return true;
  }
  return false;
}

// Several boards are a flash's alone, each named once; without --socket, a
// line service is looked for beside each device, as the simulator puts it.
std::string checkBoards(Options &options) {
  if (options.devices.size() > 1 && options.command != CommandId::kFlash) {
    return "--device is given " + std::to_string(options.devices.size()) +
           " times: only a flash takes several boards";
  }
  for (size_t i = 0; i < options.devices.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (options.devices[i] == options.devices[j]) {
        return "--device " + options.devices[i] + " is given twice";
      }
    }
  }
  const bool severalBoards =
      options.devices.size() > 1 || options.devicesFile.has_value();
  if (severalBoards && options.logPath) {
    return "--log takes one board's log: with several boards, give --json "
           "and keep its lines, which name each board's device";
  }
  if (options.jobs && !severalBoards) {
    return "--jobs applies to several boards (--device given more than once, "
           "or --devices)";
  }
  LineOptions &lines = options.board.lines;
  if (lines.kind == LineKind::kSocket && !lines.socketPath &&
      options.command != CommandId::kSetup && !severalBoards) {
    std::error_code error;
    const std::filesystem::path device = std::filesystem::absolute(
        options.devicePath.value_or(config::kDefaultDevice), error);
    if (!error) lines.socketPath = device.string() + ".lines";
  }
  return {};
}

const OptionRow *findOption(std::string_view arg) {
  for (const OptionRow &row : kOptions) {
    if (arg == row.name || (!row.alias.empty() && arg == row.alias)) {
      return &row;
    }
  }
  return nullptr;
}

std::string optionUsage(const OptionRow &row) {
  std::string text(row.name);
  if (!row.value.empty()) text += " " + std::string(row.value);
  return text;
}

std::string usageLine(const std::string &programName, CommandId command) {
  std::string line = "Usage: " + programName;
  if (command != CommandId::kFlash) {
    line += " " + std::string(commandRow(command).name);
  }
  for (const OptionRow &row : kOptions) {
    if (!optionApplies(row, command) || row.name == "--help" ||
        row.name == "--version" || row.name == "--verbose") {
      continue;
    }
    if (row.name == "--quiet") {
      line += " [--quiet | --verbose]";
    } else {
      line += " [" + optionUsage(row) + "]";
    }
  }
  return line + "\n";
}

}  // namespace

std::span<const CommandRow> commandTable() { return kCommands; }

const CommandRow &commandRow(CommandId id) {
  for (const CommandRow &row : kCommands) {
    if (row.id == id) return row;
  }
  return kCommands.front();
}

std::span<const OptionRow> optionTable() { return kOptions; }

bool optionApplies(const OptionRow &row, CommandId command) {
  if (row.commands.empty()) return true;
  for (CommandId id : row.commands) {
    if (id == command) return true;
  }
  return false;
}

ParseResult parseOptions(const std::vector<std::string> &args) {
  Options options;
  options.arguments = args;
  size_t i = 0;
  if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
    const CommandRow *found = nullptr;
    for (const CommandRow &row : kCommands) {
      if (args[0] == row.name) found = &row;
    }
    if (found == nullptr) return {std::nullopt, "unknown command: " + args[0]};
    options.command = found->id;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    const OptionRow *row = findOption(arg);
    if (row == nullptr) return {std::nullopt, "unknown argument: " + args[i]};
    if (!optionApplies(*row, options.command)) {
      return {std::nullopt, std::string(row->name) + " does not apply to " +
                                std::string(commandRow(options.command).name)};
    }
    std::string value;
    if (row->value.empty()) {
      if (inlineValue) return {std::nullopt, arg + " takes no value"};
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return {std::nullopt, arg + " needs a non-empty value"};
    }
    if (std::string error = row->set(options, value); !error.empty()) {
      return {std::nullopt, error};
    }
  }
  if (std::string error = checkBoards(options); !error.empty()) {
    return {std::nullopt, error};
  }
  if (options.format) {
    const FormatRow &row = formatRow(*options.format);
    if (options.command == CommandId::kRead &&
        *options.format == ImageFormat::kElf) {
      return {std::nullopt,
              "--format elf: read writes ti-txt, ihex, srec or raw"};
    }
    if (options.command != CommandId::kRead && !row.readable) {
      return {std::nullopt, "--format " + std::string(row.name) + ": " +
                                std::string(commandRow(options.command).name) +
                                " reads " + formatNames(true)};
    }
  }
  return {options, {}};
}

std::string usageText(const std::string &programName, CommandId command) {
  std::string text = usageLine(programName, command);
  text += "       " + programName + " --help | --version\n";
  if (command == CommandId::kFlash && kCommands.size() > 1) {
    text += "       " + programName + " COMMAND [options]\n";
  }
  text += "\n" + std::string(commandRow(command).description) + "\n\n";
  if (command == CommandId::kFlash && kCommands.size() > 1) {
    text += "Commands:\n";
    for (const CommandRow &row : kCommands) {
      char line[160];
      std::snprintf(line, sizeof line, "  %-8s %s\n",
                    std::string(row.name).c_str(),
                    std::string(row.summary).c_str());
      text += line;
    }
    text += "\n";
  }
  text += "Options:\n";
  for (const OptionRow &row : kOptions) {
    if (!optionApplies(row, command)) continue;
    std::string label = optionUsage(row);
    if (!row.alias.empty()) label += ", " + std::string(row.alias);
    std::string helpText(row.help);
    for (const auto &[mark, value] :
         {std::pair{std::string_view("{defaultDevice}"),
                    config::kDefaultDevice},
          std::pair{std::string_view("{defaultRegistry}"),
                    config::kDefaultRegistry}}) {
      if (const size_t at = helpText.find(mark); at != std::string::npos) {
        helpText.replace(at, mark.size(), value);
      }
    }
    std::string_view help = helpText;
    bool first = true;
    while (true) {
      const size_t end = help.find('\n');
      char line[200];
      std::snprintf(line, sizeof line, "  %-19s %s\n",
                    first ? label.c_str() : "",
                    std::string(help.substr(0, end)).c_str());
      text += line;
      first = false;
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
    }
  }
  text +=
      "\n"
      "The host's device registry is the directory named by VANDREL_REGISTRY\n"
      "(default " +
      std::string(config::kDefaultRegistry) +
      ").\n"
      "\n"
      "Exit status:\n";
  const auto addRow = [&text, command](int exitCode, std::string_view meaning) {
    if (!commandEndsWith(command, exitCode)) return;
    char line[200];
    std::snprintf(line, sizeof line, "  %3d  %s\n", exitCode,
                  std::string(meaning).c_str());
    text += line;
  };
  const bool flash = command == CommandId::kFlash;
  addRow(kExitSuccess, flash ? statusTable().front().meaning : "done");
  addRow(kExitToolError, flash ? "vandrel itself failed (e.g. the --log file)"
                               : "vandrel itself failed (e.g. a file it "
                                 "writes)");
  addRow(kExitUsage, "usage error");
  addRow(kExitNoMcu,
         "--device given, but the registry has no MCU: nothing flashed");
  for (const StatusRow &row : statusTable().subspan(1)) {
    addRow(row.exitCode, row.meaning);
  }
  addRow(kExitUnknownStatus, "any other library status");
  addRow(kExitVerifyMismatch,
         "the flash read back differs from the image (flash)");
  addRow(kExitCheckWiring,
         "the loader answers only with other line options (check)");
  addRow(kExitSighup, "hung up (SIGHUP): port closed, settings restored");
  addRow(kExitSigint, "interrupted (SIGINT): port closed, settings restored");
  addRow(kExitSigterm, "terminated (SIGTERM): port closed, settings restored");
  return text;
}

std::string versionText() {
  return std::string("vandrel ") + kToolVersion + "\n" +
         "built against libVandrel v" + kLibraryVersion +
         " (known at build time: the library\n"
         "prints its banner only when a flashing job starts)\n";
}

std::string shortUsage(const std::string &programName, CommandId command) {
  std::string help = programName;
  if (command != CommandId::kFlash) {
    help += " " + std::string(commandRow(command).name);
  }
  return usageLine(programName, command) + "Try '" + help +
         " --help' for more.\n";
}

}  // namespace vandrel::cli
