// SPDX-License-Identifier: MIT
// vandrel flash of several boards in one command, and --if-changed: against
// simulators, each its own process, through the client's job processes.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/unique_fd.h"
#include "support/cli_process.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;
using nlohmann::json;

// The JSON lines of an output, each parsed; a line that is not JSON fails.
std::vector<json> jsonLines(const std::string &output) {
  std::vector<json> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    lines.push_back(json::parse(line));
  }
  return lines;
}

int framesOf(const std::string &trace, const std::string &command) {
  const std::string head = "rx frame 80 " + command + " ";
  int count = 0;
  for (size_t at = trace.find(head); at != std::string::npos;
       at = trace.find(head, at + 1)) {
    ++count;
  }
  return count;
}

// Every byte the sample image gives, as srec_cat reads it, is in the dump.
void expectHoldsSample(const std::vector<uint8_t> &flash,
                       const std::string &scratch, const std::string &what) {
  std::string error;
  const auto reference = readWithSrecCat(sampleImage(), scratch, error);
  ASSERT_TRUE(reference.has_value()) << error;
  ASSERT_EQ(flash.size(), 0x10000u) << what;
  size_t differing = 0;
  for (size_t a = 0; a < flash.size(); ++a) {
    if (reference->defined[a] && reference->bytes[a] != flash[a]) ++differing;
  }
  EXPECT_EQ(differing, 0u) << what;
}

TEST(CliBoards, EightBoardsOneCommandEachFailureItsOwn) {
  TempDir scratch("vandrel-boards");
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> args{"--image", sampleImage(), "--lines", "socket",
                                "--json"};
  for (int i = 0; i < 8; ++i) {
    std::vector<std::string> extra;
    if (i == 2) extra = {"--fault", "silent-loader"};
    if (i == 5) extra = {"--fault", "store-wrong:1"};
    sims.push_back(std::make_unique<SimProcess>(extra));
    args.push_back("--device");
    args.push_back(sims.back()->devicePath());
  }
  CliProcess cli(args, "/nonexistent", CliProcess::Output::kSeparatePipes);
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(120));
  ASSERT_TRUE(exitCode.has_value()) << cli.errors();
  const std::vector<json> lines = jsonLines(cli.output());
  ASSERT_FALSE(lines.empty()) << cli.errors();
  const json &summary = lines.back();
  ASSERT_EQ(summary["event"], "summary") << cli.output();
  EXPECT_EQ(summary["boards"], 8);
  EXPECT_EQ(summary["succeeded"], 6);
  EXPECT_EQ(summary["failed"], 2);
  // The silent loader comes first in the order given: its status is the
  // command's.
  EXPECT_EQ(*exitCode, 11) << cli.errors();
  EXPECT_EQ(summary["exitCode"], 11);
  const json &results = summary["results"];
  ASSERT_EQ(results.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(results[i]["device"], sims[i]->devicePath());
    const int expected = i == 2 ? 11 : i == 5 ? 40 : 0;
    EXPECT_EQ(results[i]["exitCode"], expected) << results[i].dump();
  }
  // Every other line is one board's event, naming its device.
  size_t resultEvents = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].contains("device")) << lines[i].dump();
    if (lines[i]["event"] == "result") {
      ++resultEvents;
    }
  }
  EXPECT_EQ(resultEvents, 8u);
  for (size_t i = 0; i < 8; ++i) {
    const std::vector<uint8_t> flash = sims[i]->stop();
    if (i != 2 && i != 5) {
      expectHoldsSample(flash, scratch.path(), sims[i]->devicePath());
    }
  }
}

TEST(CliBoards, PlainLinesNameTheirBoardAndTheSummaryEnds) {
  SimProcess first;
  SimProcess second;
  CliProcess cli({"--image", sampleImage(), "--lines", "socket", "--device",
                  first.devicePath(), "--device", second.devicePath()},
                 "/nonexistent");
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  ASSERT_TRUE(exitCode.has_value()) << cli.output();
  EXPECT_EQ(*exitCode, 0) << cli.output();
  const std::string &out = cli.output();
  const std::string summary = "vandrel: 2 boards: 2 flashed, 0 failed";
  const size_t at = out.find(summary);
  ASSERT_NE(at, std::string::npos) << out;
  // Before the summary, every line belongs to a board.
  size_t start = 0;
  while (start < at) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    EXPECT_TRUE(line.rfind(first.devicePath() + ": ", 0) == 0 ||
                line.rfind(second.devicePath() + ": ", 0) == 0)
        << line;
    start = end + 1;
  }
}

