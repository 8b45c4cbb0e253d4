#include "core/board_registry.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;

// The kernel's GPIO names (chip labels, line names) are at most 31 bytes.
constexpr size_t kMaxGpioName = 31;
// A Unix socket's path fits sun_path (108 bytes) with its NUL.
constexpr size_t kMaxSocketPath = 107;
// The library reads an entry's name into 128 bytes with its NUL.
constexpr size_t kMaxBoardName = 127;

constexpr const char *kServiceDir = "NxService/VandrelIOCtrl";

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

std::string littleEndian(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// Registry files are the board's description for every user of the host:
// readable by all, writable by the owner alone, whatever the umask.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string errnoText() { return std::strerror(errno); }

// Makes the folders of `path` below `base` that do not exist yet.
std::string makeFolders(const fs::path &base, const fs::path &relative) {
  fs::path folder = base;
  for (const fs::path &part : relative) {
    folder /= part;
    if (mkdir(folder.c_str(), kFolderMode) == 0) {
      chmod(folder.c_str(), kFolderMode);
    } else if (errno != EEXIST) {
      return "cannot make " + folder.string() + ": " + errnoText();
    }
  }
  return {};
}

std::string writeFile(const fs::path &base, const std::string &relative,
                      const std::string &bytes) {
  const fs::path path = base / relative;
  if (std::string error = makeFolders(base, fs::path(relative).parent_path());
      !error.empty()) {
    return error;
  }
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return "cannot write " + path.string() + ": " + errnoText();
  size_t written = 0;
  bool ok = fchmod(fd, kFileMode) == 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 && ok)
    return "cannot write " + path.string() + ": " + errnoText();
  if (!ok) return "cannot write " + path.string() + ": " + std::strerror(error);
  return {};
}

constexpr const char *kPlanes[] = {"NxDeviceTree", "NxService"};
// The host's own switch, not the board's description: setup writes it
// empty only where the registry has none, and keeps what it finds.
constexpr const char *kBootArgs = "NxDeviceTree/options/boot-args";

// What the old registry holds that setup did not write and keeps: every
// symbolic link at a path setup does not write now, and the boot arguments
// whatever they are. Each is put into `staging` as it is (a link as a link
// to the same target, a file as a hard link, so nothing is read or copied).
std::string keepFromOld(const fs::path &root, const fs::path &staging,
                        const std::vector<RegistryFile> &files,
                        std::vector<std::string> *kept) {
  const auto written = [&files](const std::string &relative) {
    for (const RegistryFile &file : files) {
      if (file.path == relative) return true;
    }
    return false;
  };
  std::vector<std::string> keep;
  struct stat info {};
  if (lstat((root / kBootArgs).c_str(), &info) == 0) keep.push_back(kBootArgs);
  for (const char *plane : kPlanes) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root / plane, error), end;
         !error && it != end; it.increment(error)) {
      if (!it->is_symlink(error)) continue;
      const std::string relative = it->path().lexically_relative(root).string();
      if (!written(relative) && relative != kBootArgs) {
        keep.push_back(relative);
      }
    }
  }
  for (const std::string &relative : keep) {
    const fs::path from = root / relative;
    const fs::path to = staging / relative;
    // Setup's own default goes; the old one takes its place.
    unlink(to.c_str());
    if (std::string error =
            makeFolders(staging, fs::path(relative).parent_path());
        !error.empty()) {
      return error;
    }
    std::error_code error;
    std::string shown = relative;
    if (fs::is_symlink(from, error)) {
      const fs::path target = fs::read_symlink(from, error);
      if (!error) fs::create_symlink(target, to, error);
      shown += " -> " + target.string();
    } else {
      fs::create_hard_link(from, to, error);
    }
    if (error) {
      return "cannot keep " + from.string() + ": " + error.message();
    }
    if (kept != nullptr) kept->push_back(shown);
  }
  return {};
}

