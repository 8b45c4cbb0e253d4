// SPDX-License-Identifier: MIT
#include "core/json_events.h"

#include <csignal>

#include "core/json.h"
#include "core/statuses.h"

namespace vandrel::cli {
namespace {

void addStep(JsonObject &object, int state) {
  if (const StepRow *row = findStep(state)) {
    object.addString("step", row->name);
    object.addNumber("stepNumber", static_cast<long long>(state));
  } else {
    object.addNull("step");
    object.addNull("stepNumber");
  }
}

void addBytes(JsonObject &object, const JobTracker &job) {
  object.addNumber("bytesWritten", static_cast<long long>(job.writtenBytes()));
  if (job.totalBytes()) {
    object.addNumber("bytesTotal", static_cast<long long>(*job.totalBytes()));
  } else {
    object.addNull("bytesTotal");
  }
}

void addText(JsonObject &object, std::string_view key,
             const std::string &value) {
  if (value.empty()) {
    object.addNull(key);
  } else {
    object.addString(key, value);
  }
}

}  // namespace

std::string progressEvent(const JobTracker &job, bool countVerify) {
  JsonObject object;
  object.addString("event", "progress");
  addStep(object, job.state());
  object.addString("phase", job.phase());
  object.addNumber("percent", static_cast<long long>(job.percent()));
  object.addNumber("overallPercent",
                   static_cast<long long>(job.overallPercent(countVerify)));
  addBytes(object, job);
  if (job.verifyBegun()) {
    object.addNumber("bytesRead", static_cast<long long>(job.readBytes()));
    object.addNumber("bytesReadTotal", static_cast<long long>(job.readTotal()));
  }
  return object.text();
}

std::string resultEvent(const RunResult &result, const JobTracker &job) {
  JsonObject object;
  object.addString("event", "result");
  if (result.status) {
    object.addNumber("status", static_cast<long long>(*result.status));
    object.addString("statusName", statusName(*result.status));
  } else {
    object.addNull("status");
    object.addString("statusName", "interrupted");
    object.addString("signal", stopSignalName(result.signal));
  }
  addStep(object, result.step);
  addBytes(object, job);
  object.addNumber("seconds", result.seconds);
  addText(object, "device", result.device);
  addText(object, "image", result.image);
  if (result.verified) {
    object.addBool("verified", *result.verified);
  } else {
    object.addNull("verified");
  }
  if (result.unchanged) object.addBool("unchanged", *result.unchanged);
  object.addNumber("exitCode", static_cast<long long>(result.exitCode));
  object.addString("message", result.message);
  return object.text();
}

}  // namespace vandrel::cli
