// SPDX-License-Identifier: MIT
#include "line_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// A request line is a few characters; a client that sends more without a
// line end is not speaking this protocol.
constexpr size_t kMaxLine = 256;

bool parseInt(const std::string &s, int &out) {
  if (s.empty() || s.size() > 9 ||
      s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::atoi(s.c_str());
  return true;
}

}  // namespace

bool parseLineRequest(const std::string &line, int &method, int &gpio,
                      int &value) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words.size() == 3 && parseInt(words[0], method) &&
         parseInt(words[1], gpio) && parseInt(words[2], value);
}

bool LineService::open(const std::string &path, std::string &error) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // A socket left by a simulator that was killed is replaced; a live one
    // belongs to another simulator.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live =
        S_ISSOCK(st.st_mode) &&
        connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (!S_ISSOCK(st.st_mode) || live) {
      error = path + " is in use";
      return false;
    }
    unlink(path.c_str());
  }
  if (bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 8) != 0) {
    error = "cannot serve " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

void LineService::close() {
  for (Client &c : clients_) ::close(c.fd);
  clients_.clear();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

void LineService::addPollFds(std::vector<pollfd> &fds) const {
  fds.push_back({listen_, POLLIN, 0});
  for (const Client &c : clients_) fds.push_back({c.fd, POLLIN, 0});
}

void LineService::service(const std::vector<pollfd> &fds, size_t first,
                          const Handler &handler) {
  // Clients first: accepting changes the list that the fds were made from.
  std::vector<Client> kept;
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client &c = clients_[i];
    short re = fds[first + 1 + i].revents;
    bool keep = true;
    if (re & (POLLIN | POLLHUP | POLLERR)) keep = serveLines(c, handler);
    if (keep) {
      kept.push_back(std::move(c));
    } else {
      ::close(c.fd);
    }
  }
  clients_ = std::move(kept);
  if (fds[first].revents & POLLIN) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) clients_.push_back({fd, {}});
  }
}

bool LineService::serveLines(Client &c, const Handler &handler) {
  char buf[512];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;  // the client closed its connection
  c.pending.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = c.pending.find('\n')) != std::string::npos) {
    std::string line = c.pending.substr(0, nl);
    c.pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int method = 0;
    int gpio = 0;
    int value = 0;
    int code = parseLineRequest(line, method, gpio, value)
                   ? handler(method, gpio, value)
                   : kCodeInvalid;
    std::string reply = std::to_string(code) + "\n";
    if (send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(reply.size()))
      return false;
  }
  return c.pending.size() <= kMaxLine;
}

}  // namespace sim
