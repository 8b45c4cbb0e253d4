// SPDX-License-Identifier: MIT
// A C stream with one owner: a file opened with fopen, closed when the owner
// goes. (Host tools are run by src/platform/tool_run.h, never through a
// shell.)
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace vandrel {

class UniqueStream {
 public:
  // The file at `path`; empty when fopen fails. Close-on-exec ("e"), as
  // every descriptor of the library: a program that starts a helper
  // meanwhile must not hand it our files.
  static UniqueStream openFile(const char *path, const char *mode) {
    const std::string closeOnExec = std::string(mode) + "e";
    return UniqueStream(std::fopen(path, closeOnExec.c_str()),
                        [](FILE *file) { return std::fclose(file); });
  }
  // The file at `path`, for reading, without waiting: a FIFO, a device or a
  // socket is refused (errno EINVAL), since its open may block, its reads
  // may never end, and opening a tty may change its lines. The check is made
  // on the file opened, not on its name. A directory opens as with fopen.
  static UniqueStream openFileWithoutWaiting(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return UniqueStream();
    struct stat info {};
    if (fstat(fd, &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      ::close(fd);
      errno = EINVAL;
      return UniqueStream();
    }
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return UniqueStream(file, [](FILE *stream) { return std::fclose(stream); });
  }

  UniqueStream() = default;
  UniqueStream(UniqueStream &&other) noexcept
      : stream_(std::exchange(other.stream_, nullptr)), close_(other.close_) {}
  UniqueStream &operator=(UniqueStream &&other) noexcept {
    if (this != &other) {
      close();
      stream_ = std::exchange(other.stream_, nullptr);
      close_ = other.close_;
    }
    return *this;
  }
  UniqueStream(const UniqueStream &) = delete;
  UniqueStream &operator=(const UniqueStream &) = delete;
  ~UniqueStream() { close(); }

  FILE *get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

  // Closes the stream now and gives what the close returned; -1 when
  // nothing is held.
  int close() {
    if (stream_ == nullptr) return -1;
    return close_(std::exchange(stream_, nullptr));
  }

 private:
  // Lambdas rather than the library functions' addresses, which C++ does not
  // promise to be takeable.
  UniqueStream(FILE *stream, int (*close)(FILE *))
      : stream_(stream), close_(close) {}

  FILE *stream_ = nullptr;
  int (*close_)(FILE *) = nullptr;
};

}  // namespace vandrel
