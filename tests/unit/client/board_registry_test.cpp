// SPDX-License-Identifier: MIT
// The registry that vandrel writes from its line options: every value
// checked before anything is written, and a tree that the library's own
// registry code reads back as the service and the MCU node it needs.
#include "core/board_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "common/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::cli;
using vandrel::test::ScopedEnv;
using vandrel::test::TempDir;

BoardOptions modem() {
  BoardOptions options;
  options.lines.kind = LineKind::kModem;
  return options;
}

BoardOptions gpio() {
  BoardOptions options;
  options.lines.kind = LineKind::kGpio;
  options.lines.chip = "/dev/gpiochip0";
  options.lines.resetLine = "17";
  options.lines.testLine = "MCU_TEST";
  return options;
}

std::map<std::string, std::string> asMap(const std::vector<RegistryFile> &f) {
  std::map<std::string, std::string> files;
  for (const RegistryFile &file : f) files[file.path] = file.bytes;
  return files;
}

TEST(BoardRegistry, ModemDefaultsDescribeAStraightAdapter) {
  const auto files = asMap(registryFiles(modem()));
  const std::string s = "NxService/VandrelIOCtrl/";
  EXPECT_EQ(files.at(s + "class"), "VandrelIOCtrl");
  EXPECT_EQ(files.at(s + "transport"), "modem");
  EXPECT_EQ(files.at(s + "reset-line"), "dtr");
  EXPECT_EQ(files.at(s + "test-line"), "rts");
  EXPECT_EQ(files.at(s + "invert-reset"), "0");
  EXPECT_EQ(files.at(s + "invert-test"), "0");
  EXPECT_EQ(files.at("NxService/name"), kDefaultBoardName);
  EXPECT_EQ(files.at("NxDeviceTree/arm-io/mcu0/board-rev"),
            std::string(4, '\0'));
  EXPECT_EQ(files.at("NxDeviceTree/options/boot-args"), "");
  // Without --part the library takes its default part.
  EXPECT_EQ(files.count("NxDeviceTree/arm-io/mcu0/part"), 0u);
}

TEST(BoardRegistry, OptionsBecomeTheirProperties) {
  BoardOptions swapped = modem();
  swapped.lines.swapLines = true;
  swapped.lines.invertTest = true;
  swapped.board = "R57AP";
  swapped.boardRevision = 0x0108;
  swapped.part = "F2350";
  auto files = asMap(registryFiles(swapped));
  EXPECT_EQ(files.at("NxDeviceTree/arm-io/mcu0/part"), "F2350");
  const std::string s = "NxService/VandrelIOCtrl/";
  EXPECT_EQ(files.at(s + "reset-line"), "rts");
  EXPECT_EQ(files.at(s + "test-line"), "dtr");
  EXPECT_EQ(files.at(s + "invert-test"), "1");
  EXPECT_EQ(files.at("NxService/name"), "R57AP");
  EXPECT_EQ(files.at("NxDeviceTree/arm-io/mcu0/board-rev"),
            std::string("\x08\x01\x00\x00", 4));

  BoardOptions lines = gpio();
  lines.lines.resetActiveLow = true;
  files = asMap(registryFiles(lines));
  EXPECT_EQ(files.at(s + "transport"), "gpiochip");
  EXPECT_EQ(files.at(s + "chip"), "/dev/gpiochip0");
  EXPECT_EQ(files.at(s + "reset-line"), "17");
  EXPECT_EQ(files.at(s + "test-line"), "MCU_TEST");
  EXPECT_EQ(files.at(s + "reset-active-low"), "1");
  EXPECT_EQ(files.at(s + "test-active-low"), "0");
  EXPECT_EQ(files.count(s + "invert-reset"), 0u);

  BoardOptions socket;
  socket.lines.kind = LineKind::kSocket;
  socket.lines.socketPath = "/run/lines.sock";
  files = asMap(registryFiles(socket));
  EXPECT_EQ(files.at(s + "transport"), "socket");
  EXPECT_EQ(files.at(s + "socket"), "/run/lines.sock");
}

struct Invalid {
  const char *name;
  BoardOptions options;
  const char *problem;
};

void PrintTo(const Invalid &c, std::ostream *os) { *os << c.name; }

class InvalidBoard : public testing::TestWithParam<Invalid> {};

TEST_P(InvalidBoard, IsRefusedNamingTheOption) {
  EXPECT_EQ(validateBoard(GetParam().options), GetParam().problem);
}

