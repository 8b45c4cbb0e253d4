// SPDX-License-Identifier: MIT
#include "library_log.h"

#include <Vandrel.h>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/progress_view.h"
#include "library_events.h"

namespace vandrel::cli {
namespace {

extern "C" void libraryLogCallback(const char *format, va_list args,
                                   void *context) {
  static_cast<LibraryLog *>(context)->add(formatMessage(format, args));
}

extern "C" void libraryEventCallback(const VandrelEvent *event, void *context) {
  if (event->kind == kVandrelEventSystemError) {
    static_cast<LibraryLog *>(context)->failedOperation = event->reason;
  }
}

}  // namespace

void LibraryLog::add(const std::string &message) {
  if (verbose) {
    for (const std::string &line : shown.append(message)) {
      std::fflush(stdout);
      std::fputs((printable(line) + "\n").c_str(), stderr);
    }
  }
  if (message.rfind("Assertion Failed", 0) == 0) return;
  text += message;
}

void LibraryLog::flushShown() {
  for (const std::string &line : shown.flush()) {
    std::fflush(stdout);
    std::fputs((printable(line) + "\n").c_str(), stderr);
  }
}

std::string LibraryLog::take() {
  std::string lines;
  LineAssembler assembler;
  for (const std::vector<std::string> &part :
       {assembler.append(text), assembler.flush()}) {
    for (const std::string &line : part) {
      std::string text = printable(line);
      while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
      }
      if (text.empty()) continue;
      if (!lines.empty()) lines += "; ";
      lines += text;
    }
  }
  text.clear();
  return lines;
}

void captureLibraryLog(LibraryLog &log) {
  VandrelSetCallbacks(nullptr, libraryLogCallback, &log);
  listenToLibraryEvents(libraryEventCallback, &log);
}

}  // namespace vandrel::cli
