// SPDX-License-Identifier: MIT
// A throw-away device registry for tests: a fresh directory tree under
// $TMPDIR (or /tmp) that VANDREL_REGISTRY points at while the object lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/registry_writer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vandrel::test {

class TempRegistry {
 public:
  // Creates the directory and points VANDREL_REGISTRY at it; when the object
  // goes, VANDREL_REGISTRY gets its earlier value back (or is unset) and the
  // tree is removed.
  TempRegistry();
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
  // Through the registry's one writer; a failure fails the test.
  void write(const common::RegistryFile &file);

  // After the folder, so that it goes first.
  TempDir root_{"vandrel-registry"};
  ScopedEnv env_;
};

}  // namespace vandrel::test
