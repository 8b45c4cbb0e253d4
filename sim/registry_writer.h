// SPDX-License-Identifier: MIT
// Writes this MCU's entries into a device-registry directory tree, through
// the registry's one writer (common/registry_writer.h), so that a client
// needs only VANDREL_REGISTRY=DIR and the device path: the board's
// revision, its part (with --part only), boot arguments and root name, and the
// line service on the simulator's socket. Removes exactly what it wrote again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RegistryContent {
  std::string board;
  uint32_t boardRev = 0;
  std::string bootArgs;
  std::string socketPath;  // absolute
  std::string part;        // empty: no "part" property
};

class RegistryWriter {
 public:
  ~RegistryWriter() { remove(); }
  bool write(const std::string &dir, const RegistryContent &content,
             std::string &error);
  void remove();

 private:
  std::vector<std::string> created_;  // in creation order
};

}  // namespace sim
