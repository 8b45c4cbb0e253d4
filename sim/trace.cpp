// SPDX-License-Identifier: MIT
#include "trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace sim {

Trace::~Trace() {
  if (file_ != nullptr) fclose(file_);
}

bool Trace::open(const std::string &path, std::string &error) {
  file_ = fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    error = "cannot write trace " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void Trace::log(const char *format, ...) {
  if (file_ == nullptr) return;
  Nanos t = (eventTime_ != 0 ? eventTime_ : monotonicNow()) - start_;
  fprintf(file_, "%lld.%06lld ", static_cast<long long>(t / kSecond),
          static_cast<long long>((t % kSecond) / 1000));
  va_list args;
  va_start(args, format);
  vfprintf(file_, format, args);
  va_end(args);
  fputc('\n', file_);
  // A host under test may be killed any moment; the trace must survive it.
  fflush(file_);
}

void Trace::bytes(const char *what, const uint8_t *data, size_t count) {
  if (file_ == nullptr) return;
  log("%s %s", what, hexBytes(data, count).c_str());
}

std::string hexBytes(const uint8_t *data, size_t count) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", data[i]);
    s += b;
  }
  return s;
}

}  // namespace sim
