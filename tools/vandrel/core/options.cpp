// SPDX-License-Identifier: MIT
#include "core/options.h"

#include <array>
#include <charconv>
#include <filesystem>

#include "common/part_table.h"
#include "core/read_back.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// gSerialPortPath holds 200 characters with the terminator.
constexpr size_t kMaxDevicePathLength = 199;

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

std::string setPart(Options &options, std::string_view value) {
  const vandrel::parts::Part *part = vandrel::parts::findPart(value);
  if (part == nullptr) {
    return "--part takes one of " + vandrel::parts::partNames() + ", not \"" +
           std::string(value) + "\"";
  }
  options.board.part = part->name;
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

std::string setVerbosity(Options &options, Verbosity verbosity) {
  const Verbosity other =
      verbosity == Verbosity::kQuiet ? Verbosity::kVerbose : Verbosity::kQuiet;
  if (options.verbosity == other) {
    return "--quiet and --verbose exclude each other";
  }
  options.verbosity = verbosity;
  return {};
}

std::string setDevice(Options &options, std::string_view value) {
  // The library keeps 199 characters of the path and would open whatever
  // device the cut path names; it refuses a longer one too.
  if (value.size() > kMaxDevicePathLength) {
    return "--device: the path has " + std::to_string(value.size()) +
           " characters; the library takes at most " +
           std::to_string(kMaxDevicePathLength);
  }
  options.devicePath = std::string(value);
  options.devices.emplace_back(value);
  return {};
}

std::string setJobs(Options &options, std::string_view value) {
  unsigned jobs = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), jobs);
  if (error != std::errc() || end != value.data() + value.size() || jobs == 0) {
    return "--jobs takes a number of at least 1, not \"" + std::string(value) +
           "\"";
  }
  options.jobs = jobs;
  return {};
}

std::string addRange(Options &options, std::string_view value) {
  std::string error;
  const auto range = parseAddressRange(value, error);
  if (range) options.ranges.push_back(*range);
  return error.empty() ? error : "--range " + std::string(value) + ": " + error;
}

template <bool LineOptions::*kField>
std::string setLineFlag(Options &options, std::string_view /*value*/) {
  options.board.lines.*kField = true;
  return {};
}

template <std::optional<std::string> LineOptions::*kField>
std::string setLineText(Options &options, std::string_view value) {
  options.board.lines.*kField = std::string(value);
  return {};
}

template <std::optional<std::string> BoardOptions::*kField>
std::string setBoardField(Options &options, std::string_view value) {
  options.board.*kField = std::string(value);
  return {};
}

// Rows that several commands share, each in one place.
constexpr OptionRow kFormatRow{
    "--format", 0, "FORMAT",
    "ti-txt, ihex, srec or elf: the format of the image,\n"
    "found from the file's content when not given",
    setFormat};
constexpr OptionRow kPasswordRow{
    "--password", 0, "FILE",
    "unlock the loader with FILE's vector table; a wrong\n"
    "one makes a 2xx loader ERASE THE WHOLE FLASH unless\n"
    "the key at 0xFFDE is 0000",
    setText<&Options::passwordPath>};
constexpr OptionRow kFlashPasswordRow{
    "--password", 0, "FILE",
    "FILE is the image the MCU holds now: its vector table\n"
    "is tried instead of the recorded password (a wrong\n"
    "one makes a 2xx loader ERASE THE WHOLE FLASH unless\n"
    "the key at 0xFFDE is 0000)",
    setText<&Options::passwordPath>};
constexpr OptionRow kYesRow{
    "--yes", 0, "",
    "send the --password image's vector table without\n"
    "asking; without it vandrel asks on a terminal and\n"
    "refuses elsewhere (a wrong one may erase the flash)",
    setFlag<&Options::yes>};

constexpr OptionRow kPartRow{
    "--part", 0, "NAME",
    "the board's MCU part (F2330, F2350, F2370, ...): the\n"
    "image must lie in its flash; written into the\n"
    "registry that describes the board (default: the\n"
    "registry's, else F2370)",
    setPart};

// The general options: every command takes them.
constexpr auto kGeneralOptions = std::to_array<OptionRow>({
    {"--quiet", 'q', "", "show only the final line and error lines",
     [](Options &o, std::string_view) {
       return setVerbosity(o, Verbosity::kQuiet);
     }},
    {"--verbose", 'v', "",
     "show every log line of the library, each block\n"
     "written included",
     [](Options &o, std::string_view) {
       return setVerbosity(o, Verbosity::kVerbose);
     }},
    {"--help", 'h', "", "show this text", setFlag<&Options::help>},
    {"--version", 'V', "", "show the versions of this tool and of the library",
     setFlag<&Options::version>},
});

