// SPDX-License-Identifier: MIT
#include "core/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"

namespace vandrel::cli {
namespace {

std::string folderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errorText(const std::string &what) {
  return what + ": " + std::strerror(errno);
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool writeAll(int fd, const std::string &bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Renames without replacing a file that is there; a file system without
// the request falls back to link and unlink, which refuse the same way.
int renameNoReplace(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

}  // namespace

OutputTarget checkOutput(const std::string &path, bool replace) {
  OutputTarget target;
  target.path = path;
  if (path.empty() || path.back() == '/') {
    target.error = path + " names a folder, not a file";
    return target;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      target.error = path + " is a folder";
      return target;
    }
    if (!S_ISREG(info.st_mode)) {
      target.error = path +
                     " is not a regular file (a device, FIFO or socket); "
                     "read writes a file of its own";
      return target;
    }
    if (!replace) {
      target.error = path + " already exists; --force replaces it";
      return target;
    }
    target.exists = true;
    // The file a link names is replaced, the link itself kept.
    if (char *real = realpath(path.c_str(), nullptr); real != nullptr) {
      target.path = real;
      free(real);
    }
  } else if (errno != ENOENT) {
    target.error = errorText("cannot examine " + path);
    return target;
  } else if (struct stat link{}; lstat(path.c_str(), &link) == 0) {
    target.error = path + " is a link to nothing";
    return target;
  }
  const std::string folder = folderOf(target.path);
  struct stat folderInfo {};
  if (stat(folder.c_str(), &folderInfo) != 0) {
    target.error = errorText("the folder " + folder + " of " + path);
    return target;
  }
  if (!S_ISDIR(folderInfo.st_mode)) {
    target.error = "the folder " + folder + " of " + path + " is no folder";
    return target;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    target.error = errorText("cannot write into the folder " + folder);
    return target;
  }
  return target;
}

std::string writeOutput(const OutputTarget &target, const std::string &bytes,
                        bool replace) {
  const std::string folder = folderOf(target.path);
  std::string temporary = folder + "/." + nameOf(target.path) + ".XXXXXX";
  UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return errorText("cannot make a file in " + folder);
  }
  struct stat old {};
  const mode_t mode = target.exists && stat(target.path.c_str(), &old) == 0
                          ? (old.st_mode & 07777)
                          : newFileMode();
  std::string error;
  if (!writeAll(fd.get(), bytes) || fchmod(fd.get(), mode) != 0 ||
      fsync(fd.get()) != 0 || close(fd.release()) != 0) {
    error = errorText("cannot write " + target.path);
  } else if ((replace ? rename(temporary.c_str(), target.path.c_str())
                      : renameNoReplace(temporary.c_str(),
                                        target.path.c_str())) != 0) {
    error = errno == EEXIST
                ? target.path + " appeared meanwhile; --force replaces it"
                : errorText("cannot put the file in place as " + target.path);
  }
  if (!error.empty()) {
    fd.reset();
    unlink(temporary.c_str());
    return error;
  }
  // The rename itself on the disk.
  if (const UniqueFd dir(
          open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.get() >= 0) {
    fsync(dir.get());
  }
  return {};
}

}  // namespace vandrel::cli
