// SPDX-License-Identifier: MIT
#include "support/scripted_loader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/serial_port.h"

namespace vandrel::test {

LoaderLine::LoaderLine(int vtimeDeciseconds, uint32_t speed) {
  host_ = pty_.openSlave();
  if (host_ < 0) {
    ADD_FAILURE() << "cannot open the pty's slave: " << std::strerror(errno);
    return;
  }
  struct termios attributes {};
  tcgetattr(host_, &attributes);
  cfmakeraw(&attributes);
  attributes.c_cc[VMIN] = 0;
  attributes.c_cc[VTIME] = static_cast<cc_t>(vtimeDeciseconds);
  cfsetspeed(&attributes, speed == 38400 ? B38400 : B9600);
  if (tcsetattr(host_, TCSANOW, &attributes) != 0) {
    ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
  }
  // The library acts only on its own port: this line stands for it.
  serial::adoptPort(host_);
}

void LoaderLine::queue(const Bytes &bytes) const {
  ASSERT_TRUE(pty_.writeMaster(std::string(bytes.begin(), bytes.end())));
}

Bytes LoaderLine::written(size_t count,
                          std::chrono::milliseconds timeout) const {
  const std::string got = pty_.readMaster(count, timeout);
  return Bytes(got.begin(), got.end());
}

ScriptedLoader::ScriptedLoader(std::deque<Reply> replies, int vtimeDeciseconds)
    : line_(vtimeDeciseconds), replies_(std::move(replies)) {
  thread_ = std::thread([this] { run(); });
}

ScriptedLoader::~ScriptedLoader() {
  stop_ = true;
  thread_.join();
}

std::vector<ScriptedLoader::Frame> ScriptedLoader::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

Bytes ScriptedLoader::stray() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stray_;
}

// Polls in short steps so that the destructor's stop is seen quickly.
bool ScriptedLoader::receive(uint8_t *buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    if (stop_) return false;
    pollfd waiting{line_.peer(), POLLIN, 0};
    const int ready = poll(&waiting, 1, 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;
    const ssize_t n = read(line_.peer(), buffer + got, count - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // EIO: the slave is closed; nothing more can come.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void ScriptedLoader::answer(const Bytes &bytes) { line_.queue(bytes); }

void ScriptedLoader::run() {
  for (;;) {
    uint8_t byte = 0;
    if (!receive(&byte, 1)) return;
    if (byte != 0x80) {
      std::lock_guard<std::mutex> lock(mutex_);
      stray_.push_back(byte);
      continue;
    }
    answer({0x90});

    Bytes frame(4);
    if (!receive(frame.data(), 4)) return;
    frame.resize(4 + frame[2] + 2);
    if (!receive(frame.data() + 4, frame.size() - 4)) return;

    Frame received;
    received.command = frame[1];
    received.lengthsAgree = frame[2] == frame[3];
    received.address = static_cast<uint16_t>(frame[4] | frame[5] << 8);
    received.lengthField = static_cast<uint16_t>(frame[6] | frame[7] << 8);
    received.data.assign(frame.begin() + 8, frame.end() - 2);
    const uint16_t checksum =
        loaderChecksum(Bytes(frame.begin(), frame.end() - 2));
    received.checksumValid =
        frame[frame.size() - 2] == static_cast<uint8_t>(checksum) &&
        frame[frame.size() - 1] == static_cast<uint8_t>(checksum >> 8);
    received.speedWhenReceived = line_.speed();

    Reply reply = Bytes{0x90};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(received));
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    if (reply) answer(*reply);
  }
}

}  // namespace vandrel::test
