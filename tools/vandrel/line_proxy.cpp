// SPDX-License-Identifier: MIT
#include "line_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vandrel::cli {
namespace {

// The library waits 2 s for an answer; a service slower than that is gone.
constexpr int kUpstreamTimeoutMs = 2000;
constexpr size_t kMaxLineLength = 64;

bool socketAddress(const std::string &path, sockaddr_un &address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool sendAll(int fd, const std::string &text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n =
        send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One line without its end; false when the peer is gone, too slow (with a
// timeout) or sends a line that no line service would.
bool readLine(int fd, std::string &line, int timeoutMs) {
  line.clear();
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (byte == '\n') return true;
    if (line.size() >= kMaxLineLength) return false;
    line.push_back(byte);
  }
}

}  // namespace

std::string LineProxy::start(const std::string &path,
                             const std::string &upstream) {
  stop();
  sockaddr_un address;
  std::string socketPath = path;
  if (!socketAddress(socketPath, address)) {
    // A long TMPDIR: a private folder of its own in /tmp, whose path fits.
    std::string folder = "/tmp/vandrel-lines-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      return "the path " + path + " is too long for a socket, and " + folder +
             " cannot be made: " + std::strerror(errno);
    }
    shortFolder_ = folder;
    socketPath = folder + "/lines";
    socketAddress(socketPath, address);
  }
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int wake[2] = {-1, -1};
  const bool listening =
      listener_.get() >= 0 &&
      bind(listener_.get(), reinterpret_cast<const sockaddr *>(&address),
           sizeof address) == 0 &&
      listen(listener_.get(), 4) == 0 && pipe2(wake, O_CLOEXEC) == 0;
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  if (!listening) {
    const std::string why = std::strerror(errno);
    stop();
    return "cannot serve a line proxy at " + socketPath + ": " + why;
  }
  path_ = socketPath;
  upstream_ = upstream;
  thread_ = std::thread([this] { serve(); });
  return {};
}

void LineProxy::setVariant(const LineVariant &variant) {
  swap_ = variant.swap;
  invertReset_ = variant.invertReset;
  invertTest_ = variant.invertTest;
}

void LineProxy::stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    if (write(wakeWrite_.get(), &byte, 1) < 0) {
      // The pipe cannot be full: one byte is ever written.
    }
    thread_.join();
  }
  listener_.reset();
  wakeRead_.reset();
  wakeWrite_.reset();
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  if (!shortFolder_.empty()) rmdir(shortFolder_.c_str());
  shortFolder_.clear();
}

void LineProxy::serve() {
  for (;;) {
    pollfd waiting[2] = {{listener_.get(), POLLIN, 0},
                         {wakeRead_.get(), POLLIN, 0}};
    if (poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waiting[1].revents != 0) return;
    const UniqueFd client(
        accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    relay(client.get());
  }
}

// Passes one connection's requests on, one at a time: the library sends a
// request and waits for its answer before the next.
void LineProxy::relay(int client) {
  sockaddr_un address;
  const UniqueFd upstream(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (upstream.get() < 0 || !socketAddress(upstream_, address) ||
      connect(upstream.get(), reinterpret_cast<const sockaddr *>(&address),
              sizeof address) != 0) {
    return;  // the library sees the connection end and says so
  }
  std::string line;
  for (;;) {
    pollfd waiting[2] = {{client, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waiting[1].revents != 0) break;
    if (!readLine(client, line, kUpstreamTimeoutMs)) break;
    unsigned method = 0;
    int gpio = 0;
    int value = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "%u %d %d%c", &method, &gpio, &value,
                    &rest) == 3 &&
        (gpio == 0 || gpio == 1) && (value == 0 || value == 1)) {
      // The flag belongs to the library's line; the swap picks the wire.
      value ^= (gpio == 0 ? invertReset_.load() : invertTest_.load()) ? 1 : 0;
      if (swap_) gpio = 1 - gpio;
      line = std::to_string(method) + " " + std::to_string(gpio) + " " +
             std::to_string(value);
    }
    std::string answer;
    if (!sendAll(upstream.get(), line + "\n") ||
        !readLine(upstream.get(), answer, kUpstreamTimeoutMs) ||
        !sendAll(client, answer + "\n")) {
      break;
    }
  }
}

}  // namespace vandrel::cli
