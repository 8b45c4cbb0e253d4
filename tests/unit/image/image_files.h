// Shared by the image tests: throw-away image files and the blocks that a
// scripted loader received.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_loader.h"

namespace vandrel::test {

// A file with the given bytes, removed again when the test is done.
class TempFile {
 public:
  explicit TempFile(std::string_view content) {
    const char *dir = getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
            "/vandrel-image-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      ADD_FAILURE() << "mkstemp failed";
      return;
    }
    const ssize_t written = write(fd, content.data(), content.size());
    EXPECT_EQ(written, static_cast<ssize_t>(content.size()));
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// One data block as the loader received it.
struct Block {
  uint16_t address;
  Bytes bytes;
  bool operator==(const Block &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Block &block) {
  char head[16];
  snprintf(head, sizeof head, "@%04X:", block.address);
  out << head;
  for (uint8_t byte : block.bytes) {
    char hex[4];
    snprintf(hex, sizeof hex, " %02X", byte);
    out << hex;
  }
  return out;
}

// The RX data blocks among the frames a loader received, each checked for a
// valid frame.
inline std::vector<Block> DataBlocks(const ScriptedLoader &loader) {
  std::vector<Block> blocks;
  for (const auto &frame : loader.frames()) {
    EXPECT_TRUE(frame.checksumValid && frame.lengthsAgree);
    EXPECT_EQ(frame.command, 0x12);
    EXPECT_EQ(frame.lengthField, frame.data.size());
    blocks.push_back(Block{frame.address, frame.data});
  }
  return blocks;
}

}  // namespace vandrel::test
