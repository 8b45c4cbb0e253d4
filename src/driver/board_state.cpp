// SPDX-License-Identifier: MIT
#include "driver/board_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.h"
#include "common/unique_stream.h"

namespace vandrel::driver {
namespace {

constexpr const char *kDefaultStateDir = "/var/lib/vandrel";
constexpr const char *kMagic = "vandrel-board-state 1";
// A file name of the folder holds at most 255 bytes.
constexpr size_t kMaxName = 240;

std::string stateDir() {
  const char *dir = getenv("VANDREL_STATE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : kDefaultStateDir;
}

std::string hex(const uint8_t *bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

bool unhex(const std::string &text, uint8_t *bytes, size_t count) {
  if (text.size() != 2 * count) return false;
  for (size_t i = 0; i < count; ++i) {
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = text[2 * i + k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool makeDir(const std::string &dir, std::string &problem) {
  // Each missing level, as `mkdir -p` would; private to the library's
  // users, since the record holds the key to the MCU's flash.
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = dir.find('/', slash + 1);
    const std::string level = dir.substr(0, slash);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = "cannot create " + level + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool segmentAValid(const SegmentA &s) {
  uint16_t x = 0;
  for (size_t i = 2; i < s.size(); i += 2)
    x ^= static_cast<uint16_t>(s[i] | s[i + 1] << 8);
  const uint16_t word = static_cast<uint16_t>(s[0] | s[1] << 8);
  return static_cast<uint16_t>(word + x) == 0;
}

std::string statePath(const std::string &device) {
  // The device path, its slashes as '_' ("/dev/ttyS1" -> "dev_ttyS1").
  std::string name;
  for (char c : device) {
    if (c == '/') {
      if (!name.empty()) name += '_';
    } else {
      name += c;
    }
  }
  if (name.empty() || name.size() > kMaxName) return {};
  return stateDir() + "/" + name + ".state";
}

std::optional<BoardState> loadState(const std::string &device,
                                    std::string &problem) {
  problem.clear();
  const std::string path = statePath(device);
  if (path.empty()) return std::nullopt;
  UniqueStream file = UniqueStream::openFile(path.c_str(), "r");
  if (!file) {
    if (errno != ENOENT)
      problem = "cannot read " + path + ": " + strerror(errno);
    return std::nullopt;
  }
  BoardState state;
  bool magic = false;
  bool password = false;
  char line[512];
  while (fgets(line, sizeof line, file.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == kMagic) {
      magic = true;
    } else if (text.rfind("password ", 0) == 0) {
      password = unhex(text.substr(9), state.password.data(), 32);
      if (!password) break;
    } else if (text.rfind("segment-a ", 0) == 0) {
      SegmentA segment{};
      if (!unhex(text.substr(10), segment.data(), 64) ||
          !segmentAValid(segment)) {
        password = false;
        break;
      }
      state.segmentA = segment;
    } else if (text == "segment-a-doubtful") {
      state.copyDoubtful = true;
    } else if (text == "changing") {
      state.changing = true;
    }
  }
  if (!magic || !password) {
    problem = path + " is not a whole state record";
    return std::nullopt;
  }
  return state;
}

bool saveState(const std::string &device, const BoardState &state,
               std::string &problem) {
  const std::string path = statePath(device);
  if (path.empty()) {
    problem = "the device path \"" + device + "\" gives no record name";
    return false;
  }
  if (!makeDir(stateDir(), problem)) return false;
  std::string text = std::string(kMagic) + "\n";
  text += "password " + hex(state.password.data(), 32) + "\n";
  if (state.segmentA) {
    text += "segment-a " + hex(state.segmentA->data(), 64) + "\n";
    if (state.copyDoubtful) text += "segment-a-doubtful\n";
  }
  if (state.changing) text += "changing\n";
  const std::string part = path + ".part";
  {
    UniqueFd fd(
        open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() == -1) {
      problem = "cannot write " + part + ": " + strerror(errno);
      return false;
    }
    const ssize_t written = write(fd.get(), text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size()) || fsync(fd.get()) != 0) {
      problem = "cannot write " + part + ": " + strerror(errno);
      unlink(part.c_str());
      return false;
    }
  }
  if (rename(part.c_str(), path.c_str()) != 0) {
    problem = "cannot replace " + path + ": " + strerror(errno);
    unlink(part.c_str());
    return false;
  }
  return true;
}

}  // namespace vandrel::driver
