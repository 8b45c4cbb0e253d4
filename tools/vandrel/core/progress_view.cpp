// SPDX-License-Identifier: MIT
#include "core/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vandrel::cli {
namespace {

constexpr int kBarWidth = 20;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string kib(long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string formatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  const long total = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

std::string statusLine(const JobTracker &job, Clock::time_point start,
                       Clock::time_point now, int width, bool withBar,
                       bool countVerify) {
  const int percent = std::clamp(job.overallPercent(countVerify), 0, 100);
  // What matters first: the bar, the percent, the time left (the read-back
  // counted) and the phase; the bytes, the rate and the time spent where
  // the line has room. A line that wraps cannot be redrawn in place.
  const bool narrow = width > 0 && width < 60;
  std::string line;
  if (withBar) {
    const int bar = narrow ? 8 : kBarWidth;
    const int filled = percent * bar / 100;
    line += '[';
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(bar - filled), '.');
    line += "] ";
  }
  char text[160];
  std::snprintf(text, sizeof text, "%3d%%", percent);
  line += text;
  double remaining = job.secondsLeft(countVerify, now);
  const bool nothingLeft = job.totalBytes() &&
                           job.writtenBytes() >= *job.totalBytes() &&
                           (!countVerify || job.verifyStatus().has_value());
  if (std::isnan(remaining) && nothingLeft) remaining = 0;
  const std::string phase = percent == 100 ? "done"
                            : narrow       ? job.phaseWord()
                                           : job.phase();
  const auto fits = [width](const std::string &candidate) {
    return width <= 0 || static_cast<int>(candidate.size()) < width;
  };
  const auto addIfFits = [&line, &fits](const std::string &part) {
    if (fits(line + part)) line += part;
  };
  std::string bytes;
  std::string rate;
  if (job.totalBytes()) {
    const bool reading = job.verifying() && job.readTotal() > 0;
    const long total = reading ? job.readTotal() : *job.totalBytes();
    const long done = reading ? job.readBytes() : job.writtenBytes();
    bytes = "  " + kib(done) + "/" + kib(total) + " KiB";
    const Clock::time_point until = job.transferEnd().value_or(now);
    const double transferTime =
        job.transferStart() ? seconds(until - *job.transferStart()) : 0.0;
    if (!reading && job.writtenBytes() > 0 && transferTime > 0) {
      std::snprintf(
          text, sizeof text, "  %.1f KiB/s",
          static_cast<double>(job.writtenBytes()) / transferTime / 1024.0);
      rate = text;
    }
  }
  const std::string left = "  " + formatDuration(remaining) + " left";
  const std::string elapsed =
      "  " + formatDuration(seconds(now - start)) + " elapsed";
  if (width <= 0) {
    // Plain lines, to a file or a pipe: everything, in one order.
    line += bytes + rate + elapsed + left;
    if (!phase.empty()) line += "  " + phase;
    return line;
  }
  addIfFits(left);
  // A phase too long for the line gives way to its word.
  if (!phase.empty() && !fits(line + "  " + phase) && percent != 100) {
    addIfFits("  " + job.phaseWord());
  } else if (!phase.empty()) {
    addIfFits("  " + phase);
  }
  addIfFits(bytes);
  addIfFits(rate);
  addIfFits(elapsed);
  if (!fits(line)) line.resize(static_cast<size_t>(std::max(width - 1, 0)));
  return line;
}

ProgressView::ProgressView(FILE *out, FILE *err, bool terminal,
                           Verbosity verbosity, Clock::time_point start)
    : out_(out),
      err_(err),
      terminal_(terminal),
      verbosity_(verbosity),
      start_(start) {}

int ProgressView::terminalWidth() const {
  winsize size{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

void ProgressView::print(FILE *stream, std::string_view line) {
  // The library writes its own lines to stdout; keep them in order with ours.
  std::fflush(stdout);
  if (statusShown_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }
  std::fputs(printable(line).c_str(), stream);
  std::fputc('\n', stream);
  // The caller's next update() draws the status line again below.
  statusShown_ = false;
  std::fflush(stream);
}

void ProgressView::printLine(std::string_view line) { print(out_, line); }

void ProgressView::printError(std::string_view line) { print(err_, line); }

void ProgressView::update(const JobTracker &job) {
  job_ = &job;
  if (verbosity_ == Verbosity::kQuiet) return;
  if (job.runs() != lastRun_) {
    lastRun_ = job.runs();
    nextPlainStep_ = 10;
  }
  const bool active = job.portOpen() && job.percent() > 0;
  if (terminal_) {
    if (active) {
      drawStatus();
    } else {
      clearStatus();
    }
    return;
  }
  const int percent = job.overallPercent(countVerify_);
  if (percent >= nextPlainStep_) {
    nextPlainStep_ = (percent / 10 + 1) * 10;
    std::fflush(stdout);
    const std::string line = "progress " + statusLine(job, start_, Clock::now(),
                                                      0, false, countVerify_);
    std::fputs(printable(line).c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}

void ProgressView::drawStatus() {
  if (job_ == nullptr) return;
  std::fflush(stdout);
  const std::string line = statusLine(*job_, start_, Clock::now(),
                                      terminalWidth(), true, countVerify_);
  if (statusShown_ && line == shownText_) return;
  std::fputs("\r", out_);
  std::fputs(printable(line).c_str(), out_);
  std::fputs("\033[K", out_);
  std::fflush(out_);
  statusShown_ = true;
  shownText_ = line;
}

void ProgressView::clearStatus() {
  if (!statusShown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  statusShown_ = false;
}

void ProgressView::finish(std::string_view line, bool failure) {
  clearStatus();
  print(failure ? err_ : out_, line);
}

}  // namespace vandrel::cli
