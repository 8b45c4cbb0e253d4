// SPDX-License-Identifier: MIT
#include "formats/library_rendering.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/unique_fd.h"
#include "core/ti_txt_writer.h"

namespace vandrel::cli {
namespace {

// The library keeps 199 characters of an image path.
constexpr size_t kMaxLibraryPath = 199;

std::string baseName(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  // Only characters that need no quoting in a log line.
  for (char &c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                       c == '_';
    if (!plain) c = '_';
  }
  if (name.size() > 40) name.resize(40);
  return name.empty() ? "image" : name;
}

}  // namespace

LibraryRendering renderForLibrary(const MemoryImage &memory) {
  LibraryRendering out;
  std::vector<AddressRange> runs = memory.ranges();
  MemoryImage filled = memory;
  while (runs.size() > kMaxLibrarySections) {
    size_t narrowest = 1;
    for (size_t i = 2; i < runs.size(); ++i) {
      if (runs[i].first - runs[i - 1].end <
          runs[narrowest].first - runs[narrowest - 1].end) {
        narrowest = i;
      }
    }
    const uint32_t gap = runs[narrowest].first - runs[narrowest - 1].end;
    if (gap > kMaxFilledGap) {
      out.error = "its bytes lie in " + std::to_string(runs.size()) +
                  " separate runs, " + std::to_string(gap) +
                  " bytes or more apart; the library writes at most " +
                  std::to_string(kMaxLibrarySections) + " sections";
      return out;
    }
    for (uint32_t at = runs[narrowest - 1].end; at < runs[narrowest].first;
         ++at) {
      filled.set(at, kErased);
    }
    runs[narrowest - 1].end = runs[narrowest].end;
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(narrowest));
  }
  out.sections = runs.size();
  out.text = formatTiTxt(filled);
  return out;
}

std::string RenderedImageFile::create(const std::string &text,
                                      const std::string &givenPath) {
  remove();
  const char *tmp = getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  const std::string name = "/" + baseName(givenPath) + ".txt";
  // The library would refuse a longer path: then /tmp, which is short.
  if (pattern.size() + 21 + name.size() > kMaxLibraryPath) pattern = "/tmp";
  pattern += "/vandrel-image-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return "cannot make a private directory " + pattern + ": " +
           std::strerror(errno);
  }
  dir_ = pattern;
  path_ = dir_ + name;
  UniqueFd fd(
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  bool written = fd.get() >= 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // A full disk may only show at the close.
  if (written) written = ::close(fd.release()) == 0;
  if (!written) {
    const std::string error =
        "cannot write " + path_ + ": " + std::strerror(errno);
    remove();
    return error;
  }
  return {};
}

void RenderedImageFile::remove() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
  path_.clear();
}

}  // namespace vandrel::cli
