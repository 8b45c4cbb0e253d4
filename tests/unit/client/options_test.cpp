// The command line: the command and option tables, their parser and --help.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/options.h"

namespace {

using namespace vandrel::cli;

struct ParseCase {
  std::vector<std::string> args;
  std::string error;  // empty: the arguments parse
};

TEST(Options, UsageErrorsSayWhatIsWrong) {
  const ParseCase cases[] = {
      {{"--image", "a.txt", "--device=/dev/x", "-q", "--log", "l"}, ""},
      {{"flash", "--image=a.txt"}, ""},
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"bogus"}, "unknown command: bogus"},
      {{"--image"}, "--image needs a non-empty value"},
      {{"--image="}, "--image needs a non-empty value"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--quiet", "--verbose"}, "--quiet and --verbose exclude each other"},
      {{"-v", "-q"}, "--quiet and --verbose exclude each other"},
      {{"--image", "a", "flash"}, "unknown argument: flash"},
      // Read-back: the ranges are checked as they are given, the password
      // options belong to the commands that send one, and a device path
      // the library would cut is refused before it is called.
      {{"read", "--password", "a.txt", "--range", "C000-BFFF", "-o", "x"},
       "--range C000-BFFF: a range's first address must not lie above its "
       "last"},
      {{"read", "--range=C000"},
       "--range C000: a range is FIRST-LAST in hexadecimal, e.g. C000-FFFF"},
      {{"read", "--write-segment-a"},
       "--write-segment-a does not apply to read"},
      {{"info", "--no-verify"}, "--no-verify does not apply to info"},
      {{"info", "--range", "0-1"}, "--range does not apply to info"},
      {{"read", "--password", "a.txt", "-o", "m.txt", "--log", "l"},
       "--log does not apply to read"},
      {{"--device", "/dev/" + std::string(195, 'x')},
       "--device: the path has 200 characters; the library takes at most "
       "199"},
      {{"--device", "/dev/" + std::string(194, 'x')}, ""},
      {{"--image", "fw.elf", "--format", "elf"}, ""},
      {{"info", "--format=ihex"}, ""},
      {{"read", "--password", "p", "-o", "m", "--format", "raw"}, ""},
      {{"--format", "hex"},
       "--format takes ti-txt, ihex, srec, elf, raw, not \"hex\""},
      // Raw bytes carry no address to flash them at.
      {{"--format", "raw"},
       "--format raw: flash reads ti-txt, ihex, srec, elf"},
      {{"read", "--format", "elf"},
       "--format elf: read writes ti-txt, ihex, srec or raw"},
      {{"setup", "--format", "elf"}, "--format does not apply to setup"},
      // Several boards: a flash's alone, each once, one log each.
      {{"--device", "/dev/a", "--device", "/dev/b"}, ""},
      {{"--device", "/dev/a", "--device", "/dev/a"},
       "--device /dev/a is given twice"},
      {{"info", "--device", "/dev/a", "--device", "/dev/b"},
       "--device is given 2 times: only a flash takes several boards"},
      {{"--devices", "-", "--log", "l"},
       "--log takes one board's log: with several boards, give --json and "
       "keep its lines, which name each board's device"},
      {{"--device", "/dev/a", "--jobs", "2"},
       "--jobs applies to several boards (--device given more than once, or "
       "--devices)"},
      {{"--devices", "-", "-j", "0"},
       "--jobs takes a number of at least 1, not \"0\""},
      {{"--devices", "-", "--jobs=3x"},
       "--jobs takes a number of at least 1, not \"3x\""},
      {{"read", "--if-changed"}, "--if-changed does not apply to read"},
  };
  for (const ParseCase &c : cases) {
    const ParseResult result = parseOptions(c.args);
    EXPECT_EQ(result.error, c.error) << c.args[0];
    EXPECT_EQ(result.options.has_value(), c.error.empty()) << c.args[0];
  }
}