// Puts the planes made in `staging` in place of those of `root`, one
// exchange of names each, so that a reader finds either plane whole, old or
// new. The old planes are left in `staging`. A failure puts back what was
// exchanged.
std::string swapPlanes(const fs::path &root, const fs::path &staging) {
  std::vector<const char *> swapped;
  std::string error;
  for (const char *plane : kPlanes) {
    const fs::path from = staging / plane;
    const fs::path to = root / plane;
    struct stat info {};
    if (lstat(from.c_str(), &info) != 0) continue;
    const bool old = lstat(to.c_str(), &info) == 0;
    const int result = old ? renameat2(AT_FDCWD, from.c_str(), AT_FDCWD,
                                       to.c_str(), RENAME_EXCHANGE)
                           : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD,
                                       to.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
      error = "cannot put " + to.string() + " in place: " + errnoText();
      break;
    }
    if (old) swapped.push_back(plane);
  }
  if (error.empty()) return {};
  for (const char *plane : swapped) {
    renameat2(AT_FDCWD, (staging / plane).c_str(), AT_FDCWD,
              (root / plane).c_str(), RENAME_EXCHANGE);
  }
  return error;
}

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
      {"NxDeviceTree/arm-io/mcu0/board-rev",
       littleEndian(options.boardRevision.value_or(kDefaultBoardRevision))},
      {"NxDeviceTree/options/boot-args", ""},
      {"NxService/name", options.board.value_or(kDefaultBoardName)},
  };
  if (options.part) {
    files.push_back({"NxDeviceTree/arm-io/mcu0/part", *options.part});
  }
  const std::string service = kServiceDir;
  files.push_back({service + "/class", "VandrelIOCtrl"});
  switch (lines.kind.value_or(LineKind::kModem)) {
    case LineKind::kModem:
      files.push_back({service + "/transport", "modem"});
      files.push_back(
          {service + "/reset-line", lines.swapLines ? "rts" : "dtr"});
      files.push_back(
          {service + "/test-line", lines.swapLines ? "dtr" : "rts"});
      files.push_back({service + "/invert-reset", flag(lines.invertReset)});
      files.push_back({service + "/invert-test", flag(lines.invertTest)});
      break;
    case LineKind::kGpio:
      files.push_back({service + "/transport", "gpiochip"});
      files.push_back({service + "/chip", lines.chip.value_or("")});
      files.push_back({service + "/reset-line", lines.resetLine.value_or("")});
      files.push_back({service + "/test-line", lines.testLine.value_or("")});
      files.push_back(
          {service + "/reset-active-low", flag(lines.resetActiveLow)});
      files.push_back(
          {service + "/test-active-low", flag(lines.testActiveLow)});
      break;
    case LineKind::kSocket:
      files.push_back({service + "/transport", "socket"});
      files.push_back({service + "/socket", lines.socketPath.value_or("")});
      break;
  }
  return files;
}

bool registryExists(const std::string &root) {
  std::error_code error;
  return fs::exists(fs::path(root) / "NxDeviceTree", error) ||
         fs::exists(fs::path(root) / "NxService", error);
}

std::string writeRegistry(const std::string &root,
                          const std::vector<RegistryFile> &files, bool replace,
                          std::vector<std::string> *kept, bool (*stopped)()) {
  if (registryExists(root) && !replace) {
    return root + " already holds a registry; --force replaces it";
  }
  std::error_code ignored;
  if (fs::path(root).is_absolute()) {
    if (std::string error = makeFolders("/", fs::path(root).relative_path());
        !error.empty()) {
      return error;
    }
  } else if (std::string error = makeFolders(".", root); !error.empty()) {
    return error;
  }
  // The new registry is made beside the old one, in the same file system,
  // and takes its place only when it is whole.
  std::string staging = (fs::path(root) / ".vandrel-setup-XXXXXX").string();
  if (mkdtemp(staging.data()) == nullptr) {
    return "cannot make a folder in " + root + ": " + errnoText();
  }
  std::string error;
  for (const RegistryFile &file : files) {
    error = writeFile(staging, file.path, file.bytes);
    if (!error.empty()) break;
  }
  if (error.empty()) error = keepFromOld(root, staging, files, kept);
  if (error.empty() && stopped != nullptr && stopped()) {
    error = "stopped before the new registry was put in place";
  }
  if (error.empty()) error = swapPlanes(root, staging);
  // The old planes after a swap, or the new ones after a failure.
  fs::remove_all(staging, ignored);
  if (!error.empty()) {
    return error + "; " + root + " was left as it was";
  }
  return {};
}

std::string PrivateRegistry::create(const std::vector<RegistryFile> &files) {
  remove();
  const char *tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/vandrel-registry-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return "cannot make a private registry in " + pattern + ": " +
           strerror(errno);
  }
  root_ = pattern;
  return writeRegistry(root_, files, false);
}

void PrivateRegistry::remove() {
  if (root_.empty()) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  root_.clear();
}

}  // namespace vandrel::cli
