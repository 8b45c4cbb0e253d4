// Writes this MCU's entries into a device-registry directory tree, so that a
// client needs only VANDREL_REGISTRY=DIR and the device path:
//   NxDeviceTree/arm-io/mcu0/board-rev     4 bytes, little-endian
//   NxDeviceTree/arm-io/mcu0/part          the part, with --part only
//   NxDeviceTree/options/boot-args         text
//   NxService/name                         the board's root name
//   NxService/VandrelIOCtrl/{class,transport,socket}
// and removes exactly what it wrote again.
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
  bool makeDir(const std::string &path, std::string &error);
  bool writeFile(const std::string &path, const std::string &bytes,
                 std::string &error);

  std::vector<std::string> created_;  // in creation order
};

}  // namespace sim
