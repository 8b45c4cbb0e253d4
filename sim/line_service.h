// SPDX-License-Identifier: MIT
// The control-line service: a Unix stream socket that takes one request per
// text line, "0 <gpio> <value>\n" (method 0: set a line), and answers each
// with its decimal result code and a line end, "0\n" on success. Plain
// enough to drive with socat.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

namespace sim {

inline constexpr int kCodeInvalid = 22;

class LineService {
 public:
  // The handler gets the parsed request and returns its result code.
  using Handler = std::function<int(int method, int gpio, int value)>;

  ~LineService() { close(); }
  bool open(const std::string &path, std::string &error);
  void close();
  const std::string &path() const { return path_; }

  void addPollFds(std::vector<pollfd> &fds) const;
  // Serves whatever the fds from `first` on (as added above) reported.
  void service(const std::vector<pollfd> &fds, size_t first,
               const Handler &handler);

 private:
  struct Client {
    int fd;
    std::string pending;
  };
  bool serveLines(Client &c, const Handler &handler);

  int listen_ = -1;
  std::string path_;
  std::vector<Client> clients_;
};

// "0 1 1" -> method 0, gpio 1, value 1; false for anything else.
bool parseLineRequest(const std::string &line, int &method, int &gpio,
                      int &value);

}  // namespace sim
