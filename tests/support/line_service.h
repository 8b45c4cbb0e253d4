// SPDX-License-Identifier: MIT
// A small control-line service for tests: listens on a Unix stream socket in
// a temporary directory of its own and answers "0 <gpio> <value>" lines the
// way the MCU's line service does, with one decimal result code per line.
//
// Every request is recorded with a monotonic time stamp. The answer to each
// request, counted from 0 over the service's life, is 0 unless a test chose
// another code or a raw reply for that index. The service runs in a thread
// that the destructor stops; the destructor also removes the socket and the
// directory. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vandrel::test {

class LineService {
 public:
  using Clock = std::chrono::steady_clock;

  struct Request {
    std::string line;  // as received, without the newline
    long long gpio = -1;
    long long value = -1;
    bool wellFormed = false;  // "0 <gpio> <value>" with nothing else
    Clock::time_point at;
  };

  // What to send for one request instead of "<code>\n".
  struct RawReply {
    std::string bytes;    // sent as they are, possibly without a newline
    bool hangUp = false;  // then close the client's connection
  };

  LineService();
  ~LineService();
  LineService(const LineService &) = delete;
  LineService &operator=(const LineService &) = delete;

  const std::string &socketPath() const { return socketPath_; }
  const std::string &dir() const { return dir_.path(); }

  // Answers the request with this index with `code`.
  void setResult(size_t index, int code);
  // Answers it with raw bytes (and maybe a hang-up) instead.
  void setRawReply(size_t index, RawReply reply);

  std::vector<Request> requests() const;
  // Waits until at least `count` requests came; false on timeout.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted and connections whose client closed (EOF seen).
  int connectionsAccepted() const;
  int connectionsEnded() const;
  // Waits until `count` connections ended; false on timeout.
  bool waitForEnded(int count, std::chrono::milliseconds timeout) const;
  // Waits until `count` connections were accepted; false on timeout.
  bool waitForAccepted(int count, std::chrono::milliseconds timeout) const;

 private:
  void run();
  void handleLine(int client, const std::string &line);

  TempDir dir_{"vandrel-lines"};
  std::string socketPath_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  std::map<size_t, int> results_;
  std::map<size_t, RawReply> rawReplies_;
  int accepted_ = 0;
  int ended_ = 0;
};

// Opens connection type 0 of the registry's "VandrelIOCtrl" service, as the
// serial port does, into *handle; fails when the service is not found or the
// open does not succeed.
testing::AssertionResult openLineClient(uint32_t *handle);

// A Unix socket that is bound at `path` but never listens, so that every
// connection to it is refused; closed again when it goes.
class RefusingSocket {
 public:
  explicit RefusingSocket(const std::string &path);
  ~RefusingSocket();
  RefusingSocket(const RefusingSocket &) = delete;
  RefusingSocket &operator=(const RefusingSocket &) = delete;

  // False (and the test failed) when the socket could not be made or bound.
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace vandrel::test
