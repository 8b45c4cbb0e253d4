// SPDX-License-Identifier: MIT
// The command line: the command and option tables, their parser and --help.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/options.h"
#include "core/usage.h"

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
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      // Misspelt: the nearest name, also for a command; options are spelt
      // out, so a beginning names every option it could be.
      {{"--imgae", "fw.txt"}, "unknown option --imgae; did you mean --image?"},
      {{"--devcie=/dev/x"}, "unknown option --devcie; did you mean --device?"},
      {{"chek"}, "unknown command chek; did you mean check?"},
      {{"help", "raed"}, "no command raed; did you mean read?"},
      {{"--verif"}, "unknown option --verif; did you mean --verify?"},
      {{"--ver"},
       "unknown option --ver; did you mean --verify, --verbose or --version?"},
      {{"info", "-j", "2"}, "-j does not apply to info"},
      // A value never takes the next option for itself.
      {{"--image", "--device", "/dev/ttyS0"},
       "--image needs a FILE before --device (for a FILE of that name, give "
       "--image=--device)"},
      {{"read", "--password", "p", "-o", "-q"},
       "--output needs a FILE before -q (for a FILE of that name, give "
       "--output=-q)"},
      {{"read", "--password", "p"}, "read needs --output FILE"},
      {{"read", "-o", "m.txt"}, "read needs --password FILE"},
      {{"setup", "--board", "b"}, "setup needs --lines KIND"},
      {{"check", "fw.txt"}, "unexpected word fw.txt: check takes options only"},
      {{"a.txt", "b.txt"}, "one image at a time: a.txt and b.txt"},
      {{"--image", "a.txt", "b.txt"}, "one image at a time: a.txt and b.txt"},
      {{"--image"}, "--image needs a non-empty value"},
      {{"--image="}, "--image needs a non-empty value"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--quiet", "--verbose"}, "--quiet and --verbose exclude each other"},
      {{"-v", "-q"}, "--quiet and --verbose exclude each other"},
      {{"-qv"}, "--quiet and --verbose exclude each other"},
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

// What a parse gave, as one short text: the command and the fields that
// differ from their defaults.
std::string described(const Options &o) {
  std::string text(commandRow(o.command).name);
  const auto add = [&text](const std::string &field) { text += " " + field; };
  if (o.imagePath) add("image=" + *o.imagePath);
  for (const std::string &device : o.devices) add("device=" + device);
  if (o.devicesFile) add("devices=" + *o.devicesFile);
  if (o.jobs) add("jobs=" + std::to_string(*o.jobs));
  if (o.passwordPath) add("password=" + *o.passwordPath);
  if (o.outputPath) add("output=" + *o.outputPath);
  if (o.verbosity == Verbosity::kQuiet) add("quiet");
  if (o.verbosity == Verbosity::kVerbose) add("verbose");
  if (o.yes) add("yes");
  if (o.json) add("json");
  if (o.help) add("help");
  if (o.version) add("version");
  return text;
}

TEST(Options, WordsParseAsTheirUsersMeanThem) {
  const struct {
    std::vector<std::string> args;
    std::string parsed;
  } cases[] = {
      // The command word anywhere among the options, flash without one.
      {{"--device", "/dev/x", "check"}, "check device=/dev/x"},
      {{"check", "--device", "/dev/x"}, "check device=/dev/x"},
      {{"-q", "read", "-o", "m.txt", "--password", "p"},
       "read password=p output=m.txt quiet"},
      {{"--image", "check"}, "flash image=check"},
      {{"--image", "a.txt", "flash"}, "flash image=a.txt"},
      {{"fw.txt"}, "flash image=fw.txt"},
      {{"flash", "fw.txt", "-q"}, "flash image=fw.txt quiet"},
      // Help and version as people type them.
      {{"help"}, "flash help"},
      {{"help", "read"}, "read help"},
      {{"read", "-h"}, "read help"},
      {{"-h", "setup"}, "setup help"},
      {{"-V"}, "flash version"},
      {{"info", "--version"}, "info version"},
      // Short options bundled, values attached, `--` ends the options.
      {{"-qj2", "--devices", "-"}, "flash devices=- jobs=2 quiet"},
      {{"read", "-oout.hex", "--password=p"}, "read password=p output=out.hex"},
      {{"read", "-qo", "m.bin", "--password", "p"},
       "read password=p output=m.bin quiet"},
      {{"--", "-odd-name.txt"}, "flash image=-odd-name.txt"},
      {{"-q", "--", "check"}, "flash image=check quiet"},
      {{"--image=--device"}, "flash image=--device"},
      {{"--devices", "-"}, "flash devices=-"},
  };
  for (const auto &c : cases) {
    const ParseResult result = parseOptions(c.args);
    ASSERT_TRUE(result.options.has_value())
        << c.args[0] << ": " << result.error;
    EXPECT_EQ(described(*result.options), c.parsed) << c.args[0];
  }
}

// $VANDREL_DEVICE stands in for --device where a command takes one and the
// command line names no board.
TEST(Options, TheEnvironmentsDeviceIsTheDefaultOnly) {
  const struct {
    std::vector<std::string> args;
    std::string parsed;
  } cases[] = {
      {{}, "flash device=/dev/ttyUSB3"},
      {{"check"}, "check device=/dev/ttyUSB3"},
      {{"--device", "/dev/x"}, "flash device=/dev/x"},
      {{"--devices", "list"}, "flash devices=list"},
      {{"setup", "--lines", "modem"}, "setup"},
  };
  for (const auto &c : cases) {
    const ParseResult result = parseOptions(c.args, "/dev/ttyUSB3");
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(described(*result.options), c.parsed);
  }
  EXPECT_EQ(parseOptions({}, "/dev/" + std::string(195, 'x')).error,
            "VANDREL_DEVICE: --device: the path has 200 characters; the "
            "library takes at most 199");
}

// A usage error points to the --help of the command the words named.
TEST(Options, AUsageErrorNamesItsCommandsHelp) {
  const ParseResult result = parseOptions({"--device", "/x", "read", "--bad"});
  EXPECT_EQ(result.command, CommandId::kRead);
  EXPECT_EQ(shortUsage("vandrel", result.command),
            "see 'vandrel read --help'\n");
  EXPECT_EQ(shortUsage("vandrel", CommandId::kFlash), "see 'vandrel --help'\n");
}

// The several-board jobs get their options from the flash's own.
TEST(Options, ABoardsJobHasItsOneDeviceAndItsSocket) {
  const ParseResult parsed =
      parseOptions({"-qj2", "--lines", "socket", "--device", "/tmp/a",
                    "--device", "/tmp/b"});
  ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
  const Options board = boardOptions(*parsed.options, "/tmp/b");
  EXPECT_EQ(described(board), "flash device=/tmp/b quiet json");
  EXPECT_EQ(board.board.lines.socketPath, "/tmp/b.lines");
  EXPECT_EQ(boardOptions(*parseOptions({"--lines", "socket", "--socket",
                                        "/run/l", "--devices", "-"})
                              .options,
                         "/tmp/a")
                .board.lines.socketPath,
            "/run/l");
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
// with its value, the required ones in its usage line, and no other.
TEST(Options, HelpListsEveryOptionOfTheCommand) {
  for (const CommandRow &command : commandTable()) {
    const std::string help = usageText("vandrel", command.id);
    const std::string usage = help.substr(0, help.find('\n'));
    for (const CommandRow &other : commandTable()) {
      for (const OptionGroup &group : other.groups) {
        for (const OptionRow &row : group.rows) {
          std::string label(row.name);
          if (!row.value.empty()) label += " " + std::string(row.value);
          const OptionRow *own = findOption(command.id, row.name);
          EXPECT_EQ(help.find(label) != std::string::npos, own != nullptr)
              << command.name << " " << label << "\n"
              << help;
          EXPECT_EQ(usage.find(" " + label + " ") != std::string::npos,
                    own != nullptr && isRequired(command.id, row.name))
              << usage;
        }
      }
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
