#include "options.h"

#include <cstdio>

#include "outcome.h"
#include "version.h"

namespace vandrel::cli {

ParseResult parseOptions(const std::vector<std::string> &args) {
  Options options;
  bool quiet = false;
  bool verbose = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    auto takeValue = [&](std::optional<std::string> &slot) -> bool {
      if (inlineValue) {
        slot = *inlineValue;
      } else if (i + 1 < args.size()) {
        slot = args[++i];
      } else {
        return false;
      }
      return !slot->empty();
    };
    auto noValue = [&]() { return !inlineValue.has_value(); };

    if (arg == "--image" || arg == "--device" || arg == "--log") {
      std::optional<std::string> &slot = arg == "--image" ? options.imagePath
                                         : arg == "--device"
                                             ? options.devicePath
                                             : options.logPath;
      if (!takeValue(slot))
        return {std::nullopt, arg + " needs a non-empty value"};
    } else if (arg == "--quiet" || arg == "-q") {
      if (!noValue()) return {std::nullopt, arg + " takes no value"};
      quiet = true;
    } else if (arg == "--verbose" || arg == "-v") {
      if (!noValue()) return {std::nullopt, arg + " takes no value"};
      verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      return {std::nullopt, "unknown argument: " + args[i]};
    }
  }
  if (quiet && verbose) {
    return {std::nullopt, "--quiet and --verbose exclude each other"};
  }
  options.verbosity = quiet     ? Verbosity::kQuiet
                      : verbose ? Verbosity::kVerbose
                                : Verbosity::kNormal;
  return {options, {}};
}

std::string usageText(const std::string &programName) {
  std::string text =
      "Usage: " + programName +
      " [--image FILE] [--device PATH] [--quiet | --verbose] [--log FILE]\n"
      "       " +
      programName +
      " --help | --version\n"
      "\n"
      "Re-flashes the board's MSP430 MCU through its serial bootstrap loader\n"
      "with libVandrel, showing the library's log and the job's progress.\n"
      "\n"
      "  --image FILE   TI-TXT image to write (default: the image file that\n"
      "                 belongs to this host's hardware platform)\n"
      "  --device PATH  serial device of the MCU's loader (default: the\n"
      "                 library's, " +
      std::string(config::kDefaultDevice) +
      ")\n"
      "  --quiet, -q    show only the final line and error lines\n"
      "  --verbose, -v  show every log line, each block written included\n"
      "  --log FILE     also write every log line to FILE\n"
      "  --help, -h     show this text\n"
      "  --version      show the versions of this tool and of the library\n"
      "\n"
      "The host's device registry is the directory named by VANDREL_REGISTRY\n"
      "(default " +
      std::string(config::kDefaultRegistry) +
      ").\n"
      "\n"
      "Exit status:\n";
  for (const ExitCodeRow &row : exitCodeTable()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %3d  %s\n", row.exitCode,
                  row.meaning.c_str());
    text += line;
  }
  return text;
}

std::string versionText() {
  return std::string("vandrel ") + kToolVersion + "\n" +
         "built against libVandrel v" + kLibraryVersion +
         " (known at build time: the library\n"
         "prints its banner only when a flashing job starts)\n";
}

std::string shortUsage(const std::string &programName) {
  return "Usage: " + programName +
         " [--image FILE] [--device PATH] [--quiet | --verbose] [--log FILE]\n"
         "Try '" +
         programName + " --help' for more.\n";
}

}  // namespace vandrel::cli
