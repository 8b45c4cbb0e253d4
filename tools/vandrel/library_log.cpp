#include "library_log.h"

#include <Vandrel.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/progress_view.h"

namespace vandrel::cli {
namespace {

extern "C" void libraryLogCallback(const char *format, va_list args,
                                   void *context) {
  static_cast<LibraryLog *>(context)->add(formatMessage(format, args));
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
  // The run prints the registry's boot arguments on stdout, which is not
  // the caller's to show: stdout points at /dev/null meanwhile.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool hidden = saved >= 0 && devnull >= 0 &&
                      dup2(devnull, STDOUT_FILENO) == STDOUT_FILENO;
  // Its lines (the empty image path refused) are no error of the caller's.
  const bool verbose = log.verbose;
  log.verbose = false;
  Vandrel_internal(nullptr, libraryLogCallback, "", nullptr, &log);
  log.verbose = verbose;
  std::fflush(stdout);
  if (hidden) dup2(saved, STDOUT_FILENO);
  if (saved >= 0) close(saved);
  if (devnull >= 0) close(devnull);
  log.text.clear();
}

}  // namespace vandrel::cli
