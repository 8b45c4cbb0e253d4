// The command line of vandrel.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vandrel::cli {

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Options {
  std::optional<std::string> imagePath;   // --image; unset: by platform
  std::optional<std::string> devicePath;  // --device; unset: library default
  std::optional<std::string> logPath;     // --log
  Verbosity verbosity = Verbosity::kNormal;
  bool help = false;
  bool version = false;
};

struct ParseResult {
  std::optional<Options> options;  // unset on a usage error
  std::string error;               // what was wrong, for the usage message
};

// Accepts "--opt VALUE" and "--opt=VALUE"; later options win over earlier
// ones, except that --quiet and --verbose together are a usage error.
ParseResult parseOptions(const std::vector<std::string> &args);

// The text of --help, exit codes included.
std::string usageText(const std::string &programName);
// The two lines shown after a usage error.
std::string shortUsage(const std::string &programName);
// The text of --version.
std::string versionText();

}  // namespace vandrel::cli
