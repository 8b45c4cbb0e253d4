// Follows a flashing job through the library's log messages and progress
// reports: which step runs, which device and image are used, how many bytes
// of the image have been written, and what the library said on the way that
// explains an outcome. The library reports all of this only as text, so the
// tracker reads the messages as the library sends them, one call at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::cli {

using Clock = std::chrono::steady_clock;

class JobTracker {
 public:
  // One message, formatted, exactly as one logMessage call sent it (it may
  // hold no line end, or end in the middle of a console line).
  void onMessage(std::string_view message, Clock::time_point now);
  void onProgress(int percent, Clock::time_point now);

  // The job state whose opening line came last (kStateOpenPort ...), or -1
  // before the first one.
  int state() const { return state_; }
  // What that state does, in words, e.g. "mass-erasing the MCU"; empty
  // before the job starts.
  std::string stepDescription() const;
  // The opening line as the library logged it, e.g. "Mass Erasing...".
  std::string stepOpeningLine() const;

  int percent() const { return percent_; }
  int runs() const { return runs_; }
  // True between "using <device>" and "Port closed.".
  bool portOpen() const { return portOpen_; }
  const std::string &device() const { return device_; }
  const std::string &image() const { return image_; }
  // The image file that registerFilename refused, if it did.
  const std::string &refusedImage() const { return refusedImage_; }

  std::optional<long> totalBytes() const { return totalBytes_; }
  // Bytes of blocks the library confirmed by its next progress report.
  long writtenBytes() const { return writtenBytes_; }
  std::optional<Clock::time_point> transferStart() const {
    return transferStart_;
  }
  // When the last block of the image was confirmed.
  std::optional<Clock::time_point> transferEnd() const { return transferEnd_; }

  bool noMcu() const { return noMcu_; }
  bool skipSwitch() const { return skipSwitch_; }
  bool completed() const { return completed_; }  // "Port closed." after 100
  // From "expected version 0x%04X, but chip is version 0x%04X".
  std::optional<std::pair<unsigned, unsigned>> versionMismatch() const {
    return versionMismatch_;
  }
  // The first check line and the first host error message ("Error ...",
  // "### ...") logged since the current step opened; empty when none.
  const std::string &firstCheck() const { return firstCheck_; }
  // Whether a check line logged since the current step opened holds text.
  bool sawCheck(std::string_view text) const;
  // The last check line logged; empty when none.
  const std::string &lastCheck() const { return lastCheck_; }
  const std::string &hostError() const { return hostError_; }

  static bool isSendDataMessage(std::string_view message);
  // Check lines and error reports, the lines --quiet still shows.
  static bool isErrorMessage(std::string_view message);

 private:
  int state_ = -1;
  int percent_ = 0;
  int runs_ = 0;
  bool portOpen_ = false;
  std::string device_;
  std::string image_;
  std::string refusedImage_;
  std::optional<long> totalBytes_;
  long writtenBytes_ = 0;
  long pendingBlock_ = 0;
  std::optional<Clock::time_point> transferStart_;
  std::optional<Clock::time_point> transferEnd_;
  bool noMcu_ = false;
  bool skipSwitch_ = false;
  bool completed_ = false;
  std::optional<std::pair<unsigned, unsigned>> versionMismatch_;
  std::string firstCheck_;
  std::string lastCheck_;
  std::vector<std::string> checks_;
  std::string hostError_;
};

}  // namespace vandrel::cli
