// The library's entry: the run policy around the flash job, and the choice
// of the firmware image by hardware platform.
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
  printf("libVandrel v%s\n", kVersion);
  // The job may block for a long time; the banner should show before it.
  fflush(stdout);

  int status = kStatusRetry;
  // Only an unexpected calibration answer repeats the whole run.
  for (int run = 0; run < kMaxRuns && status == kStatusRetry; ++run) {
    status = Vandrel_internal(progressCallback, logCallback, imagePath,
                              devicePath, context);
  }
  return status;
}
