// SPDX-License-Identifier: MIT
#include "common/registry_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vandrel::common {
namespace {

namespace fs = std::filesystem;

// Registry files are the board's description for every user of the host:
// readable by all, writable by the owner alone, whatever the umask.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string errnoText() { return std::strerror(errno); }

// Makes the folders of `path` below `base` that do not exist yet.
std::string makeFolders(const fs::path &base, const fs::path &relative,
                        std::vector<std::string> *created = nullptr) {
  fs::path folder = base;
  for (const fs::path &part : relative) {
    folder /= part;
    if (mkdir(folder.c_str(), kFolderMode) == 0) {
      chmod(folder.c_str(), kFolderMode);
      if (created != nullptr) created->push_back(folder.string());
    } else if (errno != EEXIST) {
      return "cannot make " + folder.string() + ": " + errnoText();
    }
  }
  return {};
}

// With `durable`, the bytes are on the disk before it returns: a lasting
// registry must not be swapped in with files that a power cut empties.
std::string writeFile(const fs::path &base, const std::string &relative,
                      const std::string &bytes, bool durable,
                      std::vector<std::string> *created = nullptr) {
  const fs::path path = base / relative;
  if (std::string error =
          makeFolders(base, fs::path(relative).parent_path(), created);
      !error.empty()) {
    return error;
  }
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return "cannot write " + path.string() + ": " + errnoText();
  if (created != nullptr) created->push_back(path.string());
  size_t written = 0;
  bool ok = fchmod(fd, kFileMode) == 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  ok = ok && (!durable || fsync(fd) == 0);
  const int error = errno;
  if (close(fd) != 0 && ok)
    return "cannot write " + path.string() + ": " + errnoText();
  if (!ok) return "cannot write " + path.string() + ": " + std::strerror(error);
  return {};
}

constexpr const char *kPlanes[] = {"NxDeviceTree", "NxService"};
// The host's own switch, not the board's description: setup writes it
// empty only where the registry has none, and keeps what it finds.
constexpr const char *kBootArgs = kBootArgsPath;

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

std::string littleEndian(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

}  // namespace

RegistryFile boardRevisionFile(uint32_t revision) {
  return {kBoardRevisionPath, littleEndian(revision)};
}

RegistryFile partFile(std::string_view part) {
  return {kPartPath, std::string(part)};
}

RegistryFile bootArgsFile(std::string_view text) {
  return {kBootArgsPath, std::string(text)};
}

RegistryFile rootNameFile(std::string_view name) {
  return {kRootNamePath, std::string(name)};
}

std::vector<RegistryFile> lineServiceFiles(
    std::string_view transport,
    const std::vector<std::pair<std::string, std::string>> &properties) {
  const std::string entry = kLineServiceEntry;
  std::vector<RegistryFile> files = {
      {entry + "/class", "VandrelIOCtrl"},
      {entry + "/transport", std::string(transport)}};
  for (const auto &[name, value] : properties) {
    files.push_back({entry + "/" + name, value});
  }
  return files;
}

std::string writeRegistryFile(const std::string &root, const RegistryFile &file,
                              std::vector<std::string> *created) {
  return writeFile(root, file.path, file.bytes, false, created);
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
    error = writeFile(staging, file.path, file.bytes, true);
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

}  // namespace vandrel::common
