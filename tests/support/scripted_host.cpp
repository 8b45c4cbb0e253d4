// SPDX-License-Identifier: MIT
// This file alone uses <asm/termbits.h> in the test support: it clashes with
// the C library's <termios.h>.
#include "support/scripted_host.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool terminalIsCooked(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios2 t{};
  bool cooked = ioctl(fd, TCGETS2, &t) == 0 && (t.c_lflag & ICANON) != 0;
  ::close(fd);
  return cooked;
}

ScriptedHost::ScriptedHost(const SimProcess &sim) : device_(sim.devicePath()) {
  openPort();
  std::string path =
      readText(sim.registryDir() + "/NxService/VandrelIOCtrl/socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("ScriptedHost: no line socket in the registry");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  lines_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(lines_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    closePort();
    ::close(lines_);
    throw std::runtime_error("ScriptedHost: cannot connect to " + path);
  }
}

ScriptedHost::~ScriptedHost() {
  closePort();
  if (lines_ >= 0) ::close(lines_);
}

void ScriptedHost::openPort() {
  fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0)
    throw std::runtime_error("ScriptedHost: cannot open " + device_ + ": " +
                             std::strerror(errno));
  termios2 t{};
  ioctl(fd_, TCGETS2, &t);
  // Raw, as cfmakeraw makes it, 8 data bits.
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CBAUD | CIBAUD);
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = t.c_ospeed = 9600;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &t) != 0)
    throw std::runtime_error("ScriptedHost: TCSETS2 failed");
}

void ScriptedHost::closePort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ScriptedHost::reopenPort() {
  closePort();
  openPort();
}

void ScriptedHost::setSpeed(uint32_t baud) {
  termios2 t{};
  ioctl(fd_, TCGETS2, &t);
  t.c_cflag &= ~(CBAUD | CIBAUD);
  t.c_cflag |= BOTHER;
  t.c_ispeed = t.c_ospeed = baud;
  if (ioctl(fd_, TCSETS2, &t) != 0)
    throw std::runtime_error("ScriptedHost: cannot set the speed");
}

std::string ScriptedHost::lineRequest(const std::string &text) {
  if (send(lines_, text.data(), text.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(text.size()))
    return {};
  std::string reply;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (reply.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{lines_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(lines_, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  if (size_t nl = reply.find('\n'); nl != std::string::npos) reply.resize(nl);
  return reply;
}

int ScriptedHost::setLine(int gpio, int value) {
  std::string r = lineRequest("0 " + std::to_string(gpio) + " " +
                              std::to_string(value) + "\n");
  if (r.empty()) return -1;
  return std::stoi(r);
}

void ScriptedHost::enterLoader(int stepMs) {
  // (line, value): release both, then reset held, TEST up, down, up, reset
  // released while TEST is high, TEST released.
  const int steps[][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1},
                          {1, 0}, {1, 1}, {0, 0}, {1, 0}};
  for (const auto &s : steps) {
    setLine(s[0], s[1]);
    sleepMs(stepMs);
  }
  drain();
}

void ScriptedHost::resetToApplication(int stepMs) {
  setLine(1, 0);
  setLine(0, 1);
  sleepMs(stepMs);
  setLine(0, 0);
  sleepMs(stepMs);
  drain();
}

void ScriptedHost::write(const Bytes &bytes) {
  std::this_thread::sleep_until(lastHeard_ + std::chrono::microseconds(1200));
  writeNow(bytes);
}

void ScriptedHost::writeNow(const Bytes &bytes) {
  size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (done < bytes.size() && Clock::now() < deadline) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
    else
      sleepMs(1);
  }
}

Bytes ScriptedHost::read(size_t count, int timeoutMs) {
  Bytes out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    uint8_t buf[512];
    ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      lastHeard_ = Clock::now();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return out;
}

void ScriptedHost::drain() {
  uint8_t buf[512];
  while (::read(fd_, buf, sizeof buf) > 0) {
    lastHeard_ = Clock::now();
  }
}

bool ScriptedHost::sync() {
  write({0x80});
  Bytes r = read(1);
  return r.size() == 1 && r[0] == 0x90;
}

Answer ScriptedHost::readAnswer(int timeoutMs) {
  const Bytes r = read(1, timeoutMs);
  if (r.empty()) return kNone;
  return r[0];
}

Answer ScriptedHost::command(uint8_t cmd, uint16_t address, uint16_t length,
                             const Bytes &data) {
  if (!sync()) return kNone;
  write(commandFrame(cmd, address, length, data));
  return readAnswer();
}

std::optional<DataFrameParts> ScriptedHost::dataAnswer(uint8_t cmd,
                                                       uint16_t address,
                                                       uint16_t length,
                                                       size_t answerLength) {
  if (!sync()) return std::nullopt;
  write(commandFrame(cmd, address, length));
  const Bytes answer = read(answerLength);
  if (answer.size() != answerLength) return std::nullopt;
  return parseDataFrame(answer);
}

std::optional<Bytes> ScriptedHost::readMemory(uint16_t address,
                                              uint16_t length) {
  const auto frame = dataAnswer(0x14, address, length, length + 6u);
  if (!frame || !frame->valid() || frame->payload.size() != length)
    return std::nullopt;
  return frame->payload;
}

Answer ScriptedHost::password(uint8_t fill) {
  return command(0x10, 0xFFFF, 0xFFFF, Bytes(32, fill));
}

void ScriptedHost::enterAndUnlock() {
  enterLoader();
  if (password() != kAcked)
    throw std::runtime_error("ScriptedHost: the loader took no password");
}

}  // namespace vandrel::test
