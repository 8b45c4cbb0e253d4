// SPDX-License-Identifier: MIT
// Writes the host's device registry (the directory tree that registry.h
// reads): the one writer of its layout, for `vandrel setup` and the bench
// flash's private registry, the simulator's registry of its MCU, and the
// tests' registries.
//
// The layout of what the library reads:
//   NxDeviceTree/arm-io/mcu0/board-rev     4 bytes, little-endian
//   NxDeviceTree/arm-io/mcu0/part          the board's MCU part, optional
//   NxDeviceTree/options/boot-args         text
//   NxService/name                         the board's root name
//   NxService/VandrelIOCtrl/class          "VandrelIOCtrl"
//   NxService/VandrelIOCtrl/transport      and the transport's properties
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::common {

inline constexpr const char *kBoardRevisionPath =
    "NxDeviceTree/arm-io/mcu0/board-rev";
inline constexpr const char *kPartPath = "NxDeviceTree/arm-io/mcu0/part";
inline constexpr const char *kBootArgsPath = "NxDeviceTree/options/boot-args";
inline constexpr const char *kRootNamePath = "NxService/name";
inline constexpr const char *kLineServiceEntry = "NxService/VandrelIOCtrl";

// One file of the registry tree: a path relative to the registry's root and
// the property's bytes exactly.
struct RegistryFile {
  std::string path;
  std::string bytes;
};

RegistryFile boardRevisionFile(uint32_t revision);
RegistryFile partFile(std::string_view part);
RegistryFile bootArgsFile(std::string_view text);
RegistryFile rootNameFile(std::string_view name);
// The line service of `transport` with its properties (name, value), in
// that order after its class.
std::vector<RegistryFile> lineServiceFiles(
    std::string_view transport,
    const std::vector<std::pair<std::string, std::string>> &properties);

// Writes one file under root, making the folders it needs (folders 0755,
// files 0644, whatever the umask), without waiting for the disk. What it made,
// folders and file, is added to `created` in the order made, so that a writer
// can remove exactly that. Returns an empty text, or what went wrong.
std::string writeRegistryFile(const std::string &root, const RegistryFile &file,
                              std::vector<std::string> *created = nullptr);

// Writes the files under root as a whole registry. The root must not hold a
// registry yet unless `replace` is set. The new planes are written whole
// into a folder beside the old ones and then exchanged with them by
// renames, so a failure, a full disk or `stopped` returning true before the
// exchange leaves the old registry as it was, and no property of an earlier
// description is left over. What the old registry holds that is not written
// is kept: its boot arguments (a link to /proc/cmdline stays a link) and
// every other symbolic link; `kept` gets one line for each. Returns an
// empty text, or what went wrong.
std::string writeRegistry(const std::string &root,
                          const std::vector<RegistryFile> &files, bool replace,
                          std::vector<std::string> *kept = nullptr,
                          bool (*stopped)() = nullptr);

// True when root holds a registry (either plane's directory).
bool registryExists(const std::string &root);

// A registry in a fresh directory of its own under the temporary directory
// ($TMPDIR, else /tmp), removed with everything in it by remove() or when
// the object goes: the bench flash's description of its board.
class PrivateRegistry {
 public:
  PrivateRegistry() = default;
  ~PrivateRegistry() { remove(); }
  PrivateRegistry(const PrivateRegistry &) = delete;
  PrivateRegistry &operator=(const PrivateRegistry &) = delete;

  // Makes the directory and writes the files; an empty text, or the reason.
  std::string create(const std::vector<RegistryFile> &files);
  const std::string &root() const { return root_; }
  // Removes the directory; safe to call again and from a stop path.
  void remove();

 private:
  std::string root_;
};

}  // namespace vandrel::common
