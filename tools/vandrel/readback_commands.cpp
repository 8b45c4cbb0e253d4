#include "readback_commands.h"

#include <Vandrel.h>

#include <cstdio>
#include <fstream>

#include "core/loader_key.h"
#include "core/read_back.h"
#include "core/statuses.h"
#include "formats/image_codec.h"
#include "image_reader.h"
#include "loader_session.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// Information memory and main flash, where an F2xx keeps what it was given.
constexpr AddressRange kDefaultReadRange = {0x1000, 0x10000};

const std::string kEraseWarning(kWrongPasswordWarning);

std::string deviceOf(const Options &options) {
  return options.devicePath.value_or(config::kDefaultDevice);
}

// The password from --password, after the user's --yes; a message and the
// exit code when it cannot be sent.
bool passwordFrom(const Options &options, const std::string &programName,
                  std::array<uint8_t, 32> &password, int &exitCode) {
  if (!options.yes) {
    std::fprintf(stderr,
                 "%s: not sending the vector table of %s as the loader's "
                 "password: %s.\n"
                 "%s: check that it is the image the MCU holds, then give "
                 "--yes to send it.\n",
                 programName.c_str(), options.passwordPath->c_str(),
                 kEraseWarning.c_str(), programName.c_str());
    exitCode = kExitUsage;
    return false;
  }
  // A read's --format names the format it writes.
  const LoadedImage loaded = loadImage(
      *options.passwordPath,
      options.command == CommandId::kRead ? std::nullopt : options.format);
  for (const std::string &note : loaded.notes) {
    std::fprintf(stderr, "%s: note: %s\n", programName.c_str(), note.c_str());
  }
  if (loaded.status != kStatusSuccess) {
    std::fprintf(stderr, "%s: --password: %s\n", programName.c_str(),
                 loaded.error.c_str());
    exitCode = exitCodeForStatus(loaded.status);
    return false;
  }
  const MemoryImage &image = loaded.image;
  std::printf("%s: sending the vector table of %s as the password (%s)\n",
              programName.c_str(), options.passwordPath->c_str(),
              kEraseWarning.c_str());
  std::fflush(stdout);
  password = image.vectorTable();
  return true;
}

int sessionFailed(const std::string &programName, const char *what,
                  const SessionResult &result) {
  std::fprintf(stderr, "%s: %s failed with %s (%d) while %s\n",
               programName.c_str(), what,
               std::string(statusName(result.status)).c_str(), result.status,
               std::string(sessionStepDescription(result.step)).c_str());
  // A 2xx loader acknowledges a wrong password like a right one: the
  // refusal shows at the first read after it. Older loaders refuse the
  // password itself.
  const bool refusedAfterPassword = result.status == kStatusUnexpected &&
                                    (result.step == SessionStep::kUnlock ||
                                     result.step == SessionStep::kRead);
  if (refusedAfterPassword) {
    std::fprintf(stderr,
                 "%s: the loader refused the password or the read after it: "
                 "the password was probably wrong, and %s\n",
                 programName.c_str(), kEraseWarning.c_str());
  }
  return exitCodeForStatus(result.status);
}

// The file's bytes in the format --format names, or the output's name.
std::string outputBytes(const Options &options, const MemoryImage &memory) {
  const std::string &path = *options.outputPath;
  return encodeImage(options.format.value_or(formatForOutputName(path)), memory,
                     path);
}

bool writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int runRead(const Options &options, const std::string &programName) {
  if (!options.passwordPath || !options.outputPath) {
    std::fprintf(stderr, "%s: read needs --password FILE and --output FILE\n",
                 programName.c_str());
    return kExitUsage;
  }
  std::array<uint8_t, 32> password{};
  int exitCode = 0;
  if (!passwordFrom(options, programName, password, exitCode)) return exitCode;

  const std::vector<AddressRange> ranges =
      options.ranges.empty() ? std::vector<AddressRange>{kDefaultReadRange}
                             : options.ranges;
  MemoryImage found;
  const SessionResult result =
      readRanges(deviceOf(options), password, ranges, found, {});
  if (result.status != kStatusSuccess) {
    return sessionFailed(programName, "read", result);
  }
  if (!writeFile(*options.outputPath, outputBytes(options, found))) {
    std::fprintf(stderr, "%s: cannot write %s\n", programName.c_str(),
                 options.outputPath->c_str());
    return kExitToolError;
  }
  std::printf("%s: read %zu bytes from %s into %s\n", programName.c_str(),
              found.known.count(), deviceOf(options).c_str(),
              options.outputPath->c_str());
  return kExitSuccess;
}

int runInfo(const Options &options, const std::string &programName) {
  std::array<uint8_t, 32> password{};
  const bool withPassword = options.passwordPath.has_value();
  if (withPassword) {
    int exitCode = 0;
    if (!passwordFrom(options, programName, password, exitCode)) {
      return exitCode;
    }
  }
  LoaderIdentity identity;
  const SessionResult result =
      identify(deviceOf(options), withPassword ? &password : nullptr, identity);
  if (!identity.answered) {
    if (result.step == SessionStep::kSync) {
      std::fprintf(stderr, "%s: the loader on %s did not answer\n",
                   programName.c_str(), deviceOf(options).c_str());
      return exitCodeForStatus(result.status);
    }
    return sessionFailed(programName, "info", result);
  }
  std::printf("%s: the loader answered on %s\n", programName.c_str(),
              deviceOf(options).c_str());
  if (identity.read) {
    std::printf("%s: chip id %04X, loader version %04X\n", programName.c_str(),
                identity.chipId, identity.version);
    std::printf("%s: key at 0xFFDE: %s\n", programName.c_str(),
                describeKey(identity.key).c_str());
  }
  if (result.status != kStatusSuccess) {
    return sessionFailed(programName, "info", result);
  }
  return kExitSuccess;
}

}  // namespace vandrel::cli