TEST(CliBoards, RefusedBoardListsNeverStartAJob) {
  TempDir dir("vandrel-boards-list");
  SimProcess sim;
  const std::string list = dir.path() + "/devices";
  for (const auto &[text, expected] :
       std::vector<std::pair<std::string, std::string>>{
           {"", "no device to flash"},
           {"# only a comment\n\n", "no device to flash"},
           {sim.devicePath() + "\n" + sim.devicePath() + "\n", "named twice"},
       }) {
    {
      FILE *file = std::fopen(list.c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs(text.c_str(), file);
      std::fclose(file);
    }
    CliProcess cli(
        {"--image", sampleImage(), "--lines", "socket", "--devices", list},
        "/nonexistent");
    EXPECT_EQ(cli.finish(std::chrono::seconds(20)), 2) << text;
    EXPECT_NE(cli.output().find(expected), std::string::npos) << cli.output();
  }
  EXPECT_EQ(sim.trace().find(" line "), std::string::npos) << sim.trace();
}

bool sameSettings(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(CliBoards, CtrlCStopsEveryBoardWithItsOwnFinalLine) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  // Each device held open, so that the simulator does not put the pty's
  // settings back when the job's side closes: what is found afterwards is
  // what the job process left.
  std::vector<vandrel::UniqueFd> held;
  std::vector<termios> before(3);
  std::vector<std::string> args{"--image", sampleImage(), "--lines", "socket",
                                "--json"};
  for (int i = 0; i < 3; ++i) {
    sims.push_back(
        std::make_unique<SimProcess>(std::vector<std::string>{"--realtime"}));
    args.push_back("--device");
    args.push_back(sims.back()->devicePath());
    held.emplace_back(open(sims.back()->devicePath().c_str(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(held.back().get(), 0);
    ASSERT_EQ(tcgetattr(held.back().get(), &before[i]), 0);
  }
  // A fourth board waits for a free job: --jobs 3 keeps it from starting.
  SimProcess waiting;
  args.push_back("--device");
  args.push_back(waiting.devicePath());
  args.push_back("--jobs");
  args.push_back("3");
  CliProcess cli(args, "/nonexistent", CliProcess::Output::kSeparatePipes);
  ASSERT_TRUE(cli.readUntil(
      [](const std::string &out) {
        return out.find("\"step\":\"kStateSendApplication\"") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << cli.output();
  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  ASSERT_TRUE(exitCode.has_value()) << cli.errors();
  EXPECT_EQ(*exitCode, 130) << cli.errors();
  const std::vector<json> lines = jsonLines(cli.output());
  ASSERT_FALSE(lines.empty());
  const json &summary = lines.back();
  ASSERT_EQ(summary["event"], "summary") << cli.output();
  EXPECT_EQ(summary["notStarted"], 1);
  EXPECT_EQ(summary["results"][3]["outcome"], "not started");
  for (size_t i = 0; i < 3; ++i) {
    const json &row = summary["results"][i];
    // Each board ended as one board ends on a Ctrl-C: its process said
    // what its flash holds, after closing the port and restoring it.
    EXPECT_EQ(row["exitCode"], 130) << row.dump();
    const std::string message = row["message"];
    EXPECT_EQ(message.rfind("vandrel: interrupted (SIGINT)", 0), 0u) << message;
    EXPECT_NE(message.find("settings restored"), std::string::npos) << message;
    termios after{};
    ASSERT_EQ(tcgetattr(held[i].get(), &after), 0);
    EXPECT_TRUE(sameSettings(before[i], after)) << sims[i]->devicePath();
  }
  // The waiting board's line never moved.
  EXPECT_EQ(waiting.trace().find(" line "), std::string::npos);
}

class CliIfChanged : public testing::Test {
 protected:
  // A memory file for the simulator's --load: a blank MCU's memory (the
  // loader's identity bytes included) holding `image`, as srec_cat reads it.
  std::string flashedWith(const std::string &image, const std::string &name) {
    std::vector<uint8_t> memory;
    {
      SimProcess blank;
      memory = blank.stop();
    }
    std::string error;
    const auto reference = readWithSrecCat(image, dir_.path(), error);
    EXPECT_TRUE(reference.has_value()) << error;
    EXPECT_EQ(memory.size(), 0x10000u);
    if (!reference || memory.size() != 0x10000u) return {};
    for (size_t a = 0; a < memory.size(); ++a) {
      if (reference->defined[a]) memory[a] = reference->bytes[a];
    }
    const std::string path = dir_.path() + "/" + name + ".bin";
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    std::fwrite(memory.data(), 1, memory.size(), file);
    std::fclose(file);
    return path;
  }

  TempDir dir_{"vandrel-if-changed"};
};

TEST_F(CliIfChanged, FlashesOnlyWhatDiffers) {
  // Two other images: one with the sample's vector table (so the sample's
  // password opens an MCU that holds it), one with a table of its own.
  std::vector<uint8_t> sampleTable;
  for (int i = 0; i < 15; ++i)
    sampleTable.insert(sampleTable.end(), {0x44, 0xC0});
  sampleTable.insert(sampleTable.end(), {0x00, 0xC0});
  const std::string sameTable = dir_.path() + "/same-table.txt";
  ASSERT_TRUE(
      writeTiTxt(sameTable, {{0xC000, {0x55, 0xAA}}, {0xFFE0, sampleTable}}));
  const std::string other = dir_.path() + "/other.txt";
  ASSERT_TRUE(
      writeTiTxt(other, {{0xC000, {0x55, 0xAA}}, {0xFFFE, {0x00, 0xC0}}}));
  struct Row {
    const char *name;
    std::vector<std::string> simArgs;
    std::string image;
    std::string password;  // --password: the image the MCU holds; "": none
    int exitCode;
    bool erased;            // the trace shows an erase
    std::string finalPart;  // in the final line
  };
  const std::string holdsSample = flashedWith(sampleImage(), "sample");
  const std::string holdsOther = flashedWith(other, "other");
  ASSERT_FALSE(holdsSample.empty() || holdsOther.empty());
  // The vector table of an MCU that holds `other`: its reset vector, the
  // rest erased.
  std::vector<uint8_t> erasedTable(30, 0xFF);
  erasedTable.insert(erasedTable.end(), {0x00, 0xC0});
  const std::string otherTable = dir_.path() + "/other-table.txt";
  ASSERT_TRUE(writeTiTxt(otherTable, {{0xFFE0, erasedTable}}));
  // These chips hold images that no job here wrote: no board record knows
  // their password, so the user gives it, or nothing can be compared.
  const std::vector<Row> rows{
      {"the image it holds",
       {"--load", holdsSample},
       sampleImage(),
       sampleImage(),
       0,
       false,
       "the MCU already holds " + sampleImage()},
      {"another image, with its password",
       {"--load", holdsOther},
       sampleImage(),
       otherTable,
       0,
       true,
       "; the MCU was not compared first: its known password (--password) is "
       "not the image's vector table"},
      // The blank chip's 32 x 0xFF is the only password known: it is not
      // the sample's table, so nothing is compared, and the flash's one try
      // is wrong: the loader erases segment A and no copy is kept.
      {"another image, no password",
       {"--load", holdsOther},
       sampleImage(),
       "",
       27,
       true,
       "no copy of it is kept to write back"},
      {"the same vector table, other bytes",
       {"--load", holdsSample},
       sameTable,
       sampleImage(),
       0,
       true,
       "; it held other bytes before (first at 0xC000"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SimProcess sim(row.simArgs);
    std::vector<std::string> args = {"--image", row.image, "--device",
                                     sim.devicePath(), "--if-changed"};
    if (!row.password.empty())
      args.insert(args.end(), {"--password", row.password});
    CliProcess cli(args, sim.registryDir());
    const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
    ASSERT_TRUE(exitCode.has_value()) << cli.output();
    EXPECT_EQ(*exitCode, row.exitCode) << cli.output();
    EXPECT_NE(cli.finalLine().find(row.finalPart), std::string::npos)
        << cli.finalLine();
    const std::string trace = sim.trace();
    EXPECT_EQ(framesOf(trace, "16") + framesOf(trace, "18") > 0, row.erased)
        << trace;
    if (!row.erased) {
      EXPECT_EQ(framesOf(trace, "12"), 0) << trace;
    }
    if (row.exitCode != 0) continue;
    const std::vector<uint8_t> flash = sim.stop();
    if (row.image == sampleImage()) {
      expectHoldsSample(flash, dir_.path(), row.name);
    } else {
      ASSERT_EQ(flash.size(), 0x10000u);
      EXPECT_EQ(flash[0xC000], 0x55);
      EXPECT_EQ(flash[0xC001], 0xAA);
    }
  }
}

}  // namespace
