// SPDX-License-Identifier: MIT
#include "registry_lines.h"

#include <stdlib.h>

#include <cerrno>
#include <optional>

#include "common/registry.h"

namespace vandrel::cli {
namespace {

// VANDREL_REGISTRY names `root` while the object lives, as the library's
// reader finds its root there.
class RegistryRoot {
 public:
  explicit RegistryRoot(const std::string &root) {
    if (const char *value = getenv("VANDREL_REGISTRY")) saved_ = value;
    setenv("VANDREL_REGISTRY", root.c_str(), 1);
  }
  ~RegistryRoot() {
    if (saved_) {
      setenv("VANDREL_REGISTRY", saved_->c_str(), 1);
    } else {
      unsetenv("VANDREL_REGISTRY");
    }
  }
  RegistryRoot(const RegistryRoot &) = delete;
  RegistryRoot &operator=(const RegistryRoot &) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace

LineOptions readLineOptions(const std::string &root) {
  LineOptions lines;
  const RegistryRoot scope(root);
  const vandrel::common::EntryHandle entry(
      vandrel::common::registryGetMatchingService(
          vandrel::common::registryServiceMatching("VandrelIOCtrl")));
  if (!entry) return lines;
  // A property that is missing reads as empty, as the library takes it;
  // one that cannot be read leaves the lines unknown.
  bool readable = true;
  const auto text = [&](const char *name) {
    std::string value;
    if (!vandrel::common::registryEntryGetText(entry.get(), name, value)) {
      readable = readable && errno == ENOENT;
      value.clear();
    }
    return value;
  };
  const std::string transport = text("transport");
  if (transport == "modem") {
    lines.kind = LineKind::kModem;
    lines.swapLines = text("reset-line") == "rts";
    lines.invertReset = text("invert-reset") == "1";
    lines.invertTest = text("invert-test") == "1";
  } else if (transport == "gpiochip") {
    lines.kind = LineKind::kGpio;
    lines.chip = text("chip");
    lines.resetLine = text("reset-line");
    lines.testLine = text("test-line");
    lines.resetActiveLow = text("reset-active-low") == "1";
    lines.testActiveLow = text("test-active-low") == "1";
  } else if (transport == "socket") {
    lines.kind = LineKind::kSocket;
    lines.socketPath = text("socket");
  }
  if (!readable) return LineOptions{};
  return lines;
}

}  // namespace vandrel::cli
