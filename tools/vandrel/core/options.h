// The command line of vandrel: its commands and its options, each a table.
//
// A command is a row of the command table: `vandrel NAME [options]`; without
// a name, `flash` runs. An option is a row of the option table, with the
// commands that take it; the parser, the usage lines and --help are all
// built from the two tables. To add a command: a CommandId, a row in
// commandTable(), and its run function in main.cpp. To add an option: a
// field in Options and a row in optionTable().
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

struct CommandRow {
  CommandId id;
  std::string_view name;
  std::string_view summary;      // one line, for the list of commands
  std::string_view description;  // the paragraph of its --help
};

std::span<const CommandRow> commandTable();
const CommandRow &commandRow(CommandId id);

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
  // The arguments after the program name, as given: the job processes of a
  // flash of several boards are started with them.
  std::vector<std::string> arguments;
};

// Applies an option to Options; returns what is wrong, or an empty text.
using OptionSetter = std::string (*)(Options &options, std::string_view value);

struct OptionRow {
  std::string_view name;   // "--image"
  std::string_view alias;  // "-q"; empty: none
  // The value's name in the usage, e.g. "FILE"; empty: the option is a
  // flag and takes no value.
  std::string_view value;
  std::string_view help;  // for --help; "\n" starts a new line of it
  // The commands that take it; empty: every command.
  std::span<const CommandId> commands;
  OptionSetter set;
};

std::span<const OptionRow> optionTable();
bool optionApplies(const OptionRow &row, CommandId command);

struct ParseResult {
  std::optional<Options> options;  // unset on a usage error
  std::string error;               // what was wrong, for the usage message
};

// The arguments after the program name: an optional command name first,
// then options as "--opt VALUE" or "--opt=VALUE". A later value wins over an
// earlier one; --quiet and --verbose together are a usage error.
ParseResult parseOptions(const std::vector<std::string> &args);

// The text of --help: the command's usage, options and the exit codes.
std::string usageText(const std::string &programName, CommandId command);
// The two lines shown after a usage error.
std::string shortUsage(const std::string &programName, CommandId command);
// The text of --version.
std::string versionText();

}  // namespace vandrel::cli
