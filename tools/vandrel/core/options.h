// SPDX-License-Identifier: MIT
// The command line of vandrel: its commands, and the options each declares.
//
// A command is a row of the command table: `vandrel NAME [options]`; without
// a name, `flash` runs. Each command lists its option groups: its own rows
// and the shared groups (the wiring of the board, the output, the general
// options). The parser (core/command_line.h) and --help (core/usage.h) are
// built from these tables. To add an option: a field in Options and one row
// in the command's own group (flagRow, textRow or a row with its setter);
// to add a command: a CommandId, its own group, a row in commandTable() and
// its run function in main.cpp.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_registry.h"
#include "core/image_format.h"
#include "core/memory_image.h"

namespace vandrel::cli {

enum class CommandId { kFlash, kRead, kInfo, kSetup, kCheck };

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Options {
  CommandId command = CommandId::kFlash;
  std::optional<std::string> imagePath;   // --image; unset: by platform
  std::optional<std::string> devicePath;  // --device; unset: library default
  // Every --device in the order given, and --devices FILE ("-": standard
  // input): a flash of more than one board runs a job process per board.
  std::vector<std::string> devices;
  std::optional<std::string> devicesFile;
  std::optional<unsigned> jobs;  // --jobs: boards flashed at once; unset: all
  bool ifChanged = false;        // --if-changed (flash)
  std::optional<std::string> logPath;       // --log
  bool verify = true;                       // --verify, --no-verify (flash)
  bool allowBslDisable = false;             // --allow-bsl-disable (flash)
  std::optional<std::string> passwordPath;  // --password (flash, read, info)
  bool calibrationBelongs = false;          // --calibration-belongs (flash)
  bool blankChip = false;                   // --blank-chip (flash)
  bool writeSegmentA = false;               // --write-segment-a (flash)
  std::vector<AddressRange> ranges;         // --range, repeatable (read)
  std::optional<std::string> outputPath;    // --output (read)
  // --format: of --image (flash) and --password (info), found from the
  // file's content when unset; of --output for read, found from its name.
  std::optional<ImageFormat> format;
  bool yes = false;  // --yes: send the --password image's vector table
  Verbosity verbosity = Verbosity::kNormal;
  bool json = false;  // --json
  // --lines and the options that go with it, --board, --board-rev: the
  // board as vandrel describes it to the library (core/board_registry.h).
  BoardOptions board;
  std::optional<std::string> registryDir;  // --registry
  bool force = false;                      // --force (setup)
  bool help = false;
  bool version = false;
};

// Applies an option to Options; returns what is wrong, or an empty text.
// An empty value never reaches a setter: the parser refuses it.
using OptionSetter = std::string (*)(Options &options, std::string_view value);

struct OptionRow {
  std::string_view name;  // "--image"
  char shortName = 0;     // 'o' for -o; 0: none
  // The value's name in the usage, e.g. "FILE"; empty: the option is a
  // flag and takes no value.
  std::string_view value;
  std::string_view help;  // for --help; "\n" starts a new line of it
  OptionSetter set = nullptr;
};

// A flag that sets a field of Options to `kValue`.
template <bool Options::*kField, bool kValue = true>
std::string setFlag(Options &options, std::string_view /*value*/) {
  options.*kField = kValue;
  return {};
}

// A text value (a path, a name) kept as given.
template <std::optional<std::string> Options::*kField>
std::string setText(Options &options, std::string_view value) {
  options.*kField = std::string(value);
  return {};
}

// Options listed together under a heading of --help.
struct OptionGroup {
  std::string_view heading;  // "Wiring"
  std::span<const OptionRow> rows;
};

struct CommandRow {
  CommandId id;
  std::string_view name;
  std::string_view summary;      // one line, for the list of commands
  std::string_view description;  // the paragraph of its --help
  // Its option groups, in the order --help lists them.
  std::span<const OptionGroup> groups;
  // What a word after the options means ("FILE" for flash's image); empty:
  // the command takes none.
  std::string_view operand;
  // The options it cannot run without, from any of its groups: its usage
  // line names them outside the brackets, and the parser asks for them.
  std::span<const std::string_view> required = {};
};

// True when `command` cannot run without the option `name`.
bool isRequired(CommandId command, std::string_view name);

std::span<const CommandRow> commandTable();
const CommandRow &commandRow(CommandId id);
// The command of that name, or nullptr.
const CommandRow *findCommand(std::string_view name);
// The option of that long name or short letter that `command` takes, or
// nullptr.
const OptionRow *findOption(CommandId command, std::string_view longName);
const OptionRow *findShortOption(CommandId command, char shortName);

// Checks what only the whole command line shows (several boards, the
// format's direction); empty when nothing is wrong.
std::string checkCombination(Options &options);

// The options of one board's job in a flash of several boards: the flash's
// own, with that one device, no list, one job at a time and JSON lines out;
// a line service beside the device unless --socket named one.
Options boardOptions(const Options &options, const std::string &device);

}  // namespace vandrel::cli
