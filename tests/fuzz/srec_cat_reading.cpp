// SPDX-License-Identifier: MIT
#include "srec_cat_reading.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern char **environ;

namespace vandrel::fuzz {
namespace {

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

bool skippedLines(const std::string &warnings) {
  std::string text;
  {
    const std::unique_ptr<FILE, FileCloser> file(
        std::fopen(warnings.c_str(), "rb"));
    if (!file) std::abort();
    char buffer[4096];
    for (size_t got;
         (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
      text.append(buffer, got);
    }
  }
  std::remove(warnings.c_str());
  return text.find("garbage") != std::string::npos;
}

}  // namespace

std::string scratchPath(const char *ending) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vandrel-fuzz-" +
         std::to_string(getpid()) + ending;
}

void writeScratch(const std::string &path, const uint8_t *data, size_t size) {
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file || std::fwrite(data, 1, size, file.get()) != size) std::abort();
}

bool srecCatReading(const std::string &path, const char *inputFormat,
                    ByteMap &bytes) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // srec_cat skips a line it cannot read with only a warning ("ignoring
  // garbage lines"), where our readers either read the line (a lone CR
  // ends a line for them, not for srec_cat) or refuse the file; such a
  // reading is not one to compare with, so its warnings are kept.
  const std::string warnings = path + ".warnings";
  posix_spawn_file_actions_addopen(&actions, 2, warnings.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string input = path;
  std::string format = inputFormat;
  char tiTxt[] = "-ti-txt", dashO[] = "-o", dash[] = "-", name[] = "srec_cat";
  char *argv[] = {name, input.data(), format.data(), dashO,
                  dash, tiTxt,        nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, "srec_cat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "srec_cat cannot be run\n");
    std::abort();
  }
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (skippedLines(warnings)) return false;

  // srec_cat writes "@ADDR" lines, lines of two-digit values and "q".
  uint32_t address = 0;
  const char *p = text.c_str();
  while (*p != '\0') {
    if (*p == '@') {
      address = static_cast<uint32_t>(std::strtoul(p + 1, nullptr, 16));
      while (*p != '\0' && *p != '\n') ++p;
    } else if (std::isxdigit(static_cast<unsigned char>(*p)) != 0 &&
               std::isxdigit(static_cast<unsigned char>(p[1])) != 0) {
      bytes[address++] = static_cast<uint8_t>(
          std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
      p += 2;
    } else {
      ++p;
    }
  }
  return true;
}

}  // namespace vandrel::fuzz
