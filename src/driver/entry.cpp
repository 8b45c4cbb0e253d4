// SPDX-License-Identifier: MIT
// The library's entry: the run policy around the flash job, and the choice
// of the firmware image by hardware platform.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "Vandrel.h"
#include "common/registry.h"
#include "driver/job.h"
#include "driver/log.h"
#include "image/vandrel_image.h"
#include "readback/memory_read.h"
#include "util/check.h"
#include "util/events.h"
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
class JobSlot {
 public:
  JobSlot() { held_ = !gJobRunning.exchange(true); }
  ~JobSlot() {
    if (held_) gJobRunning.store(false);
  }
  JobSlot(const JobSlot &) = delete;
  JobSlot &operator=(const JobSlot &) = delete;

  // False when another job had the slot; the refusal is then logged to the
  // caller's own callback.
  bool taken(LogCallback logCallback, void *context) const {
    if (!held_) {
      vandrel::driver::logTo(logCallback, context,
                             "Vandrel: a job is already running in this "
                             "process; this call did nothing.\n");
    }
    return held_;
  }

 private:
  bool held_ = false;
};

// The run's checks carry the name of the exported run, whichever entry runs
// it.
#define RUN_CHECK(condition)                                                  \
  ::vandrel::checkCondition(static_cast<bool>(condition), "Vandrel_internal", \
                            __LINE__, #condition)

void reportSkipped(int reason) {
  if (!vandrel::events::wanted()) return;
  VandrelEvent event = vandrel::events::make(kVandrelEventSkipped);
  event.reason = reason;
  vandrel::events::send(event);
}

// Reads back what the job surveyed while the loader is still unlocked and
// at speed, right after the write. On a difference or a failed read the job
// still leaves the loader (its own step) and closes the port.
int verifyAfterWrite(VandrelVerifyResult *result) {
  int status =
      vandrel::readback::verifyBytes(vandrel::driver::boundPortDescriptor(),
                                     vandrel::driver::surveyedImage(), result);
  if (!vandrel::checkCondition(status == kStatusSuccess, "Vandrel_verified",
                               __LINE__, "status == kStatusSuccess")) {
    const int left = bslMachineTaskStep();
    if (left == kStatusSuccess) {
      const int closed = vandrel::driver::endJob();
      if (closed != kStatusSuccess) status = closed;
    }
  }
  return status;
}

// The image that a run of VandrelFlashImage writes in place of a file.
struct HandedImage {
  const vandrel::image::ImageBytes *bytes;
  const char *name;  // its file, or a word for bytes from memory
};

// Says which image the run writes, as registerFilename does for a file,
// whose path it stands in for (none, when it does not fit).
void announceImage(const HandedImage &image) {
  const size_t length = strlen(image.name);
  memset(applicationFilename, 0, sizeof(applicationFilename));
  if (length < sizeof(applicationFilename)) {
    memcpy(applicationFilename, image.name, length);
  }
  logMessage("Using Application File: \"%s\"\n", image.name);
  if (vandrel::events::wanted()) {
    VandrelEvent event = vandrel::events::make(kVandrelEventImageChosen);
    event.text = image.name;
    vandrel::events::send(event);
  }
}

// One run: the run policy, then the job step by step; with `verify`, the
// read-back after the write; with `handed`, that image in place of a file.
int run(ProgressCallback progressCallback, LogCallback logCallback,
        const char *imagePath, const char *devicePath, void *context,
        VandrelVerifyResult *verify, const HandedImage *handed = nullptr) {
  // First, so that everything this run logs or reports reaches the client.
  gProgressCallback = progressCallback;
  gLogCallback = logCallback;
  gCallbackContext = context;
  if (vandrel::events::wanted()) {
    vandrel::events::send(vandrel::events::make(kVandrelEventRunBegun));
  }

  if (!isMcuNubPresent()) {
    // Where it looked, so that an unset or misspelt VANDREL_REGISTRY shows.
    const std::string root = vandrel::common::registryRoot();
    logMessage(
        "Vandrel: no MCU node NxDeviceTree:/arm-io/mcu0 in the registry "
        "folder %s (VANDREL_REGISTRY names another).\n",
        root.c_str());
    logMessage("Vandrel not supported on this platform. Exiting.\n");
    reportSkipped(kVandrelSkipNoMcu);
    return kStatusSuccess;
  }
  if (isMcuFlashSkipVarPresent_regnet()) {
    logMessage("Vandrel: skip_mcu_reflash boot-arg found! Exiting.\n");
    reportSkipped(kVandrelSkipBootArg);
    return kStatusSuccess;
  }
  // It always answers yes today; once it reads the MCU's version, a "no"
  // means there is nothing to do.
  if (!doesFirmwareNeedReflashing()) {
    reportSkipped(kVandrelSkipUpToDate);
    return kStatusSuccess;
  }

  if (handed != nullptr) {
    announceImage(*handed);
  } else if (imagePath != nullptr) {
    // The client chose the image: the platform is not asked.
    const int status = registerFilename(imagePath);
    if (!RUN_CHECK(status)) return kStatusNoImage;
  } else {
    const char *imageFile =
        imageFileForPlatform(getHardwarePlatformId_regnet());
    const int status = imageFile != nullptr && registerFilename(imageFile);
    if (!RUN_CHECK(status)) return kStatusNoImage;
  }
  const char *device = devicePath != nullptr ? devicePath : kDefaultDevicePath;
  // registerDevicePath would cut a longer path without notice, and the job
  // would then open whatever device its first characters name.
  if (!RUN_CHECK(strlen(device) < sizeof(gSerialPortPath))) {
    return kStatusNoPort;
  }
  registerDevicePath(device);

  // Set for this run's steps only: a later Vandrel() writes its file.
  struct Handing {
    explicit Handing(const HandedImage *image) {
      if (image != nullptr)
        vandrel::driver::handImage(image->bytes, image->name);
    }
    ~Handing() { vandrel::driver::handImage(nullptr, nullptr); }
    Handing(const Handing &) = delete;
    Handing &operator=(const Handing &) = delete;
  } const handing(handed);
  bslMachineInit();
  int status;
  do {
    status = bslMachineTaskStep();
    if (verify != nullptr && status == kStatusSuccess &&
        vandrel::driver::boundState() == kStateLeaveBsl) {
      status = verifyAfterWrite(verify);
      if (status != kStatusSuccess) return status;
    }
  } while (status == kStatusSuccess);
  return status == kStatusDone ? kStatusSuccess : status;
}

// Up to three runs in one slot: only an unexpected calibration answer
// repeats the run.
int runs(ProgressCallback progressCallback, LogCallback logCallback,
         const char *imagePath, const char *devicePath, void *context,
         VandrelVerifyResult *verify, const HandedImage *handed = nullptr) {
  const JobSlot slot;
  if (!slot.taken(logCallback, context)) return kStatusNoPort;
  // Before the job, which may block for a long time; never in its way.
  vandrel::driver::printLine(logCallback, context, "libVandrel v%s\n",
                             kVersion);

  int status = kStatusRetry;
  for (int run = 0; run < kMaxRuns && status == kStatusRetry; ++run) {
    status = ::run(progressCallback, logCallback, imagePath, devicePath,
                   context, verify, handed);
    vandrel::events::status("Vandrel_internal", status);
  }
  return status;
}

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
  const int status = run(progressCallback, logCallback, imagePath, devicePath,
                         context, nullptr);
  vandrel::events::status(__func__, status);
  return status;
}

