// SPDX-License-Identifier: MIT
#include "registry_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/registry_writer.h"

namespace sim {

bool RegistryWriter::write(const std::string &dir,
                           const RegistryContent &content, std::string &error) {
  using namespace vandrel::common;
  std::vector<RegistryFile> files = {boardRevisionFile(content.boardRev),
                                     bootArgsFile(content.bootArgs),
                                     rootNameFile(content.board)};
  if (!content.part.empty()) files.push_back(partFile(content.part));
  for (RegistryFile &file :
       lineServiceFiles("socket", {{"socket", content.socketPath}})) {
    files.push_back(std::move(file));
  }
  // The folder itself too, when it is made here.
  if (mkdir(dir.c_str(), 0755) == 0) {
    created_.push_back(dir);
  } else if (errno != EEXIST) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  for (const RegistryFile &file : files) {
    error = writeRegistryFile(dir, file, &created_);
    if (!error.empty()) return false;
  }
  return true;
}

void RegistryWriter::remove() {
  // Newest first, so directories are empty of our files when we reach them;
  // a directory that holds someone else's files stays.
  for (size_t i = created_.size(); i-- > 0;) {
    if (unlink(created_[i].c_str()) != 0) rmdir(created_[i].c_str());
  }
  created_.clear();
}

}  // namespace sim
