// SPDX-License-Identifier: MIT
#include "support/temp_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vandrel::test {

namespace fs = std::filesystem;

TempRegistry::TempRegistry() {
  if (root_.path().empty()) return;
  env_.set("VANDREL_REGISTRY", root_.path());
}

const std::string &TempRegistry::root() const { return root_.path(); }

void TempRegistry::makeEntry(const std::string &relPath) {
  std::error_code error;
  fs::create_directories(fs::path(root_.path()) / relPath, error);
  if (error) ADD_FAILURE() << "cannot create " << relPath << ": " << error;
}

void TempRegistry::writeProperty(const std::string &relEntryPath,
                                 const std::string &name,
                                 std::string_view bytes) {
  makeEntry(relEntryPath);
  const fs::path file = fs::path(root_.path()) / relEntryPath / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

void TempRegistry::writeBoardRev(uint32_t rev) {
  const char bytes[4] = {static_cast<char>(rev & 0xFF),
                         static_cast<char>((rev >> 8) & 0xFF),
                         static_cast<char>((rev >> 16) & 0xFF),
                         static_cast<char>((rev >> 24) & 0xFF)};
  writeProperty("NxDeviceTree/arm-io/mcu0", "board-rev",
                std::string_view(bytes, sizeof bytes));
}

void TempRegistry::writeRootName(const std::string &name) {
  writeProperty("NxService", "name", name);
}

void TempRegistry::writeBootArgs(std::string_view text) {
  writeProperty("NxDeviceTree/options", "boot-args", text);
}

void TempRegistry::symlink(const std::string &relLink,
                           const std::string &target) {
  const fs::path link = fs::path(root_.path()) / relLink;
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    ADD_FAILURE() << "cannot link " << relLink << " -> " << target;
  }
}

void TempRegistry::writeLineService(const std::string &socketPath,
                                    std::string_view transport) {
  writeProperty("NxService/VandrelIOCtrl", "class", "VandrelIOCtrl");
  writeProperty("NxService/VandrelIOCtrl", "transport", transport);
  writeProperty("NxService/VandrelIOCtrl", "socket", socketPath);
}

}  // namespace vandrel::test