// The port: the commands that open it.
constexpr auto kPortOptions = std::to_array<OptionRow>({
    {"--device", 0, "PATH",
     "serial device of the MCU's loader (default:\n"
     "$VANDREL_DEVICE, else the library's,\n"
     "{defaultDevice})",
     setDevice},
});

// How the board is wired and where its registry is: every command.
constexpr auto kWiringOptions = std::to_array<OptionRow>({
    {"--lines", 0, "KIND",
     "how reset and TEST are wired: modem (the port's own\n"
     "DTR and RTS), gpio (two GPIO lines) or socket (a line\n"
     "service); see {docDir}/wiring.md",
     setLines},
    {"--invert-reset", 0, "",
     "modem: an inverter sits between the reset line and\n"
     "RST/NMI",
     setLineFlag<&LineOptions::invertReset>},
    {"--invert-test", 0, "",
     "modem: an inverter sits between the TEST line and TEST",
     setLineFlag<&LineOptions::invertTest>},
    {"--swap-lines", 0, "", "modem: RTS drives RST/NMI and DTR drives TEST",
     setLineFlag<&LineOptions::swapLines>},
    {"--chip", 0, "CHIP",
     "gpio: the GPIO chip, a path such as /dev/gpiochip0\n"
     "or a chip label",
     setLineText<&LineOptions::chip>},
    {"--reset-line", 0, "LINE",
     "gpio: the line wired to RST/NMI, an offset or a name",
     setLineText<&LineOptions::resetLine>},
    {"--test-line", 0, "LINE",
     "gpio: the line wired to TEST, an offset or a name",
     setLineText<&LineOptions::testLine>},
    {"--reset-active-low", 0, "",
     "gpio: the reset line is active low (a GPIO wired\n"
     "straight to RST/NMI)",
     setLineFlag<&LineOptions::resetActiveLow>},
    {"--test-active-low", 0, "",
     "gpio: the TEST line is active low (wired through an\n"
     "inverting driver)",
     setLineFlag<&LineOptions::testActiveLow>},
    {"--socket", 0, "PATH",
     "socket: the line service's Unix socket, an absolute\n"
     "path (default: the device's path and \".lines\")",
     setLineText<&LineOptions::socketPath>},
    {"--registry", 0, "DIR",
     "the device registry: read instead of\n"
     "$VANDREL_REGISTRY, written by setup\n"
     "(default {defaultRegistry})",
     setText<&Options::registryDir>},
});

constexpr auto kFlashOptions = std::to_array<OptionRow>({
    {"--image", 0, "FILE",
     "image to write: TI-TXT, Intel HEX, S-record or ELF\n"
     "(default: the image file that belongs to this host's\n"
     "hardware platform)",
     setText<&Options::imagePath>},
    kFormatRow,
    {"--verify", 0, "",
     "read the flash back after the job and compare it\n"
     "with the image (the default)",
     setFlag<&Options::verify>},
    {"--no-verify", 0, "", "trust the loader's acknowledgements alone",
     setFlag<&Options::verify, false>},
    {"--if-changed", 0, "",
     "read the image's bytes back first and flash only\n"
     "when the MCU holds other bytes (sends the image's\n"
     "vector table as password: a wrong one may erase)",
     setFlag<&Options::ifChanged>},
    {"--allow-bsl-disable", 0, "",
     "flash an image that sets the loader's key at 0xFFDE\n"
     "to 0xAA55, which disables the loader for good",
     setFlag<&Options::allowBslDisable>},
    kPartRow,
    kFlashPasswordRow,
    {"--calibration-belongs", 0, "",
     "the kept copy of information segment A (the factory\n"
     "calibration) is this chip's: write it back even when\n"
     "the recorded password failed",
     setFlag<&Options::calibrationBelongs>},
    {"--blank-chip", 0, "",
     "the MCU is factory-fresh or erased (a new board on\n"
     "an adapter that flashed another board before):\n"
     "unlock with 32 x 0xFF, not the board's record",
     setFlag<&Options::blankChip>},
    {"--write-segment-a", 0, "",
     "flash an image with bytes in information segment A\n"
     "(0x10C0-0x10FF), replacing the factory calibration",
     setFlag<&Options::writeSegmentA>},
    {"--devices", 0, "FILE",
     "one device a line from FILE (- for standard input),\n"
     "each flashed as --device would be",
     setText<&Options::devicesFile>},
    {"--jobs", 'j', "N",
     "with several boards, at most N flashed at once\n"
     "(default: all)",
     setJobs},
    {"--json", 0, "",
     "print JSON lines on stdout and nothing else there:\n"
     "progress events and a final result object",
     setFlag<&Options::json>},
    {"--log", 0, "FILE", "also write every log line to FILE",
     setText<&Options::logPath>},
});

