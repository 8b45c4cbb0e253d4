// SPDX-License-Identifier: MIT
#include "support/temp_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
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

void TempRegistry::write(const common::RegistryFile &file) {
  if (const std::string error = common::writeRegistryFile(root_.path(), file);
      !error.empty()) {
    ADD_FAILURE() << error;
  }
}

void TempRegistry::writeProperty(const std::string &relEntryPath,
                                 const std::string &name,
                                 std::string_view bytes) {
  write({relEntryPath + "/" + name, std::string(bytes)});
}

void TempRegistry::writeBoardRev(uint32_t rev) {
  write(common::boardRevisionFile(rev));
}

void TempRegistry::writeRootName(const std::string &name) {
  write(common::rootNameFile(name));
}

void TempRegistry::writeBootArgs(std::string_view text) {
  write(common::bootArgsFile(text));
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
  for (const common::RegistryFile &file :
       common::lineServiceFiles(transport, {{"socket", socketPath}})) {
    write(file);
  }
}

}  // namespace vandrel::test
