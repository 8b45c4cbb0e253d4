// SPDX-License-Identifier: MIT
// The library has one event callback, which the running command sets. A
// reader that listens for a moment (the image reader, for the line a
// refusal names) hands the command's callback back afterwards.
#pragma once

#include <Vandrel.h>

namespace vandrel::cli {

// Sets the command's event callback; every command sets it through here.
void listenToLibraryEvents(VandrelEventCallback callback, void *context);

// For its lifetime, the library's events go to `callback`; then to the
// command's again.
class EventDetour {
 public:
  EventDetour(VandrelEventCallback callback, void *context);
  ~EventDetour();
  EventDetour(const EventDetour &) = delete;
  EventDetour &operator=(const EventDetour &) = delete;
};

}  // namespace vandrel::cli