constexpr auto kReadOptions = std::to_array<OptionRow>({
    kPasswordRow,
    {"--output", 'o', "FILE",
     "file to write, in the format its name ends in: .hex\n"
     "or .ihex Intel HEX, .srec .s19 .s28 .s37 or .mot\n"
     "S-record, .bin raw bytes, else TI-TXT",
     setText<&Options::outputPath>},
    kYesRow,
    {"--range", 0, "A-B",
     "addresses to read, hexadecimal, inclusive; may be\n"
     "repeated (default 1000-10BF and 1100-FFFF: all but\n"
     "segment A)",
     addRange},
    {"--format", 0, "FORMAT",
     "ti-txt, ihex, srec or raw: the format of --output,\n"
     "found from its name when not given; the --password\n"
     "image's format is found from its content",
     setFormat},
    {"--force", 0, "", "replace an existing output file",
     setFlag<&Options::force>},
});

constexpr auto kInfoOptions = std::to_array<OptionRow>({
    kPasswordRow,
    kYesRow,
    kFormatRow,
});

constexpr auto kSetupOptions = std::to_array<OptionRow>({
    {"--board", 0, "NAME",
     "the board name, which picks the platform's image\n"
     "when no --image is given (default \"bench\")",
     setBoardField<&BoardOptions::board>},
    {"--board-rev", 0, "N", "the board revision (default 0)", setBoardRevision},
    kPartRow,
    {"--force", 0, "", "replace an existing registry",
     setFlag<&Options::force>},
});

constexpr OptionGroup kPort{"Port", kPortOptions};
constexpr OptionGroup kWiring{"Wiring", kWiringOptions};
constexpr OptionGroup kGeneral{"General", kGeneralOptions};
constexpr OptionGroup kFlashGroups[] = {
    {"Options", kFlashOptions}, kPort, kWiring, kGeneral};
constexpr OptionGroup kReadGroups[] = {
    {"Options", kReadOptions}, kPort, kWiring, kGeneral};
constexpr OptionGroup kInfoGroups[] = {
    {"Options", kInfoOptions}, kPort, kWiring, kGeneral};
constexpr OptionGroup kSetupGroups[] = {
    {"Options", kSetupOptions}, kWiring, kGeneral};
constexpr OptionGroup kCheckGroups[] = {kPort, kWiring, kGeneral};

constexpr std::string_view kReadRequires[] = {"--password", "--output"};
// setup writes how the board is wired: without --lines it has nothing to
// write.
constexpr std::string_view kSetupRequires[] = {"--lines"};