TEST(Options, ValuesLandInTheirFieldsAndTheLastOneWins) {
  const ParseResult result = parseOptions(
      {"--image", "a.txt", "--image=b.txt", "--device", "/dev/x", "-v"});
  ASSERT_TRUE(result.options.has_value()) << result.error;
  EXPECT_EQ(result.options->command, CommandId::kFlash);
  EXPECT_EQ(result.options->imagePath, "b.txt");
  EXPECT_EQ(result.options->devicePath, "/dev/x");
  EXPECT_EQ(result.options->verbosity, Verbosity::kVerbose);
  EXPECT_FALSE(result.options->logPath.has_value());
}

TEST(Options, ASocketWithoutAPathIsTheOneBesideTheDevice) {
  const ParseResult one =
      parseOptions({"--lines", "socket", "--device", "/tmp/sim/tty"});
  ASSERT_TRUE(one.options.has_value()) << one.error;
  EXPECT_EQ(one.options->board.lines.socketPath, "/tmp/sim/tty.lines");
  // Given, it stays; with several boards each job process finds its own.
  const ParseResult given = parseOptions(
      {"--lines", "socket", "--socket", "/run/l", "--device", "/tmp/sim/tty"});
  ASSERT_TRUE(given.options.has_value()) << given.error;
  EXPECT_EQ(given.options->board.lines.socketPath, "/run/l");
  const ParseResult several = parseOptions(
      {"--lines", "socket", "--device", "/tmp/a", "--device", "/tmp/b"});
  ASSERT_TRUE(several.options.has_value()) << several.error;
  EXPECT_FALSE(several.options->board.lines.socketPath.has_value());
  EXPECT_EQ(several.options->devices,
            (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
}

TEST(Options, ReadTakesRangesInOrderAndFlashVerifiesByDefault) {
  const ParseResult read =
      parseOptions({"read", "--yes", "--password", "img.txt", "--range",
                    "FFE0-FFFF", "--range", "0x1000-0x10FF", "-o", "out.bin"});
  ASSERT_TRUE(read.options.has_value()) << read.error;
  EXPECT_EQ(read.options->command, CommandId::kRead);
  EXPECT_TRUE(read.options->yes);
  EXPECT_EQ(read.options->passwordPath, "img.txt");
  EXPECT_EQ(read.options->outputPath, "out.bin");
  EXPECT_EQ(read.options->ranges,
            (std::vector<AddressRange>{{0xFFE0, 0x10000}, {0x1000, 0x1100}}));

  EXPECT_TRUE(parseOptions({}).options->verify);
  EXPECT_FALSE(parseOptions({"--no-verify"}).options->verify);
  EXPECT_TRUE(parseOptions({"--no-verify", "--verify"}).options->verify);
}

// --help is built from the tables: every option a command takes is listed
// with its value, and no other.
TEST(Options, HelpListsEveryOptionOfTheCommand) {
  for (const CommandRow &command : commandTable()) {
    const std::string help = usageText("vandrel", command.id);
    for (const OptionRow &row : optionTable()) {
      std::string label(row.name);
      if (!row.value.empty()) label += " " + std::string(row.value);
      EXPECT_EQ(help.find("  " + label) != std::string::npos,
                optionApplies(row, command.id))
          << command.name << " " << label << "\n"
          << help;
    }
  }
}

// Each command's --help lists the exit codes that command can end with,
// not the flash's whole table.
TEST(Options, HelpListsTheCommandsOwnExitCodes) {
  const struct {
    CommandId command;
    const char *listed;
    const char *absent;
  } cases[] = {
      {CommandId::kFlash, " 40  the flash read back", " 41  "},
      {CommandId::kRead, " 24  library status 14 kStatusNoPort", " 40  "},
      {CommandId::kInfo, " 129  hung up (SIGHUP)", "  1  "},
      {CommandId::kSetup, "  1  vandrel itself failed", " 24  "},
      {CommandId::kCheck, " 41  the loader answers only", " 17  "},
  };
  for (const auto &row : cases) {
    const std::string help = usageText("vandrel", row.command);
    SCOPED_TRACE(std::string(commandRow(row.command).name));
    EXPECT_NE(help.find(row.listed), std::string::npos) << help;
    EXPECT_EQ(help.find(row.absent), std::string::npos) << help;
  }
}

}  // namespace
