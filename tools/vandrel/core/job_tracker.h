// Follows a flashing job through the library's callbacks.
//
// The step comes from the exported gState, which the caller reads in each
// callback and hands in with it: during a step's operation gState names that
// step; once the step is over the job sets it to the next one before the
// step's progress report (and, on a failure, before closing the port). The
// step that failed is therefore the state at which the job logged its
// failed step check.
//
// What gState does not carry is taken from the few log messages that state
// a fact: the device ("using ..."), the image, the byte total and blocks, a
// version mismatch, a calibration answer, and the logged checks
// ("Assertion Failed at f():line \"condition\"") as function and condition.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::cli {

using Clock = std::chrono::steady_clock;

// One logged check: the function that logged it, the condition that did not
// hold, and the job state at that moment.
struct LoggedCheck {
  std::string function;
  std::string condition;
  int state = -1;
};

class JobTracker {
 public:
  // One message, formatted, exactly as one logMessage call sent it (it may
  // hold no line end, or end in the middle of a console line), and gState
  // as it stood during the call.
  void onMessage(std::string_view message, int state, Clock::time_point now);
  void onProgress(int percent, int state, Clock::time_point now);

  // gState at the last callback: the step running or about to run; -1
  // before the first callback.
  int state() const { return state_; }
  // Messages logged since gState last changed. The first of a step is its
  // opening line, logged before its operation starts: up to then the step
  // has sent nothing.
  int messagesInState() const { return messagesInState_; }
  // What that step does, in words, e.g. "mass-erasing the MCU"; empty
  // before the first callback.
  std::string stepDescription() const;
  // The step during which the last run failed: where the job logged its
  // failed step check, else (the open failed, or only the final close did)
  // the last state seen; -1 when the run never reached the job (no image).
  int failedStep() const;

  int percent() const { return percent_; }
  // Runs of the job that started: a run starts at the first callback and
  // whenever gState falls back to kStateOpenPort.
  int runs() const { return runs_; }
  // True between "using <device>" and the end of the port's close.
  bool portOpen() const { return portOpen_; }
  const std::string &device() const { return device_; }
  const std::string &image() const { return image_; }
  // The image as the user named it, reported as image() in place of
  // `rendered`: the TI-TXT copy of it that the library was handed.
  void showImageAs(std::string rendered, std::string given) {
    renderedImage_ = std::move(rendered);
    givenImage_ = std::move(given);
  }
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
  bool completed() const { return completed_; }  // port closed after 100 %
  // From "expected version 0x%04X, but chip is version 0x%04X".
  std::optional<std::pair<unsigned, unsigned>> versionMismatch() const {
    return versionMismatch_;
  }
  // The checks logged in the current run, in order.
  const std::vector<LoggedCheck> &checks() const { return checks_; }
  // The first host error message ("Error ...", "### ...") of the run.
  const std::string &hostError() const { return hostError_; }

  static bool isSendDataMessage(std::string_view message);
  // Check lines and error reports, the lines --quiet still shows.
  static bool isErrorMessage(std::string_view message);
  // Splits "Assertion Failed at f():12 \"cond\"" into function and condition.
  static std::optional<LoggedCheck> parseCheck(std::string_view message);

 private:
  void noteState(int state);
  void startRun();

  int state_ = -1;
  int messagesInState_ = 0;
  int percent_ = 0;
  int runs_ = 0;
  bool portOpen_ = false;
  std::string device_;
  std::string image_;
  std::string refusedImage_;
  std::string renderedImage_;
  std::string givenImage_;
  std::optional<long> totalBytes_;
  long writtenBytes_ = 0;
  long pendingBlock_ = 0;
  std::optional<Clock::time_point> transferStart_;
  std::optional<Clock::time_point> transferEnd_;
  bool noMcu_ = false;
  bool skipSwitch_ = false;
  bool completed_ = false;
  std::optional<std::pair<unsigned, unsigned>> versionMismatch_;
  std::vector<LoggedCheck> checks_;
  std::string hostError_;
};

}  // namespace vandrel::cli