constexpr auto kCommands = std::to_array<CommandRow>({
    {CommandId::kFlash, "flash", "re-flash the MCU (the default command)",
     "Re-flashes the board's MSP430 MCU through its serial bootstrap loader\n"
     "with libVandrel, showing the job's progress and a final line that\n"
     "says what the flash holds. The image (--image FILE, or FILE after the\n"
     "options) may be TI-TXT, Intel HEX, S-record or ELF (32-bit, MSP430);\n"
     "it is read once, before the port is opened, and every board gets the\n"
     "bytes read then.\n"
     "Afterwards it enters the loader again, unlocks it with the image's own\n"
     "vector table, reads every byte of the image back and compares it\n"
     "(--no-verify skips this).\n"
     "With --lines it describes the board to the library itself, in a\n"
     "private registry that is removed afterwards.\n"
     "The job keeps information segment A, the chip's factory calibration:\n"
     "it unlocks first with the board's recorded password (a blank chip's\n"
     "32 x 0xFF without one, or the --password image the MCU holds), checks\n"
     "the part, keeps a copy and erases main memory only; see\n"
     "docs/calibration.md.",
     kFlashGroups, "FILE"},
    {CommandId::kRead, "read", "write the MCU's memory to a file",
     "Enters the loader, unlocks it with the vector table (0xFFE0-0xFFFF) of\n"
     "the --password image, reads the --range ranges (default\n"
     "1000-10BF,1100-FFFF: information and main flash without segment A,\n"
     "the chip's own calibration, so a read-out flashes onto any board) and\n"
     "writes them to --output: TI-TXT,\n"
     "Intel HEX, S-record or raw bytes, by the name's ending or --format.\n"
     "The --password image may be TI-TXT, Intel HEX, S-record or ELF.\n"
     "Then it leaves the loader.\n"
     "WARNING: a 2xx loader erases the whole flash on a wrong password\n"
     "unless the key at 0xFFDE is 0000, so vandrel sends one only with --yes\n"
     "or once you have said yes on the terminal.",
     kReadGroups, "", kReadRequires},
    {CommandId::kInfo, "info", "ask the MCU's loader who it is",
     "Enters the loader and says whether it answered; with --password it\n"
     "also unlocks it and prints the chip id, the loader version and the\n"
     "key at 0xFFDE. Then it leaves the loader. Without --password nothing is "
     "sent that can erase.\n"
     "WARNING: a 2xx loader erases the whole flash on a wrong password\n"
     "unless the key at 0xFFDE is 0000, so vandrel sends one only with --yes\n"
     "or once you have said yes on the terminal.",
     kInfoGroups, ""},
    {CommandId::kSetup, "setup", "write a registry that describes the board",
     "Writes a lasting device registry for the board: its MCU node, name and\n"
     "revision, and how reset and TEST are wired (--lines ...). Every value\n"
     "is checked before anything is written; an existing registry is kept\n"
     "unless --force is given.",
     kSetupGroups, "", kSetupRequires},
    {CommandId::kCheck, "check", "check the wiring and permissions",
     "Checks in order that the device opens, that reset and TEST can be\n"
     "driven, that the loader answers a synchronisation after the entry\n"
     "sequence, and that the application answers its calibration byte\n"
     "after a plain reset. When the loader stays silent it tries the other\n"
     "wirings of reset and TEST (each inverted, swapped) and prints the\n"
     "line options under which the loader answered. It sends no password\n"
     "and no erase: the MCU's flash is left as it is.",
     kCheckGroups, ""},
});

template <typename Match>
const OptionRow *findRow(CommandId command, Match match) {
  for (const OptionGroup &group : commandRow(command).groups) {
    for (const OptionRow &row : group.rows) {
      if (match(row)) return &row;
    }
  }
  return nullptr;
}

// Without --socket, a line service is looked for beside the device, as the
// simulator puts it.
void socketBesideDevice(Options &options) {
  LineOptions &lines = options.board.lines;
  if (lines.kind != LineKind::kSocket || lines.socketPath) return;
  std::error_code error;
  const std::filesystem::path device = std::filesystem::absolute(
      options.devicePath.value_or(config::kDefaultDevice), error);
  if (!error) lines.socketPath = device.string() + ".lines";
}

}  // namespace

std::span<const CommandRow> commandTable() { return kCommands; }

const CommandRow &commandRow(CommandId id) {
  for (const CommandRow &row : kCommands) {
    if (row.id == id) return row;
  }
  return kCommands.front();
}

bool isRequired(CommandId command, std::string_view name) {
  for (const std::string_view required : commandRow(command).required) {
    if (required == name) return true;
  }
  return false;
}

const CommandRow *findCommand(std::string_view name) {
  for (const CommandRow &row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const OptionRow *findOption(CommandId command, std::string_view longName) {
  return findRow(command, [longName](const OptionRow &row) {
    return row.name == longName;
  });
}

const OptionRow *findShortOption(CommandId command, char shortName) {
  return findRow(command, [shortName](const OptionRow &row) {
    return row.shortName != 0 && row.shortName == shortName;
  });
}

// Several boards are a flash's alone, each named once; without --socket, a
// line service is looked for beside each device, as the simulator puts it.
std::string checkCombination(Options &options) {
  if (options.format) {
    const FormatRow &row = formatRow(*options.format);
    if (options.command == CommandId::kRead &&
        *options.format == ImageFormat::kElf) {
      return "--format elf: read writes ti-txt, ihex, srec or raw";
    }
    if (options.command != CommandId::kRead && !row.readable) {
      return "--format " + std::string(row.name) + ": " +
             std::string(commandRow(options.command).name) + " reads " +
             formatNames(true);
    }
  }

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
  if (options.command != CommandId::kSetup && !severalBoards) {
    socketBesideDevice(options);
  }
  return {};
}

Options boardOptions(const Options &options, const std::string &device) {
  Options board = options;
  board.devicePath = device;
  board.devices = {device};
  board.devicesFile.reset();
  board.jobs.reset();
  board.json = true;
  socketBesideDevice(board);
  return board;
}

}  // namespace vandrel::cli
