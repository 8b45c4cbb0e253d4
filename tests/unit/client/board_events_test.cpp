// SPDX-License-Identifier: MIT
// What the parent of several job processes reads from each: the event lines
// that `vandrel flash --json` writes, whatever bytes they carry, folded into
// the board's row; lines that are not such an event are refused.
#include <string>

#include <gtest/gtest.h>

#include "core/board_table.h"
#include "core/flat_json.h"
#include "core/json.h"

namespace {

using namespace vandrel::cli;

TEST(BoardEvents, TextComesBackAsTheWriterWroteIt) {
  const std::string texts[] = {"plain",
                               "quote \" and backslash \\ and slash /",
                               "line\nend\ttab\r\b\f",
                               "\x01\x1f\x7f",
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                               std::string("nul\0byte", 8)};
  for (const std::string &text : texts) {
    const std::string line = JsonObject()
                                 .addString("message", text)
                                 .addNumber("n", -1.5)
                                 .addNull("z")
                                 .addBool("b", false)
                                 .text();
    const auto parsed = parseFlatJson(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(jsonText(*parsed, "message"), text) << line;
    EXPECT_EQ(jsonText(*parsed, "n"), "-1.500");
    EXPECT_EQ(jsonText(*parsed, "z", "none"), "none");
    EXPECT_EQ(jsonText(*parsed, "b"), "false");
  }
  // A character outside the first plane, as a pair of escapes.
  const auto pair = parseFlatJson(R"({"t":"\ud83d\ude00"})");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(jsonText(*pair, "t"), "\xf0\x9f\x98\x80");
}

TEST(BoardEvents, LinesThatAreNoFlatObjectAreRefused) {
  for (const char *line :
       {"", "vandrel: a log line", "{", R"({"a":1} trailing)",
        R"({"a":{"b":1}})", R"({"a":[1]})", R"({"a":"unterminated})",
        R"({"a":"\ud800"})", R"({"a":"\q"})", R"({"a":1,})", R"({a:1})",
        "{\"a\":\"raw\nline end\"}"}) {
    EXPECT_FALSE(parseFlatJson(line).has_value()) << line;
  }
  EXPECT_TRUE(parseFlatJson(" { } ").has_value());
}

TEST(BoardEvents, ABoardFoldsItsEventsAndItsEnd) {
  BoardRun board;
  board.device = "/dev/ttyUSB3";
  EXPECT_TRUE(applyEventLine(
      board,
      R"({"event":"progress","step":"kStateSendApplication",)"
      R"("stepNumber":7,"percent":45,"bytesWritten":2048,"bytesTotal":4128})"));
  EXPECT_EQ(board.percent, 45);
  EXPECT_EQ(board.bytesTotal, 4128);
  EXPECT_NE(boardLine(board, 14, 200).find("[#######.........]  45%"),
            std::string::npos)
      << boardLine(board, 14, 200);
  EXPECT_FALSE(applyEventLine(board, "Mass Erasing...Success!"));
  EXPECT_TRUE(applyEventLine(
      board, R"({"event":"result","status":0,"statusName":"kStatusSuccess",)"
             R"("verified":false,"exitCode":40,"message":"differs"})"));
  endBoard(board, 40);
  EXPECT_EQ(board.message, "differs");
  EXPECT_FALSE(board.succeeded());

  // A process that died without its result still gets a true final line.
  BoardRun killed;
  killed.device = "/dev/ttyUSB4";
  endBoard(killed, 137);
  EXPECT_NE(killed.message.find("ended with exit status 137 and no final line"),
            std::string::npos);

  BoardRun waiting;
  waiting.device = "/dev/ttyUSB5";
  waiting.state = BoardRun::State::kNotStarted;
  // The first failure in the order given decides, a board never started
  // counting as the stop that kept it from starting.
  EXPECT_EQ(overallExitCode({killed, board, waiting}, 130), 137);
  EXPECT_EQ(overallExitCode({waiting, board}, 130), 130);
  BoardRun fine = board;
  fine.exitCode = 0;
  EXPECT_EQ(overallExitCode({fine, fine}, 130), 0);
  EXPECT_EQ(withDevice(R"({"event":"progress"})", "/dev/a\"b"),
            R"({"device":"/dev/a\"b","event":"progress"})");
}

// Forty columns hold every board's line whole: a label that tells the
// boards apart, the bar, the percent and a word for the phase or the end.
TEST(BoardEvents, FortyColumnsHoldEachBoardsLine) {
  EXPECT_EQ(boardLabels({"/dev/ttyUSB0", "/dev/ttyUSB1"}, 14),
            (std::vector<std::string>{"ttyUSB0", "ttyUSB1"}));
  EXPECT_EQ(
      boardLabels({"/tmp/vsim-a1/cu.mcu-bsl0", "/tmp/vsim-b2/cu.mcu-bsl0"}, 14),
      (std::vector<std::string>{"vsim-a1", "vsim-b2"}));
  EXPECT_EQ(boardLabels({"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00",
                         "/dev/ttyACM0"},
                        14),
            (std::vector<std::string>{"..50285BI-if00", "ttyACM0"}));

  BoardRun board;
  board.device = "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00";
  board.label = "..50285BI-if00";
  board.state = BoardRun::State::kRunning;
  ASSERT_TRUE(applyEventLine(
      board, R"({"event":"progress","step":"kStateLeaveBsl","phase":)"
             R"("verifying by read-back","percent":90,"overallPercent":68})"));
  const struct {
    BoardRun::State state;
    int exitCode;
    std::string line;
  } rows[] = {
      {BoardRun::State::kRunning, 0, "..50285BI-if00 [####..]  68% verifying"},
      {BoardRun::State::kEnded, 0, "..50285BI-if00 [####..]  68% done"},
      {BoardRun::State::kEnded, 24, "..50285BI-if00 [####..]  68% exit 24"},
      {BoardRun::State::kNotStarted, 0,
       "..50285BI-if00 [####..]  68% not started"},
  };
  for (const auto &row : rows) {
    board.state = row.state;
    board.exitCode = row.exitCode;
    EXPECT_EQ(boardLine(board, 14, 40), row.line);
    EXPECT_LE(boardLine(board, 14, 40).size(), 40u);
  }
  // Wide: the phase in words, not the state's internal name.
  board.state = BoardRun::State::kRunning;
  EXPECT_NE(boardLine(board, 48, 120).find("verifying by read-back"),
            std::string::npos);
  EXPECT_EQ(boardLine(board, 48, 120).find("kState"), std::string::npos);
}

TEST(BoardEvents, BoardsThatHeldTheImageAreNotCountedAsFlashed) {
  BoardRun unchanged;
  unchanged.device = "/dev/a";
  unchanged.unchanged = true;
  endBoard(unchanged, 0);
  BoardRun flashed;
  flashed.device = "/dev/b";
  endBoard(flashed, 0);
  EXPECT_EQ(summaryLines({unchanged, unchanged}).front(),
            "vandrel: 2 boards: 0 flashed, 2 unchanged, 0 failed, 0 not "
            "started");
  EXPECT_EQ(summaryLines({unchanged, flashed}).front(),
            "vandrel: 2 boards: 1 flashed, 1 unchanged, 0 failed, 0 not "
            "started");
  EXPECT_EQ(summaryLines({flashed}).front(),
            "vandrel: 1 boards: 1 flashed, 0 failed, 0 not started");
}

}  // namespace
