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
                       Clock::time_point now, int width, bool withBar) {
  std::string line;
  const int percent = std::clamp(job.percent(), 0, 100);
  if (withBar) {
    const int filled = percent * kBarWidth / 100;
    line += '[';
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
    line += "] ";
  }
  char text[160];
  std::snprintf(text, sizeof text, "%3d%%", percent);
  line += text;

  const double elapsed = seconds(now - start);
  double remaining = NAN;
  if (job.totalBytes()) {
    const long total = *job.totalBytes();
    const long written = job.writtenBytes();
    line += "  " + kib(written) + "/" + kib(total) + " KiB";
    const Clock::time_point until = job.transferEnd().value_or(now);
    const double transferTime =
        job.transferStart() ? seconds(until - *job.transferStart()) : 0.0;
    if (written > 0 && transferTime > 0) {
      const double rate = static_cast<double>(written) / transferTime;
      std::snprintf(text, sizeof text, "  %.1f KiB/s", rate / 1024.0);
      line += text;
      remaining = static_cast<double>(total - written) / rate;
    } else if (written >= total) {
      remaining = 0;
    }
  }
  line += "  " + formatDuration(elapsed) + " elapsed";
  line += "  " + formatDuration(remaining) + " left";
  // The step's name only where it fits: a line that wraps cannot be redrawn
  // in place.
  const std::string step = percent == 100 ? "done" : job.stepDescription();
  const auto fits = [width](const std::string &text) {
    return width <= 0 || static_cast<int>(text.size()) < width;
  };
  if (!step.empty() && fits(line + "  " + step)) line += "  " + step;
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
  if (job.percent() >= nextPlainStep_) {
    nextPlainStep_ = (job.percent() / 10 + 1) * 10;
    std::fflush(stdout);
    const std::string line =
        "progress " + statusLine(job, start_, Clock::now(), 0, false);
    std::fputs(printable(line).c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}

void ProgressView::drawStatus() {
  if (job_ == nullptr) return;
  std::fflush(stdout);
  const std::string line =
      statusLine(*job_, start_, Clock::now(), terminalWidth(), true);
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
