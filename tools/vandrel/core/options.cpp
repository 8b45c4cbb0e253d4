#include "core/options.h"

#include <array>
#include <cstdio>

#include "core/statuses.h"
#include "core/version.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

constexpr auto kCommands = std::to_array<CommandRow>({
    {CommandId::kFlash, "flash", "re-flash the MCU (the default command)",
     "Re-flashes the board's MSP430 MCU through its serial bootstrap loader\n"
     "with libVandrel, showing the library's log and the job's progress."},
});

// Commands that an option is limited to.
constexpr CommandId kFlashOnly[] = {CommandId::kFlash};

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
     "TI-TXT image to write (default: the image file that\n"
     "belongs to this host's hardware platform)",
     kFlashOnly,
     [](Options &o, std::string_view v) {
       return setText(o.imagePath, v, "--image");
     }},
    {"--device",
     "",
     "PATH",
     "serial device of the MCU's loader (default: the\n"
     "library's, {defaultDevice})",
     {},
     [](Options &o, std::string_view v) {
       return setText(o.devicePath, v, "--device");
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
    {"--log",
     "",
     "FILE",
     "also write every log line to FILE",
     {},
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
    if (const size_t at = helpText.find("{defaultDevice}");
        at != std::string::npos) {
      helpText.replace(at, std::string_view("{defaultDevice}").size(),
                       config::kDefaultDevice);
    }
    std::string_view help = helpText;
    bool first = true;
    while (true) {
      const size_t end = help.find('\n');
      char line[200];
      std::snprintf(line, sizeof line, "  %-15s %s\n",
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
  const auto addRow = [&text](int exitCode, std::string_view meaning) {
    char line[200];
    std::snprintf(line, sizeof line, "  %3d  %s\n", exitCode,
                  std::string(meaning).c_str());
    text += line;
  };
  addRow(kExitSuccess, statusTable().front().meaning);
  addRow(kExitToolError, "vandrel itself failed (e.g. the --log file)");
  addRow(kExitUsage, "usage error");
  for (const StatusRow &row : statusTable().subspan(1)) {
    addRow(row.exitCode, row.meaning);
  }
  addRow(kExitUnknownStatus, "any other library status");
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
