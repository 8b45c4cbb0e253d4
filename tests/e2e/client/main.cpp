// SPDX-License-Identifier: MIT
// vandrel-e2e-client: calls Vandrel once, as a real client would, and prints
// a machine-readable record of everything it saw on standard output:
//
//   progress N            one per progress callback
//   log TEXT              one per log callback: the formatted message, with
//                         \\ \n \r \t and other control bytes escaped (\xHH)
//   context-mismatch      a callback got another context than the one given
//   fds-before A B ...    descriptors open before the call (sorted)
//   fds-after A B ...     descriptors open after the call
//   fd TARGET             for each descriptor left open that was not before
//   tty-restored 0|1      the device's settings after the call equal those
//                         before it (only when the device could be opened)
//   tty-diff FIELD        each setting that differs
//   status N              the result of Vandrel
//
// Every other line on standard output is the library's own (banner, probes).
// The device itself is held open across the call: that fd is left out of
// the descriptor lists, and holding it keeps the simulator from resetting its
// side of the line when the library closes the port.
//
// Usage: vandrel-e2e-client [--image PATH] [--device PATH] [--no-callbacks]
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Vandrel.h"
#include "line_speed.h"
#include "vandrel_config.h"

namespace {

int gContextTag;  // its address is the context handed to the library
bool gContextMismatch = false;

std::string escape(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void onLog(const char *format, va_list args, void *context) {
  if (context != &gContextTag) gContextMismatch = true;
  va_list sizing;
  va_copy(sizing, args);
  const int length = vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  va_list copy;
  va_copy(copy, args);
  vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  printf("log %s\n", escape(text).c_str());
}

void onProgress(int percent, void *context) {
  if (context != &gContextTag) gContextMismatch = true;
  printf("progress %d\n", percent);
}

std::set<int> openDescriptors(int except) {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own && fd != except) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

void printDescriptors(const char *tag, const std::set<int> &fds) {
  printf("%s", tag);
  for (int fd : fds) printf(" %d", fd);
  printf("\n");
}

std::string target(int fd) {
  char link[64], path[512];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return "?";
  path[n] = '\0';
  return path;
}

// Prints one tty-diff line per setting that differs; true when none does.
bool sameSettings(const termios &before, const termios &after,
                  const vandrel::e2e::LineSpeed &speedBefore,
                  const vandrel::e2e::LineSpeed &speedAfter) {
  bool same = true;
  auto field = [&same](const char *name, bool equal) {
    if (!equal) {
      printf("tty-diff %s\n", name);
      same = false;
    }
  };
  field("c_iflag", before.c_iflag == after.c_iflag);
  field("c_oflag", before.c_oflag == after.c_oflag);
  field("c_cflag", before.c_cflag == after.c_cflag);
  field("c_lflag", before.c_lflag == after.c_lflag);
  field("c_cc", memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0);
  field("ispeed", cfgetispeed(&before) == cfgetispeed(&after));
  field("ospeed", cfgetospeed(&before) == cfgetospeed(&after));
  field("line-speed", speedBefore == speedAfter);
  return same;
}

}  // namespace

int main(int argc, char **argv) {
  const char *image = nullptr;
  const char *device = nullptr;
  bool callbacks = true;
  VandrelJobOptions jobOptions{};
  uint8_t password[32];
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--image" && i + 1 < argc) {
      image = argv[++i];
    } else if (arg == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (arg == "--no-callbacks") {
      callbacks = false;
    } else if (arg == "--write-segment-a") {
      jobOptions.imageMayWriteSegmentA = 1;
    } else if (arg == "--copy-belongs") {
      jobOptions.keptCopyBelongs = 1;
    } else if (arg == "--password-byte" && i + 1 < argc) {
      // The MCU's vector table, all 32 bytes of one value.
      memset(password, static_cast<int>(strtoul(argv[++i], nullptr, 16)),
             sizeof password);
      jobOptions.password = password;
    } else {
      fprintf(stderr,
              "usage: %s [--image PATH] [--device PATH] [--no-callbacks] "
              "[--write-segment-a] [--copy-belongs] [--password-byte HEX]\n",
              argv[0]);
      return 2;
    }
  }
  VandrelSetJobOptions(&jobOptions);
  // One record line at a time, in the order of events, also when the
  // library's own lines are interleaved.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const char *devicePath =
      device != nullptr ? device : vandrel::config::kDefaultDevice;
  const int held = open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios before{};
  vandrel::e2e::LineSpeed speedBefore;
  const bool haveTty = held >= 0 && tcgetattr(held, &before) == 0 &&
                       vandrel::e2e::readLineSpeed(held, speedBefore);

  const std::set<int> fdsBefore = openDescriptors(held);
  const int status =
      callbacks ? Vandrel(onProgress, onLog, image, device, &gContextTag)
                : Vandrel(nullptr, nullptr, image, device, &gContextTag);
  const std::set<int> fdsAfter = openDescriptors(held);

  printDescriptors("fds-before", fdsBefore);
  printDescriptors("fds-after", fdsAfter);
  for (int fd : fdsAfter) {
    if (!fdsBefore.count(fd)) printf("fd %s\n", target(fd).c_str());
  }
  if (haveTty) {
    termios after{};
    vandrel::e2e::LineSpeed speedAfter;
    const bool read = tcgetattr(held, &after) == 0 &&
                      vandrel::e2e::readLineSpeed(held, speedAfter);
    const bool same =
        read && sameSettings(before, after, speedBefore, speedAfter);
    printf("tty-restored %d\n", same ? 1 : 0);
  }
  if (held >= 0) close(held);
  if (gContextMismatch) printf("context-mismatch\n");
  printf("status %d\n", status);
  return 0;
}
