// SPDX-License-Identifier: MIT
// Changes to this process's environment for as long as one object lives:
// every variable set through it gets its earlier value back, or is removed
// again, when the object goes, also when the test fails. Child processes
// started meanwhile inherit the changed environment.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string &name, const std::string &value) {
    set(name, value);
  }
  ~ScopedEnv() {
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

  // Sets `name`; the value it had before the first such call comes back.
  void set(const std::string &name, const std::string &value) {
    bool seen = false;
    for (const auto &entry : previous_) seen = seen || entry.first == name;
    if (!seen) {
      const char *old = getenv(name.c_str());
      previous_.emplace_back(name, old != nullptr
                                       ? std::optional<std::string>(old)
                                       : std::nullopt);
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace vandrel::test
