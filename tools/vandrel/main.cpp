// SPDX-License-Identifier: MIT
// vandrel: flashes the MCU with libVandrel and shows what happens. This file
// only reads the command line and hands it to the command's run function.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "check_command.h"
#include "core/command_line.h"
#include "core/options.h"
#include "core/statuses.h"
#include "core/usage.h"
#include "flash_command.h"
#include "interrupt.h"
#include "readback_commands.h"
#include "setup_command.h"

namespace vandrel::cli {
namespace {

using RunFunction = int (*)(const Options &, const std::string &programName);

struct CommandRun {
  CommandId id;
  RunFunction run;
};

// One row per row of commandTable().
constexpr CommandRun kRuns[] = {
    {CommandId::kFlash, runFlash}, {CommandId::kRead, runRead},
    {CommandId::kInfo, runInfo},   {CommandId::kSetup, runSetup},
    {CommandId::kCheck, runCheck},
};

std::string programName(const char *argv0) {
  std::string name = argv0 != nullptr ? argv0 : "vandrel";
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  return name;
}

int run(int argc, char **argv) {
  const std::string name = programName(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::optional<std::string> environmentDevice;
  if (const char *device = std::getenv("VANDREL_DEVICE")) {
    environmentDevice = device;
  }
  const ParseResult parsed = parseOptions(args, environmentDevice);
  if (!parsed.options) {
    std::fprintf(stderr, "%s: %s\n%s", name.c_str(), parsed.error.c_str(),
                 shortUsage(name, parsed.command).c_str());
    return kExitUsage;
  }
  const Options &options = *parsed.options;
  if (options.help) {
    std::fputs(usageText(name, options.command).c_str(), stdout);
    return kExitSuccess;
  }
  if (options.version) {
    std::fputs(versionText().c_str(), stdout);
    return kExitSuccess;
  }
  // Before any command touches a file or the port: each ends cleanly on a
  // stop signal from here on.
  installStopSignals();
  for (const CommandRun &row : kRuns) {
    if (row.id == options.command) return row.run(options, name);
  }
  std::fprintf(stderr, "%s: command %s is not built in\n", name.c_str(),
               std::string(commandRow(options.command).name).c_str());
  return kExitToolError;
}

}  // namespace
}  // namespace vandrel::cli

// Started with a standard descriptor closed (`>&-`, some service managers and
// cron setups), the next open would take its number, and what is written to
// that stream would go there: the serial port, to the MCU. So /dev/null takes
// each closed one before anything else is opened.
void openNullOnClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one.
    const int null = open("/dev/null", O_RDWR);
    if (null != -1 && null != fd) close(null);
  }
}

int main(int argc, char **argv) {
  openNullOnClosedStandardDescriptors();
  return vandrel::cli::run(argc, argv);
}
