// SPDX-License-Identifier: MIT
#include "core/board_registry.h"

#include <charconv>

namespace vandrel::cli {
namespace {

// The kernel's GPIO names (chip labels, line names) are at most 31 bytes.
constexpr size_t kMaxGpioName = 31;
// A Unix socket's path fits sun_path (108 bytes) with its NUL.
constexpr size_t kMaxSocketPath = 107;
// The library reads an entry's name into 128 bytes with its NUL.
constexpr size_t kMaxBoardName = 127;

bool hasControlByte(const std::string &text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

const char *kindOption(LineKind kind) {
  switch (kind) {
    case LineKind::kModem:
      return "--lines modem";
    case LineKind::kGpio:
      return "--lines gpio";
    case LineKind::kSocket:
      return "--lines socket";
  }
  return "--lines";
}

// The options given that belong to another kind of lines than `kind`.
std::string foreignOption(const LineOptions &lines, LineKind kind) {
  struct Given {
    bool given;
    const char *name;
    LineKind kind;
  };
  const Given options[] = {
      {lines.invertReset, "--invert-reset", LineKind::kModem},
      {lines.invertTest, "--invert-test", LineKind::kModem},
      {lines.swapLines, "--swap-lines", LineKind::kModem},
      {lines.chip.has_value(), "--chip", LineKind::kGpio},
      {lines.resetLine.has_value(), "--reset-line", LineKind::kGpio},
      {lines.testLine.has_value(), "--test-line", LineKind::kGpio},
      {lines.resetActiveLow, "--reset-active-low", LineKind::kGpio},
      {lines.testActiveLow, "--test-active-low", LineKind::kGpio},
      {lines.socketPath.has_value(), "--socket", LineKind::kSocket},
  };
  for (const Given &option : options) {
    if (option.given && option.kind != kind) {
      return std::string(option.name) + " is for " + kindOption(option.kind) +
             ", not " + kindOption(kind);
    }
  }
  return {};
}

bool anyLineOption(const LineOptions &lines) {
  return lines.invertReset || lines.invertTest || lines.swapLines ||
         lines.chip || lines.resetLine || lines.testLine ||
         lines.resetActiveLow || lines.testActiveLow || lines.socketPath;
}

std::string validateGpioName(const std::string &value, const char *option,
                             const char *what) {
  if (value.empty()) return std::string(option) + " needs " + what;
  if (hasControlByte(value)) {
    return std::string(option) + " holds a control character";
  }
  if (value.size() > kMaxGpioName) {
    return std::string(option) + " \"" + value + "\" is longer than the " +
           std::to_string(kMaxGpioName) + " bytes a GPIO name can have";
  }
  return {};
}

std::string validateGpio(const LineOptions &lines) {
  if (!lines.chip) {
    return "--lines gpio needs --chip: a path such as /dev/gpiochip0, or a "
           "chip label";
  }
  if (!lines.resetLine) {
    return "--lines gpio needs --reset-line: the line offset or name wired "
           "to RST/NMI";
  }
  if (!lines.testLine) {
    return "--lines gpio needs --test-line: the line offset or name wired to "
           "TEST";
  }
  const std::string &chip = *lines.chip;
  if (chip.empty() || hasControlByte(chip)) {
    return "--chip needs a path or a label";
  }
  if (chip.front() != '/') {
    if (std::string problem = validateGpioName(chip, "--chip", "a label");
        !problem.empty()) {
      return problem;
    }
  }
  for (const auto &[value, option] :
       {std::pair{lines.resetLine, "--reset-line"},
        std::pair{lines.testLine, "--test-line"}}) {
    if (std::string problem =
            validateGpioName(*value, option, "a line offset or name");
        !problem.empty()) {
      return problem;
    }
  }
  if (*lines.resetLine == *lines.testLine) {
    return "--reset-line and --test-line both name " + *lines.resetLine +
           "; reset and TEST need a line each";
  }
  return {};
}

std::string validateSocket(const LineOptions &lines) {
  if (!lines.socketPath) {
    return "--lines socket needs --socket: the path of the line service's "
           "socket";
  }
  const std::string &path = *lines.socketPath;
  if (path.empty() || path.front() != '/') {
    return "--socket needs an absolute path, as the library reads it from "
           "its own working directory";
  }
  if (hasControlByte(path)) return "--socket holds a control character";
  if (path.size() > kMaxSocketPath) {
    return "--socket is longer than the " + std::to_string(kMaxSocketPath) +
           " bytes a socket path can have";
  }
  return {};
}

std::string flag(bool set) { return set ? "1" : "0"; }

}  // namespace

std::optional<LineKind> parseLineKind(const std::string &text) {
  if (text == "modem") return LineKind::kModem;
  if (text == "gpio") return LineKind::kGpio;
  if (text == "socket") return LineKind::kSocket;
  return std::nullopt;
}

std::optional<uint32_t> parseBoardRevision(const std::string &text) {
  uint32_t value = 0;
  const char *first = text.data();
  const char *last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return value;
}

bool describesBoard(const BoardOptions &options) {
  return options.lines.kind || anyLineOption(options.lines) || options.board ||
         options.boardRevision;
}

std::string validateBoard(const BoardOptions &options) {
  const LineOptions &lines = options.lines;
  if (!lines.kind) {
    if (anyLineOption(lines) || options.board || options.boardRevision) {
      return "describing the board needs --lines modem, gpio or socket";
    }
    return "--lines modem, gpio or socket says how reset and TEST are wired";
  }
  if (std::string problem = foreignOption(lines, *lines.kind);
      !problem.empty()) {
    return problem;
  }
  if (*lines.kind == LineKind::kGpio) {
    if (std::string problem = validateGpio(lines); !problem.empty()) {
      return problem;
    }
  }
  if (*lines.kind == LineKind::kSocket) {
    if (std::string problem = validateSocket(lines); !problem.empty()) {
      return problem;
    }
  }
  if (options.board) {
    const std::string &board = *options.board;
    if (board.empty() || hasControlByte(board) ||
        board.find('/') != std::string::npos) {
      return "--board needs a name of printable characters without '/'";
    }
    if (board.size() > kMaxBoardName) {
      return "--board is longer than the " + std::to_string(kMaxBoardName) +
             " bytes a board name can have";
    }
  }
  return {};
}

std::vector<RegistryFile> registryFiles(const BoardOptions &options) {
  const LineOptions &lines = options.lines;
  std::vector<RegistryFile> files = {
      common::boardRevisionFile(
          options.boardRevision.value_or(kDefaultBoardRevision)),
      common::bootArgsFile(""),
      common::rootNameFile(options.board.value_or(kDefaultBoardName)),
  };
  if (options.part) files.push_back(common::partFile(*options.part));
  std::vector<RegistryFile> service;
  switch (lines.kind.value_or(LineKind::kModem)) {
    case LineKind::kModem:
      service = common::lineServiceFiles(
          "modem", {{"reset-line", lines.swapLines ? "rts" : "dtr"},
                    {"test-line", lines.swapLines ? "dtr" : "rts"},
                    {"invert-reset", flag(lines.invertReset)},
                    {"invert-test", flag(lines.invertTest)}});
      break;
    case LineKind::kGpio:
      service = common::lineServiceFiles(
          "gpiochip", {{"chip", lines.chip.value_or("")},
                       {"reset-line", lines.resetLine.value_or("")},
                       {"test-line", lines.testLine.value_or("")},
                       {"reset-active-low", flag(lines.resetActiveLow)},
                       {"test-active-low", flag(lines.testActiveLow)}});
      break;
    case LineKind::kSocket:
      service = common::lineServiceFiles(
          "socket", {{"socket", lines.socketPath.value_or("")}});
      break;
  }
  files.insert(files.end(), service.begin(), service.end());
  return files;
}

}  // namespace vandrel::cli
