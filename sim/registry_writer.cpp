#include "registry_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

bool RegistryWriter::makeDir(const std::string &path, std::string &error) {
  if (mkdir(path.c_str(), 0755) == 0) {
    created_.push_back(path);
    return true;
  }
  struct stat st {};
  if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return true;
  error = "cannot make " + path + ": " + std::strerror(errno);
  return false;
}

bool RegistryWriter::writeFile(const std::string &path,
                               const std::string &bytes, std::string &error) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  created_.push_back(path);
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) error = "cannot write " + path;
  return ok;
}

bool RegistryWriter::write(const std::string &dir,
                           const RegistryContent &content, std::string &error) {
  std::string rev(4, '\0');
  for (int i = 0; i < 4; ++i)
    rev[i] = static_cast<char>((content.boardRev >> (8 * i)) & 0xFF);
  const std::string tree = dir + "/NxDeviceTree";
  const std::string service = dir + "/NxService";
  const std::string ctrl = service + "/VandrelIOCtrl";
  for (const std::string &d :
       {dir, tree, tree + "/arm-io", tree + "/arm-io/mcu0", tree + "/options",
        service, ctrl})
    if (!makeDir(d, error)) return false;
  if (!content.part.empty() &&
      !writeFile(tree + "/arm-io/mcu0/part", content.part, error))
    return false;
  return writeFile(tree + "/arm-io/mcu0/board-rev", rev, error) &&
         writeFile(tree + "/options/boot-args", content.bootArgs, error) &&
         writeFile(service + "/name", content.board, error) &&
         writeFile(ctrl + "/class", "VandrelIOCtrl", error) &&
         writeFile(ctrl + "/transport", "socket", error) &&
         writeFile(ctrl + "/socket", content.socketPath, error);
}

void RegistryWriter::remove() {
  // Newest first, so directories are empty of our files when we reach them;
  // a directory that holds someone else's files stays.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it)
    if (unlink(it->c_str()) != 0) rmdir(it->c_str());
  created_.clear();
}

}  // namespace sim
