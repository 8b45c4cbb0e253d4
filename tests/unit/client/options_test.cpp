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
    EXPECT_NE(help.find(" 24  library status 14 kStatusNoPort"),
              std::string::npos)
        << help;
  }
}

}  // namespace
