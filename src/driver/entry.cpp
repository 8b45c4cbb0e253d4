// The library's entry: the run policy around the flash job, and the choice
// of the firmware image by hardware platform.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "Vandrel.h"
#include "driver/log.h"
#include "util/check.h"
#include "util/export.h"
#include "vandrel_config.h"

namespace {

constexpr const char *kVersion = vandrel::config::kBannerVersion;
constexpr const char *kDefaultDevicePath = vandrel::config::kDefaultDevice;
constexpr int kMaxRuns = 3;

struct PlatformImage {
  int platformId;
  const char *imageFile;
};

// Seven files serve the ten platforms. Platform 3 (R52 proto1) runs the
// image of platform 1, not that of its R52 neighbours.
constexpr PlatformImage kImageTable[] = {
    {1, "/usr/standalone/firmware/Vandrel-01.32.txt"},       // M40
    {2, "/usr/standalone/firmware/Vandrel-02.00.0001.txt"},  // R52 proto0
    {3, "/usr/standalone/firmware/Vandrel-01.32.txt"},       // R52 proto1
    {4, "/usr/standalone/firmware/Vandrel-02.01.txt"},       // R52 proto2
    {5, "/usr/standalone/firmware/Vandrel-02.07.txt"},       // R52 final
    {6, "/usr/standalone/firmware/Vandrel-03.05.txt"},       // R52v
    {7, "/usr/standalone/firmware/Vandrel-04.01.txt"},       // R57 Dev0A
    {8, "/usr/standalone/firmware/Vandrel-04.01.txt"},       // R57 Dev0B
    {9, "/usr/standalone/firmware/Vandrel-04.02.txt"},       // R57 Poc
    {10, "/usr/standalone/firmware/Vandrel-04.02.txt"},      // R57 final
};

// Null for a platform without an image (0, or anything unknown).
const char *imageFileForPlatform(int platformId) {
  for (const PlatformImage &row : kImageTable) {
    if (row.platformId == platformId) return row.imageFile;
  }
  return nullptr;
}

// All of a job's state is process-wide: a second job started while one runs
// (from another thread, or from inside one of its callbacks) would take over
// its callbacks, its registered paths and its port. One job at a time, then,
// and a call that finds one running says so to its own log callback and
// leaves everything of the running job as it is.
std::atomic<bool> gJobRunning{false};
// Set by Vandrel on its own thread for the one call of Vandrel_internal that
// makes its next run: that call runs inside Vandrel's slot. It is taken at
// once, so a call from a callback of that run finds it cleared.
thread_local bool tRunHandedOver = false;

class JobSlot {
 public:
  JobSlot() {
    if (tRunHandedOver) {
      tRunHandedOver = false;
      nested_ = true;
      return;
    }
    held_ = !gJobRunning.exchange(true);
  }
  ~JobSlot() {
    if (held_) gJobRunning.store(false);
  }
  JobSlot(const JobSlot &) = delete;
  JobSlot &operator=(const JobSlot &) = delete;

  // False when another job had the slot; the refusal is then logged to the
  // caller's own callback.
  bool taken(LogCallback logCallback, void *context) const {
    if (!held_ && !nested_) {
      vandrel::driver::logTo(logCallback, context,
                             "Vandrel: a job is already running in this "
                             "process; this call did nothing.\n");
    }
    return held_ || nested_;
  }

 private:
  bool held_ = false;
  bool nested_ = false;  // a run of Vandrel, inside Vandrel's slot
};

}  // namespace

VANDREL_EXPORT const char *VandrelHostImage(void) {
  if (!isMcuNubPresent() || isMcuFlashSkipVarPresent_regnet()) return nullptr;
  return imageFileForPlatform(getHardwarePlatformId_regnet());
}

VANDREL_EXPORT int doesFirmwareNeedReflashing(void) {
  logMessage("checking firmware version of mcu...");
  logMessage("not yet implemented - reflash suggested\n");
  return 1;
}

VANDREL_EXPORT int Vandrel_internal(ProgressCallback progressCallback,
                                    LogCallback logCallback,
                                    const char *imagePath,
                                    const char *devicePath, void *context) {
  const JobSlot slot;
  if (!slot.taken(logCallback, context)) return kStatusNoPort;

  // First, so that everything this run logs or reports reaches the client.
  gProgressCallback = progressCallback;
  gLogCallback = logCallback;
  gCallbackContext = context;

  if (!isMcuNubPresent()) {
    logMessage("Vandrel not supported on this platform. Exiting.\n");
    return kStatusSuccess;
  }
  if (isMcuFlashSkipVarPresent_regnet()) {
    logMessage("Vandrel: skip_mcu_reflash boot-arg found! Exiting.\n");
    return kStatusSuccess;
  }
  // It always answers yes today; once it reads the MCU's version, a "no"
  // means there is nothing to do.
  if (!doesFirmwareNeedReflashing()) return kStatusSuccess;

  if (imagePath != nullptr) {
    // The client chose the image: the platform is not asked.
    const int status = registerFilename(imagePath);
    if (!VANDREL_CHECK(status)) return kStatusNoImage;
  } else {
    const char *imageFile =
        imageFileForPlatform(getHardwarePlatformId_regnet());
    const int status = imageFile != nullptr && registerFilename(imageFile);
    if (!VANDREL_CHECK(status)) return kStatusNoImage;
  }
  const char *device = devicePath != nullptr ? devicePath : kDefaultDevicePath;
  // registerDevicePath would cut a longer path without notice, and the job
  // would then open whatever device its first characters name.
  if (!VANDREL_CHECK(strlen(device) < sizeof(gSerialPortPath))) {
    return kStatusNoPort;
  }
  registerDevicePath(device);

  bslMachineInit();
  int status;
  do {
    status = bslMachineTaskStep();
  } while (status == kStatusSuccess);
  return status == kStatusDone ? kStatusSuccess : status;
}

VANDREL_EXPORT int Vandrel(ProgressCallback progressCallback,
                           LogCallback logCallback, const char *imagePath,
                           const char *devicePath, void *context) {
  const JobSlot slot;
  if (!slot.taken(logCallback, context)) return kStatusNoPort;
  // Before the job, which may block for a long time; never in its way.
  vandrel::driver::printLine(logCallback, context, "libVandrel v%s\n",
                             kVersion);

  int status = kStatusRetry;
  // Only an unexpected calibration answer repeats the whole run.
  for (int run = 0; run < kMaxRuns && status == kStatusRetry; ++run) {
    tRunHandedOver = true;
    status = Vandrel_internal(progressCallback, logCallback, imagePath,
                              devicePath, context);
    tRunHandedOver = false;
  }
  return status;
}