VANDREL_EXPORT int Vandrel(ProgressCallback progressCallback,
                           LogCallback logCallback, const char *imagePath,
                           const char *devicePath, void *context) {
  const int status = runs(progressCallback, logCallback, imagePath, devicePath,
                          context, nullptr);
  vandrel::events::status(__func__, status);
  return status;
}

VANDREL_EXPORT int Vandrel_verified(ProgressCallback progressCallback,
                                    LogCallback logCallback,
                                    const char *imagePath,
                                    const char *devicePath, void *context,
                                    VandrelVerifyResult *result) {
  VandrelVerifyResult local{};
  VandrelVerifyResult *verify = result != nullptr ? result : &local;
  *verify = {};
  const int status = runs(progressCallback, logCallback, imagePath, devicePath,
                          context, verify);
  vandrel::events::status(__func__, status);
  return status;
}

VANDREL_EXPORT int VandrelFlashImage(ProgressCallback progressCallback,
                                     LogCallback logCallback,
                                     const VandrelImage *image,
                                     const char *devicePath, void *context,
                                     VandrelVerifyResult *result) {
  if (result != nullptr) *result = {};
  if (image == nullptr) {
    // Nothing of a job is touched: the callbacks are the caller's to set.
    vandrel::driver::logTo(logCallback, context,
                           "VandrelFlashImage: no image was given\n");
    vandrel::events::status(__func__, kStatusNoImage);
    return kStatusNoImage;
  }
  const HandedImage handed{&image->bytes, image->name.empty()
                                              ? "(image in memory)"
                                              : image->name.c_str()};
  const int status = runs(progressCallback, logCallback, nullptr, devicePath,
                          context, result, &handed);
  vandrel::events::status(__func__, status);
  return status;
}
