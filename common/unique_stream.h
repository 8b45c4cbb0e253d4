// A C stream with one owner: a file opened with fopen or a command's pipe
// opened with popen, closed the way it was opened when the owner goes.
#pragma once

#include <cstdio>
#include <utility>

namespace vandrel {

class UniqueStream {
 public:
  // The file at `path`; empty when fopen fails.
  static UniqueStream openFile(const char *path, const char *mode) {
    return UniqueStream(std::fopen(path, mode),
                        [](FILE *file) { return std::fclose(file); });
  }
  // The pipe to or from the shell command `command`; empty when popen fails.
  static UniqueStream runCommand(const char *command, const char *mode) {
    return UniqueStream(popen(command, mode),
                        [](FILE *pipe) { return pclose(pipe); });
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

  // Closes the stream now and gives what the close returned: for a pipe, the
  // command's wait status. -1 when nothing is held.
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
