// SPDX-License-Identifier: MIT
// Drives the serial port through the calls the library makes, one word of
// its arguments at a time, so that a test can watch what the control-line
// stand-in below it does; prints what each call answered.
//
//   open          open the device (O_RDWR, O_NOCTTY, O_NONBLOCK); the
//                 second open keeps the first descriptor open too
//   raw:SPEED     raw 8E1 at SPEED (1200, 9600, 115200)
//   hupcl:0|1     HUPCL off or on
//   write:N       write N bytes of 0x55 in one call: "wrote K" or "EAGAIN"
//   outq          "outq N" from TIOCOUTQ
//   flush         tcflush(TCOFLUSH)
//   drain         tcdrain
//   close         close the last descriptor opened
//   exit          end without closing anything
//
// Usage: vandrel-stand-in-probe DEVICE WORD...
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

speed_t speedCode(long rate) {
  switch (rate) {
    case 1200:
      return B1200;
    case 9600:
      return B9600;
    default:
      return B115200;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEVICE WORD...\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const char *device = argv[1];
  std::vector<int> fds;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    const size_t colon = word.find(':');
    const std::string verb = word.substr(0, colon);
    const long value =
        colon == std::string::npos ? 0 : std::atol(word.c_str() + colon + 1);
    const int fd = fds.empty() ? -1 : fds.back();
    if (verb == "open") {
      const int opened = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (opened < 0) {
        std::printf("open failed %s\n", std::strerror(errno));
        return 1;
      }
      fds.push_back(opened);
    } else if (verb == "raw" || verb == "hupcl") {
      termios settings{};
      tcgetattr(fd, &settings);
      if (verb == "raw") {
        cfmakeraw(&settings);
        settings.c_cflag |= CS8 | CREAD | PARENB | CLOCAL;
        cfsetspeed(&settings, speedCode(value));
      } else if (value != 0) {
        settings.c_cflag |= HUPCL;
      } else {
        settings.c_cflag &= ~HUPCL;
      }
      if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        std::printf("%s failed %s\n", verb.c_str(), std::strerror(errno));
      }
    } else if (verb == "write") {
      const std::vector<unsigned char> bytes(static_cast<size_t>(value), 0x55);
      const ssize_t wrote = write(fd, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EAGAIN) {
        std::printf("EAGAIN\n");
      } else {
        std::printf("wrote %zd\n", wrote);
      }
    } else if (verb == "outq") {
      int queued = -1;
      ioctl(fd, TIOCOUTQ, &queued);
      std::printf("outq %d\n", queued);
    } else if (verb == "flush") {
      tcflush(fd, TCOFLUSH);
    } else if (verb == "drain") {
      tcdrain(fd);
    } else if (verb == "close") {
      close(fd);
      fds.pop_back();
    } else if (verb == "exit") {
      std::exit(0);
    } else {
      std::fprintf(stderr, "unknown word %s\n", word.c_str());
      return 2;
    }
  }
  return 0;
}