BoardOptions with(BoardOptions options, void (*change)(BoardOptions &)) {
  change(options);
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidBoard,
    testing::Values(
        Invalid{"NoLines", BoardOptions{},
                "--lines modem, gpio or socket says how reset and TEST are "
                "wired"},
        Invalid{"LineOptionWithoutLines",
                with(BoardOptions{},
                     [](BoardOptions &o) { o.lines.invertTest = true; }),
                "describing the board needs --lines modem, gpio or socket"},
        Invalid{"GpioOptionForModem",
                with(modem(), [](BoardOptions &o) { o.lines.chip = "x"; }),
                "--chip is for --lines gpio, not --lines modem"},
        Invalid{"ModemOptionForGpio",
                with(gpio(), [](BoardOptions &o) { o.lines.swapLines = true; }),
                "--swap-lines is for --lines modem, not --lines gpio"},
        Invalid{"GpioWithoutChip",
                with(gpio(), [](BoardOptions &o) { o.lines.chip.reset(); }),
                "--lines gpio needs --chip: a path such as /dev/gpiochip0, or "
                "a chip label"},
        Invalid{"GpioWithoutTestLine",
                with(gpio(), [](BoardOptions &o) { o.lines.testLine.reset(); }),
                "--lines gpio needs --test-line: the line offset or name "
                "wired to TEST"},
        Invalid{"OneLineForBoth",
                with(gpio(), [](BoardOptions &o) { o.lines.testLine = "17"; }),
                "--reset-line and --test-line both name 17; reset and TEST "
                "need a line each"},
        Invalid{"LineNameTooLong",
                with(gpio(),
                     [](BoardOptions &o) {
                       o.lines.resetLine = std::string(32, 'r');
                     }),
                "--reset-line \"rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr\" is longer "
                "than the 31 bytes a GPIO name can have"},
        Invalid{"ControlByteInLabel",
                with(gpio(), [](BoardOptions &o) { o.lines.chip = "a\nb"; }),
                "--chip needs a path or a label"},
        Invalid{"SocketWithoutPath",
                with(BoardOptions{},
                     [](BoardOptions &o) { o.lines.kind = LineKind::kSocket; }),
                "--lines socket needs --socket: the path of the line "
                "service's socket"},
        Invalid{"RelativeSocket",
                with(BoardOptions{},
                     [](BoardOptions &o) {
                       o.lines.kind = LineKind::kSocket;
                       o.lines.socketPath = "lines.sock";
                     }),
                "--socket needs an absolute path, as the library reads it "
                "from its own working directory"},
        Invalid{"BoardWithSlash",
                with(modem(), [](BoardOptions &o) { o.board = "R57/AP"; }),
                "--board needs a name of printable characters without '/'"}),
    [](const testing::TestParamInfo<Invalid> &info) {
      return std::string(info.param.name);
    });

TEST(BoardRegistry, ValidOptionsPass) {
  EXPECT_EQ(validateBoard(modem()), "");
  EXPECT_EQ(validateBoard(gpio()), "");
  EXPECT_FALSE(describesBoard(BoardOptions{}));
  EXPECT_TRUE(describesBoard(modem()));
}

TEST(BoardRegistry, ParsesLineKindsAndRevisions) {
  EXPECT_EQ(parseLineKind("gpio"), LineKind::kGpio);
  EXPECT_EQ(parseLineKind("gpiochip"), std::nullopt);
  EXPECT_EQ(parseBoardRevision("4294967295"), 4294967295u);
  for (const char *bad : {"", "-1", "4294967296", "8x", "0x8"}) {
    EXPECT_EQ(parseBoardRevision(bad), std::nullopt) << bad;
  }
}

// The library's registry code finds the service and the MCU node in what
// was written, and reads the properties back byte for byte.
TEST(BoardRegistry, WrittenTreeIsWhatTheLibraryReads) {
  TempDir dir("vandrel-setup");
  ASSERT_FALSE(dir.path().empty());
  BoardOptions options = gpio();
  options.board = "R52AP";
  ASSERT_EQ(writeRegistry(dir.path(), registryFiles(options), false), "");
  const ScopedEnv registry("VANDREL_REGISTRY", dir.path());
  using namespace vandrel::host;
  const EntryHandle service(
      registryGetMatchingService(registryServiceMatching("VandrelIOCtrl")));
  ASSERT_TRUE(service);
  std::string text;
  ASSERT_TRUE(registryEntryGetText(service.get(), "test-line", text));
  EXPECT_EQ(text, "MCU_TEST");
  const EntryHandle mcu(registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  EXPECT_TRUE(mcu);
}

TEST(BoardRegistry, AnExistingRegistryIsReplacedOnlyWhenAsked) {
  TempDir dir("vandrel-setup");
  ASSERT_FALSE(dir.path().empty());
  BoardOptions first = modem();
  first.lines.invertReset = true;
  ASSERT_EQ(writeRegistry(dir.path(), registryFiles(first), false), "");
  const fs::path service = fs::path(dir.path()) / "NxService/VandrelIOCtrl";
  std::ofstream(service / "stale") << "x";

  EXPECT_EQ(writeRegistry(dir.path(), registryFiles(gpio()), false),
            dir.path() + " already holds a registry; --force replaces it");
  EXPECT_TRUE(fs::exists(service / "invert-reset"));

  ASSERT_EQ(writeRegistry(dir.path(), registryFiles(gpio()), true), "");
  EXPECT_FALSE(fs::exists(service / "invert-reset"));
  EXPECT_FALSE(fs::exists(service / "stale"));
  std::ifstream transport(service / "transport");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(transport), {}),
            "gpiochip");
}

TEST(BoardRegistry, PrivateRegistryGoesAwayWithItsObject) {
  std::string root;
  {
    PrivateRegistry registry;
    ASSERT_EQ(registry.create(registryFiles(modem())), "");
    root = registry.root();
    EXPECT_TRUE(fs::exists(fs::path(root) / "NxService/VandrelIOCtrl/class"));
    registry.remove();
    EXPECT_FALSE(fs::exists(root));
    ASSERT_EQ(registry.create(registryFiles(modem())), "");
    root = registry.root();
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
