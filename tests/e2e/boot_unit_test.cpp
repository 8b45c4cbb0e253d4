// SPDX-License-Identifier: MIT
// The boot-time unit as the build configured it: its command does nothing
// and succeeds on a host whose registry has no MCU, and it waits for the
// device that the library opens by default.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/temp_dir.h"
#include "vandrel_config.h"

namespace vandrel::test {
namespace {

// Every value of `key=` in the unit, in order.
std::vector<std::string> unitValues(const std::string &key) {
  std::ifstream in(VANDREL_BOOT_UNIT_PATH);
  std::vector<std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0)
      values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

// systemd's name for the unit of a device path, written here from its rules
// rather than taken from the build: "/" between parts becomes "-", and a
// byte other than a letter, digit, ':', '_' or a '.' that does not lead is
// written \xNN.
std::string deviceUnitName(std::string path) {
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::string name;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '/') {
      name += '-';
    } else if (std::isalnum(c) || c == ':' || c == '_' || (c == '.' && i > 0)) {
      name += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      name += escaped;
    }
  }
  return name + ".device";
}

TEST(BootUnitTest, WaitsForTheDefaultDeviceAndIsWantedOnlyByIt) {
  const std::string device = deviceUnitName(config::kDefaultDevice);
  EXPECT_EQ(unitValues("Type"), std::vector<std::string>{"oneshot"});
  EXPECT_EQ(unitValues("BindsTo"), std::vector<std::string>{device});
  EXPECT_EQ(unitValues("After"), std::vector<std::string>{device});
  // Enabling it hangs it on the device, never on a boot target.
  EXPECT_EQ(unitValues("WantedBy"), std::vector<std::string>{device});
}

TEST(BootUnitTest, ItsCommandDoesNothingWhenTheRegistryHasNoMcu) {
  const std::vector<std::string> exec = unitValues("ExecStart");
  ASSERT_EQ(exec.size(), 1u);
  std::istringstream words(exec[0]);
  std::string program;
  words >> program;
  EXPECT_EQ(program.substr(program.rfind('/') + 1), "vandrel");
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);

  // A registry without the MCU's node: an empty directory.
  const TempDir registry("vboot");
  ASSERT_FALSE(registry.path().empty());
  CliProcess cli(args, registry.path());
  ASSERT_EQ(cli.finish(std::chrono::seconds(30)), std::optional<int>(0))
      << cli.output();
  // The port is never opened, and the final line says why nothing was
  // flashed, for the unit's journal.
  EXPECT_EQ(cli.output().find("serial port"), std::string::npos)
      << cli.output();
  EXPECT_NE(cli.finalLine().find("nothing flashed: this host has no MCU"),
            std::string::npos)
      << cli.output();
}

}  // namespace
}  // namespace vandrel::test
