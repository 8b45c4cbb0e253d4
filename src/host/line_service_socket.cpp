// SPDX-License-Identifier: MIT
// The "socket" transport: the service's "socket" property names a Unix stream
// socket served by a line service. Method 0 with (gpio, value) is the text
// line "0 <gpio> <value>\n"; the answer is one line holding the decimal result
// code. Plain text, so that socat can watch or drive it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "host/line_service_transport.h"
#include "util/waits.h"

namespace vandrel::host {

namespace {

// A line service answers at once; a wait this long means it is gone.
constexpr int kReplyTimeoutMs = 2000;
// "-2147483648\n" fits with room to spare; a longer answer is not a code.
constexpr size_t kMaxReplyLength = 32;

class SocketConnection final : public UserClientConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}

  int callMethod(uint32_t selector, const uint64_t *inputs,
                 uint32_t inputCount) override {
    if (selector != 0 || inputCount != 2) return -EINVAL;
    // After a lost or garbled answer the next line read could be the late
    // answer of this request: the connection cannot be trusted any more.
    if (broken_) return -EPIPE;
    const int result = exchange(static_cast<int64_t>(inputs[0]),
                                static_cast<int64_t>(inputs[1]));
    if (result < 0) broken_ = true;
    return result;
  }

 private:
  int exchange(int64_t gpio, int64_t value) {
    char request[64];
    const int length = std::snprintf(
        request, sizeof request, "0 %" PRId64 " %" PRId64 "\n", gpio, value);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof request) {
      return -EINVAL;
    }
    if (!sendAll(request, static_cast<size_t>(length))) return -errnoOr(EPIPE);
    return readReply();
  }

  static int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

  bool sendAll(const char *bytes, size_t length) {
    while (length > 0) {
      // MSG_NOSIGNAL: a line service that went away must not kill the
      // caller's process with SIGPIPE.
      const ssize_t sent = send(fd_.get(), bytes, length, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

  int readReply() {
    std::string line;
    // One bound for the whole answer: a caller's signals, which interrupt
    // the wait, must not start it again.
    const auto deadline =
        WaitClock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
      const int ready = pollUntil(fd_.get(), POLLIN, deadline);
      if (ready < 0) return -errno;
      if (ready == 0) return -ETIMEDOUT;
      // One byte at a time, so nothing past this answer's line is consumed.
      char byte = 0;
      const ssize_t got = recv(fd_.get(), &byte, 1, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      if (got == 0) return -ECONNRESET;
      if (byte == '\n') break;
      if (line.size() >= kMaxReplyLength) return -EPROTO;
      line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int code = 0;
    const char *first = line.data();
    const char *last = line.data() + line.size();
    const auto [end, error] = std::from_chars(first, last, code);
    if (line.empty() || error != std::errc() || end != last) return -EPROTO;
    return code;
  }

  UniqueFd fd_;
  bool broken_ = false;
};

}  // namespace

int openSocketUserClient(const UserClientTarget &target,
                         std::unique_ptr<UserClientConnection> &out,
                         std::string &why) {
  if (target.type != 0) return -EINVAL;
  std::string path;
  if (!registryEntryGetText(target.service, "socket", path) || path.empty()) {
    why =
        "the socket transport needs a socket property naming the line "
        "service's socket";
    return -ENOENT;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    why = "the line service socket path " + path + " is too long";
    return -ENAMETOOLONG;
  }
  // Connecting moves no line, but the service may be started with the port.
  if (target.checkOnly) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return -errno;
  UniqueFd guard(fd);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address),
              sizeof address) == -1) {
    const int error = errno;
    switch (error) {
      case ENOENT:
        why = "the line service socket " + path + " does not exist";
        break;
      case ECONNREFUSED:
        why = "nothing serves the line service socket " + path;
        break;
      default:
        why = "cannot connect to the line service socket " + path + ": " +
              std::strerror(error);
    }
    return -error;
  }
  out = std::make_unique<SocketConnection>(guard.release());
  return 0;
}

}  // namespace vandrel::host
