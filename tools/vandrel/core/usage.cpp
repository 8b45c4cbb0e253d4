// SPDX-License-Identifier: MIT
#include "core/usage.h"

#include <cstdio>

#include "core/statuses.h"
#include "core/version.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// The exit codes each command can end with, for its --help; a flash can end
// with every one.
constexpr int kReadExits[] = {0,  1,  2,  11, 12, 13, 14,  15,  16, 18,
                              19, 24, 26, 30, 31, 32, 129, 130, 143};
constexpr int kInfoExits[] = {0,  2,  11, 12, 13, 14,  15,  16, 18,
                              19, 24, 26, 30, 32, 129, 130, 143};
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

std::string optionUsage(const OptionRow &row) {
  std::string text(row.name);
  if (!row.value.empty()) text += " " + std::string(row.value);
  return text;
}

std::string commandWords(const std::string &programName, CommandId command) {
  return command == CommandId::kFlash
             ? programName
             : programName + " " + std::string(commandRow(command).name);
}

// One line: the required options spelt out, the others as [options].
std::string usageLine(const std::string &programName, CommandId command) {
  const CommandRow &row = commandRow(command);
  std::string line = "Usage: " + programName;
  line +=
      command == CommandId::kFlash ? " [flash]" : " " + std::string(row.name);
  for (const std::string_view name : row.required) {
    if (const OptionRow *option = findOption(command, name)) {
      line += " " + optionUsage(*option);
    }
  }
  line += " [options]";
  if (!row.operand.empty()) line += " [" + std::string(row.operand) + "]";
  return line + "\n";
}

std::string withDefaults(std::string_view text) {
  std::string out(text);
  for (const auto &[mark, value] :
       {std::pair{std::string_view("{defaultDevice}"), config::kDefaultDevice},
        std::pair{std::string_view("{defaultRegistry}"),
                  config::kDefaultRegistry},
        std::pair{std::string_view("{docDir}"), config::kDocDir}}) {
    for (size_t at = out.find(mark); at != std::string::npos;
         at = out.find(mark)) {
      out.replace(at, mark.size(), value);
    }
  }
  return out;
}

void addOption(std::string &text, const OptionRow &row, CommandId command) {
  std::string label = row.shortName != 0
                          ? std::string("-") + row.shortName + ", "
                          : std::string();
  label += optionUsage(row);
  if (isRequired(command, row.name)) label += " (required)";
  std::string helpText = withDefaults(row.help);
  std::string_view help = helpText;
  bool first = true;
  while (true) {
    const size_t end = help.find('\n');
    char line[200];
    std::snprintf(line, sizeof line, "  %-19s %s\n", first ? label.c_str() : "",
                  std::string(help.substr(0, end)).c_str());
    // A label wider than its column gets a line of its own.
    if (first && label.size() > 19) {
      text += "  " + label + "\n";
      std::snprintf(line, sizeof line, "  %-19s %s\n", "",
                    std::string(help.substr(0, end)).c_str());
    }
    text += line;
    first = false;
    if (end == std::string_view::npos) break;
    help.remove_prefix(end + 1);
  }
}

}  // namespace

std::string usageText(const std::string &programName, CommandId command) {
  const CommandRow &row = commandRow(command);
  std::string text = usageLine(programName, command);
  if (command == CommandId::kFlash) {
    text += "       " + programName + " COMMAND [options]\n";
    text += "       " + programName + " help [COMMAND] | --version\n";
  }
  text += "\n" + std::string(row.description) + "\n\n";
  if (command == CommandId::kFlash) {
    text += "Commands:\n";
    for (const CommandRow &other : commandTable()) {
      char line[160];
      std::snprintf(line, sizeof line, "  %-8s %s\n",
                    std::string(other.name).c_str(),
                    std::string(other.summary).c_str());
      text += line;
    }
    text += "\n";
  }
  // The command's own options first, then the shared groups.
  for (const OptionGroup &group : row.groups) {
    text += std::string(group.heading) + ":\n";
    for (const OptionRow &option : group.rows) addOption(text, option, command);
    text += "\n";
  }
  text +=
      "Environment:\n"
      "  VANDREL_DEVICE      the device when no --device is given\n"
      "  VANDREL_REGISTRY    the device registry (default " +
      std::string(config::kDefaultRegistry) +
      ")\n"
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
         "--device or --image given, but no MCU is described: nothing "
         "flashed");
  for (const StatusRow &status : statusTable().subspan(1)) {
    addRow(status.exitCode, status.meaning);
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
  return "see '" + commandWords(programName, command) + " --help'\n";
}

}  // namespace vandrel::cli
