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

}  // namespace
