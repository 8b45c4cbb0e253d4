// SPDX-License-Identifier: MIT
// A line service that stands between the library and the board's own line
// service (the socket transport), passing each line change on with the two
// lines swapped or inverted as told. `vandrel check` points a private
// registry at it to try another wiring of reset and TEST, which a socket
// transport has no registry property for; the library's own entry sequence
// runs unchanged.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "core/wiring_check.h"

namespace vandrel::cli {

class LineProxy {
 public:
  LineProxy() = default;
  ~LineProxy() { stop(); }
  LineProxy(const LineProxy &) = delete;
  LineProxy &operator=(const LineProxy &) = delete;

  // Listens at `path` and serves until stop(); each connection is passed on
  // to a connection of its own to `upstream`. An empty text, or the reason.
  // A path too long for a socket address is replaced by one in a private
  // folder under /tmp: path() says where it listens.
  std::string start(const std::string &path, const std::string &upstream);
  const std::string &path() const { return path_; }
  // The wiring applied to the requests that follow.
  void setVariant(const LineVariant &variant);
  void stop();

 private:
  void serve();
  void relay(int client);

  std::string path_;
  std::string shortFolder_;  // made for a path too long; removed by stop()
  std::string upstream_;
  UniqueFd listener_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;  // a byte here ends serve()
  std::atomic<bool> swap_{false};
  std::atomic<bool> invertReset_{false};
  std::atomic<bool> invertTest_{false};
  std::thread thread_;
};

}  // namespace vandrel::cli
