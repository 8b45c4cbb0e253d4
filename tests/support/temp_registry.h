// A throw-away device registry for tests: a fresh directory tree under /tmp
// that VANDREL_REGISTRY points at while the object lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace vandrel::test {

class TempRegistry {
 public:
  // Creates the directory and points VANDREL_REGISTRY at it.
  TempRegistry();
  // Restores VANDREL_REGISTRY (or unsets it) and removes the tree.
  ~TempRegistry();
  TempRegistry(const TempRegistry &) = delete;
  TempRegistry &operator=(const TempRegistry &) = delete;

  const std::string &root() const;

  // Paths are relative to the root, e.g. "NxDeviceTree/arm-io/mcu0"; missing
  // parent directories are created.
  void makeEntry(const std::string &relPath);
  void writeProperty(const std::string &relEntryPath, const std::string &name,
                     std::string_view bytes);
  // NxDeviceTree/arm-io/mcu0/board-rev, 4 bytes little-endian.
  void writeBoardRev(uint32_t rev);
  // NxService/name.
  void writeRootName(const std::string &name);
  // NxDeviceTree/options/boot-args, the bytes as given.
  void writeBootArgs(std::string_view text);
  // NxService/VandrelIOCtrl as a line service of the given transport
  // ("socket", or a variant of its spelling) at socketPath.
  void writeLineService(const std::string &socketPath,
                        std::string_view transport = "socket");
  // Creates relLink (under the root) pointing at target, taken as it is.
  void symlink(const std::string &relLink, const std::string &target);

 private:
  TempDir root_{"vandrel-registry"};
  std::optional<std::string> previous_;
};

}  // namespace vandrel::test
