// SPDX-License-Identifier: MIT
#include "support/line_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/registry.h"
#include "host/line_service.h"

namespace vandrel::test {

namespace {

bool sendAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

LineService::LineService() {
  if (dir_.path().empty()) return;
  socketPath_ = dir_.path() + "/lines.sock";

  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                socketPath_.c_str());
  if (listenFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) !=
          0 ||
      listen(listenFd_, 8) != 0) {
    ADD_FAILURE() << "line service socket: " << std::strerror(errno);
    return;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  thread_ = std::thread([this] { run(); });
}

LineService::~LineService() {
  if (thread_.joinable()) {
    const char stop = 'x';
    (void)!write(wakeWrite_, &stop, 1);
    thread_.join();
  }
  for (int fd : {listenFd_, wakeRead_, wakeWrite_}) {
    if (fd >= 0) close(fd);
  }
}

void LineService::setResult(size_t index, int code) {
  std::lock_guard lock(mutex_);
  results_[index] = code;
}

void LineService::setRawReply(size_t index, RawReply reply) {
  std::lock_guard lock(mutex_);
  rawReplies_[index] = std::move(reply);
}

std::vector<LineService::Request> LineService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LineService::waitForRequests(size_t count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return requests_.size() >= count; });
}

int LineService::connectionsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int LineService::connectionsEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool LineService::waitForEnded(int count,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_ >= count; });
}

bool LineService::waitForAccepted(int count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

void LineService::handleLine(int client, const std::string &line) {
  Request request;
  request.line = line;
  request.at = Clock::now();
  {
    std::istringstream fields(line);
    int method = -1;
    std::string rest;
    request.wellFormed =
        static_cast<bool>(fields >> method >> request.gpio >> request.value) &&
        method == 0 && !(fields >> rest);
  }
  std::string reply;
  bool hangUp = false;
  {
    std::lock_guard lock(mutex_);
    const size_t index = requests_.size();
    requests_.push_back(request);
    if (const auto raw = rawReplies_.find(index); raw != rawReplies_.end()) {
      reply = raw->second.bytes;
      hangUp = raw->second.hangUp;
    } else {
      const auto code = results_.find(index);
      reply = std::to_string(code == results_.end() ? 0 : code->second) + "\n";
    }
  }
  changed_.notify_all();
  sendAll(client, reply);
  if (hangUp) shutdown(client, SHUT_RDWR);
}

void LineService::run() {
  struct Client {
    int fd;
    std::string pending;
    bool done = false;
  };
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> watched{{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const Client &client : clients) {
      watched.push_back({client.fd, POLLIN, 0});
    }
    // The bound only keeps a lost wake-up from hanging the thread.
    if (poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) {
      break;
    }
    if (watched[0].revents != 0) break;
    // Only the clients that were polled; one accepted now waits for the next
    // round.
    const size_t polled = clients.size();
    if (watched[1].revents & POLLIN) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        clients.push_back({fd, {}});
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      changed_.notify_all();
    }
    for (size_t i = 0; i < polled; ++i) {
      if (watched[i + 2].revents == 0) continue;
      Client &client = clients[i];
      char buffer[256];
      const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        client.done = true;
        continue;
      }
      client.pending.append(buffer, static_cast<size_t>(got));
      size_t newline;
      while ((newline = client.pending.find('\n')) != std::string::npos) {
        const std::string line = client.pending.substr(0, newline);
        client.pending.erase(0, newline + 1);
        handleLine(client.fd, line);
      }
    }
    for (auto it = clients.begin(); it != clients.end();) {
      if (it->done) {
        close(it->fd);
        it = clients.erase(it);
        {
          std::lock_guard lock(mutex_);
          ++ended_;
        }
        changed_.notify_all();
      } else {
        ++it;
      }
    }
  }
  for (const Client &client : clients) close(client.fd);
}

testing::AssertionResult openLineClient(uint32_t *handle) {
  const vandrel::common::EntryHandle service(
      vandrel::common::registryGetMatchingService(
          vandrel::common::registryServiceMatching("VandrelIOCtrl")));
  if (!service) {
    return testing::AssertionFailure() << "no VandrelIOCtrl service";
  }
  std::string why;
  const int result = host::userClientOpen(service.get(), 0, -1, handle, why);
  if (result != 0) {
    return testing::AssertionFailure()
           << "userClientOpen gave " << result << ": " << why;
  }
  return testing::AssertionSuccess();
}

RefusingSocket::RefusingSocket(const std::string &path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd_ < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    return;
  }
  bound_ = true;
}

RefusingSocket::~RefusingSocket() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace vandrel::test
