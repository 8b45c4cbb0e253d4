// SPDX-License-Identifier: MIT
// Temporary folders and files for one test, under $TMPDIR (or /tmp when it
// is unset), removed with all they hold when the object goes, also when the
// test fails.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vandrel::test {

// The folder that temporary files go to: $TMPDIR, or /tmp.
inline std::string tempRoot() {
  const char *dir = getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Makes <tempRoot>/<prefix>-XXXXXX and returns its path; empty, with errno
// set, when that fails.
inline std::string makeTempDir(const std::string &prefix) {
  std::string pattern = tempRoot() + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

class TempDir {
 public:
  // When the folder cannot be made the test fails and path() is empty; a
  // test that goes on to write there asserts it is not.
  explicit TempDir(const std::string &prefix) : path_(makeTempDir(prefix)) {
    if (path_.empty()) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A file with the given bytes, removed again when the test is done.
class TempFile {
 public:
  explicit TempFile(std::string_view content,
                    const std::string &prefix = "vandrel-file") {
    path_ = tempRoot() + "/" + prefix + "-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
      path_.clear();
      return;
    }
    const ssize_t written = write(fd, content.data(), content.size());
    EXPECT_EQ(written, static_cast<ssize_t>(content.size()));
    close(fd);
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace vandrel::test
