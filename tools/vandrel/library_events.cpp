// SPDX-License-Identifier: MIT
#include "library_events.h"

namespace vandrel::cli {
namespace {

VandrelEventCallback gCallback = nullptr;
void *gContext = nullptr;

}  // namespace

void listenToLibraryEvents(VandrelEventCallback callback, void *context) {
  gCallback = callback;
  gContext = context;
  VandrelSetEventCallback(callback, context);
}

EventDetour::EventDetour(VandrelEventCallback callback, void *context) {
  VandrelSetEventCallback(callback, context);
}

EventDetour::~EventDetour() { VandrelSetEventCallback(gCallback, gContext); }

}  // namespace vandrel::cli
