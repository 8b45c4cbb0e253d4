// SPDX-License-Identifier: MIT
// Where vandrel's output goes, for scripts: with --json, stdout is JSON
// lines only (for a flash, a failure and an interrupt); without it, error
// lines and the final line of a failure are on stderr and nothing else is.
#include <signal.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cli_process.h"
#include "support/paths.h"
#include "support/sim_process.h"

namespace {

using namespace vandrel::test;
using nlohmann::json;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// Every line of stdout as JSON; a line that does not parse fails the test.
std::vector<json> jsonLines(const std::string &out) {
  std::vector<json> objects;
  for (const std::string &line : lines(out)) {
    json object = json::parse(line, nullptr, false);
    EXPECT_FALSE(object.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(object.is_object()) << line;
    if (!object.is_discarded()) objects.push_back(std::move(object));
  }
  return objects;
}

// The progress events come first, rising, and the result object last.
void expectProgressThenResult(const std::vector<json> &objects) {
  ASSERT_FALSE(objects.empty());
  int percent = 0;
  for (size_t i = 0; i + 1 < objects.size(); ++i) {
    ASSERT_EQ(objects[i].value("event", ""), "progress") << objects[i];
    EXPECT_GE(objects[i]["percent"].get<int>(), percent) << objects[i];
    percent = objects[i]["percent"].get<int>();
    EXPECT_TRUE(objects[i]["step"].is_string()) << objects[i];
  }
  EXPECT_EQ(objects.back().value("event", ""), "result") << objects.back();
}

TEST(CliJson, AFlashIsProgressEventsAndOneResult) {
  SimProcess sim;
  CliProcess cli(
      {"--json", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(std::chrono::seconds(60)), 0) << cli.errors();
  const std::vector<json> objects = jsonLines(cli.output());
  expectProgressThenResult(objects);
  // Some event saw the transfer half done.
  bool midTransfer = false;
  for (const json &event : objects) {
    midTransfer |= event.value("step", "") == "kStateSendApplication" &&
                   event["bytesWritten"].is_number() &&
                   event["bytesWritten"].get<int>() > 0 &&
                   event["bytesWritten"].get<int>() < 4128;
  }
  EXPECT_TRUE(midTransfer) << cli.output();
  const json &result = objects.back();
  EXPECT_EQ(result["status"], 0);
  EXPECT_EQ(result["statusName"], "kStatusSuccess");
  EXPECT_EQ(result["step"], "kStateDone");
  EXPECT_EQ(result["bytesWritten"], 4128);
  EXPECT_EQ(result["bytesTotal"], 4128);
  EXPECT_EQ(result["device"], sim.devicePath());
  EXPECT_EQ(result["image"], sampleImage());
  EXPECT_TRUE(result["seconds"].is_number());
  EXPECT_EQ(result["verified"], true);
  EXPECT_EQ(result["exitCode"], 0);
  // The read-back has progress events of its own, with the bytes read and
  // the run's percent moving on past the write's.
  bool midVerify = false;
  int lastOverall = 0;
  for (const json &event : objects) {
    if (event["event"] != "progress") continue;
    EXPECT_GE(event["overallPercent"].get<int>(), lastOverall) << event;
    lastOverall = event["overallPercent"].get<int>();
    midVerify |= event["phase"] == "verifying by read-back" &&
                 event["bytesRead"].get<int>() > 0 &&
                 event["bytesRead"].get<int>() < 4128 &&
                 event["overallPercent"].get<int>() > 50 &&
                 event["overallPercent"].get<int>() < 90;
  }
  EXPECT_TRUE(midVerify) << cli.output();
  // The library's banner and log lines only with --verbose, on stderr.
  EXPECT_EQ(cli.errors().find("libVandrel v"), std::string::npos)
      << cli.errors();
  CliProcess verbose(
      {"--json", "-v", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(verbose.finish(std::chrono::seconds(60)), 0) << verbose.errors();
  EXPECT_NE(verbose.errors().find("libVandrel v"), std::string::npos);
  EXPECT_NE(verbose.errors().find("Mass Erasing...Success!"),
            std::string::npos);
  EXPECT_EQ(verbose.output().find("libVandrel v"), std::string::npos);
}

TEST(CliJson, AFailureEndsInAResultWithItsStatusAndStep) {
  SimProcess sim({"--chip-id", "1234"});
  CliProcess cli(
      {"--json", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(std::chrono::seconds(60)), 17) << cli.errors();
  const std::vector<json> objects = jsonLines(cli.output());
  expectProgressThenResult(objects);
  const json &result = objects.back();
  EXPECT_EQ(result["status"], 7);
  EXPECT_EQ(result["statusName"], "kStatusWrongDevice");
  // The part is checked in the erase step, before anything is erased.
  EXPECT_EQ(result["step"], "kStateMassErase");
  EXPECT_EQ(result["exitCode"], 17);
  EXPECT_EQ(result["bytesTotal"], nullptr);
  EXPECT_NE(result.value("message", "").find("chip id differs"),
            std::string::npos)
      << result;
  // Errors for a human, on stderr.
  EXPECT_NE(cli.errors().find("vandrel: failed with kStatusWrongDevice"),
            std::string::npos)
      << cli.errors();
}

// Every block acknowledged, one byte stored wrong: the flash step succeeded,
// the run did not, and the result says which.
TEST(CliJson, AReadBackThatDiffersIsNoSuccess) {
  SimProcess sim({"--fault", "store-wrong:3"});
  CliProcess cli(
      {"--json", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(std::chrono::seconds(60)), 40) << cli.errors();
  const std::vector<json> objects = jsonLines(cli.output());
  expectProgressThenResult(objects);
  const json &result = objects.back();
  EXPECT_EQ(result["status"], 0);
  EXPECT_EQ(result["verified"], false);
  EXPECT_EQ(result["exitCode"], 40);
  EXPECT_EQ(result["step"], "kStateDone");
  EXPECT_NE(cli.errors().find(result.value("message", "?")), std::string::npos)
      << cli.errors();
}

TEST(CliJson, WithoutReadBackVerifiedIsNull) {
  SimProcess sim;
  CliProcess cli({"--json", "--no-verify", "--image", sampleImage(), "--device",
                  sim.devicePath()},
                 sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(std::chrono::seconds(60)), 0) << cli.errors();
  const std::vector<json> objects = jsonLines(cli.output());
  expectProgressThenResult(objects);
  EXPECT_EQ(objects.back()["verified"], nullptr);
  EXPECT_EQ(objects.back()["status"], 0);
}

TEST(CliJson, AnInterruptEndsInAResultThatSaysSo) {
  SimProcess sim({"--realtime"});
  CliProcess cli(
      {"--json", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_TRUE(cli.readUntil("\"step\":\"kStateSendApplication\"",
                            std::chrono::seconds(30)))
      << cli.output();
  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  ASSERT_EQ(cli.finish(std::chrono::seconds(20)), 130) << cli.errors();
  const std::vector<json> objects = jsonLines(cli.output());
  expectProgressThenResult(objects);
  const json &result = objects.back();
  EXPECT_EQ(result["status"], nullptr);
  EXPECT_EQ(result["statusName"], "interrupted");
  EXPECT_EQ(result["signal"], "SIGINT");
  EXPECT_EQ(result["step"], "kStateSendApplication");
  EXPECT_EQ(result["exitCode"], 130);
}

// Without --json: `2>/dev/null` hides every error and the final line of a
// failure, `>/dev/null` none of them.
TEST(CliStreams, ErrorsAndTheFailureLineGoToStderrOnly) {
  SimProcess sim({"--fault", "silent-loader"});
  // --verbose: the library's lines too, each to its stream.
  CliProcess cli({"-v", "--image", sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(std::chrono::seconds(60)), 11) << cli.errors();
  const std::vector<std::string> errors = lines(cli.errors());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(
      errors.back().rfind("vandrel: failed with kStatusTimeout (1) "
                          "while unlocking, identifying and erasing the MCU",
                          0),
      0u)
      << cli.errors();
  // The loader never answered the synchronisation before the erase frame.
  const std::string untouched =
      "; the MCU's flash was not touched: the erase command was never sent";
  EXPECT_TRUE(errors.back().ends_with(untouched)) << cli.errors();
  bool checkLogged = false;
  for (const std::string &line : errors) {
    checkLogged |= line.rfind("Assertion Failed at EstablishSync", 0) == 0;
  }
  EXPECT_TRUE(checkLogged) << cli.errors();
  for (const std::string &line : lines(cli.output())) {
    EXPECT_EQ(line.find("Assertion Failed"), std::string::npos) << line;
    EXPECT_EQ(line.find("vandrel: failed"), std::string::npos) << line;
  }
  // The step's opening line stays whole on stdout, ended before the error.
  EXPECT_NE(cli.output().find("\nMass Erasing...\n"), std::string::npos)
      << cli.output();
}

TEST(CliStreams, ASuccessWritesNothingToStderr) {
  SimProcess sim;
  CliProcess cli({"--image", sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir(), CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(std::chrono::seconds(60)), 0) << cli.errors();
  EXPECT_EQ(cli.errors(), "");
  EXPECT_EQ(lines(cli.output()).back().rfind("vandrel: the MCU was flashed", 0),
            0u);
}

}  // namespace
