// SPDX-License-Identifier: MIT
#include "core/image_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vandrel::cli {

std::string whyUnusable(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "does not exist";
    return std::string("cannot be examined (") + std::strerror(errno) + ")";
  }
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::string("cannot be read (") + std::strerror(errno) + ")";
  }
  std::fclose(file);
  return {};
}

}  // namespace vandrel::cli
