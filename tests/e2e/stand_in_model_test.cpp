// SPDX-License-Identifier: MIT
// The control-line stand-in's own model of the kernel, which every wiring
// test stands on: a USB adapter's output queue (usb-serial.c, generic.c), the
// lines an open raises and the close paths that drop them (tty_port.c), each
// driven through a probe program that makes the library's calls on the
// simulator's port with the stand-in below it.
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/line_stand_in.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace vandrel::test;

// One printed line of the probe: the exact text, or "outq" with a bound.
struct Answer {
  std::string text;
  int atLeast = -1;  // for "outq": the count is at least this
  int atMost = -1;   // and at most this
};

Answer line(const std::string &text) { return {text}; }
Answer outq(int atLeast, int atMost) { return {"outq", atLeast, atMost}; }

struct ModelCase {
  const char *name;
  std::map<std::string, std::string> setting;  // more of the stand-in's
  speed_t speedBefore;                         // the port's kept speed
  std::vector<std::string> words;              // for the probe
  std::vector<Answer> answers;                 // what it prints, in order
  std::vector<std::string> report;             // stand-in lines, in this order
  int sent;  // bytes that reached the MCU's pin, -1: not counted
};

void PrintTo(const ModelCase &c, std::ostream *out) { *out << c.name; }

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The bytes the SENT file holds (its "speed" lines left out).
int sentBytes(const std::string &path) {
  int count = 0;
  for (const std::string &l : standInReport(path)) {
    if (l.rfind("speed ", 0) != 0) ++count;
  }
  return count;
}

// Whether `wanted` appear in `have` in this order, others between them.
bool inOrder(const std::vector<std::string> &have,
             const std::vector<std::string> &wanted) {
  auto at = have.begin();
  for (const std::string &w : wanted) {
    at = std::find(at, have.end(), w);
    if (at == have.end()) return false;
    ++at;
  }
  return true;
}

class StandInModel : public testing::TestWithParam<ModelCase> {};

TEST_P(StandInModel, BehavesAsTheKernelDoes) {
  const ModelCase &c = GetParam();
  const TempDir scratch("vandrel-stand-in");
  ASSERT_FALSE(scratch.path().empty());
  SimProcess sim;
  const std::string tty = scratch.path() + "/tty";
  const std::string report = scratch.path() + "/report";
  const std::string sent = scratch.path() + "/sent";
  struct termios kept = usbSerialDefaults();
  cfsetspeed(&kept, c.speedBefore);
  ASSERT_TRUE(writeStandInTty(tty, kept));
  std::map<std::string, std::string> setting = c.setting;
  setting.insert({{"WIRING", "rst=dtr,test=rts"},
                  {"PORT", sim.devicePath()},
                  {"TTY", tty},
                  {"REPORT", report},
                  {"SENT", sent}});
  std::string output;
  {
    const LineStandIn standIn(sim, setting);
    ChildProcess::Launch launch;
    launch.argv = {kStandInProbePath, sim.devicePath()};
    launch.argv.insert(launch.argv.end(), c.words.begin(), c.words.end());
    launch.streams = ChildProcess::Streams::kOutputPipe;
    ChildProcess probe(launch);
    ASSERT_TRUE(probe.started());
    const auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(30);
    ASSERT_TRUE(probe.readToEnd(deadline)) << probe.output();
    ASSERT_TRUE(probe.wait(deadline));
    output = probe.output();
  }

  const std::vector<std::string> printed = lines(output);
  ASSERT_EQ(printed.size(), c.answers.size()) << output;
  for (size_t i = 0; i < printed.size(); ++i) {
    const Answer &a = c.answers[i];
    if (a.atLeast < 0) {
      EXPECT_EQ(printed[i], a.text) << output;
      continue;
    }
    ASSERT_EQ(printed[i].rfind("outq ", 0), 0u) << output;
    const int count = std::stoi(printed[i].substr(5));
    EXPECT_GE(count, a.atLeast) << output;
    EXPECT_LE(count, a.atMost) << output;
  }
  const std::vector<std::string> events = standInReport(report);
  std::string joined;
  for (const std::string &e : events) joined += e + "\n";
  EXPECT_TRUE(inOrder(events, c.report)) << joined;
  if (c.sent >= 0) {
    EXPECT_EQ(sentBytes(sent), c.sent);
  }
}

const std::string kOpen = "port open";
const std::string kRaised = "pins RST/NMI held TEST low";
const std::string kDropped = "pins RST/NMI released TEST high";
const std::string kHangUp = "port last close hupcl";

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInModel,
    testing::Values(
        // usb-serial has no flush_buffer: TCOFLUSH leaves the FIFO, whose
        // bytes then leave at the line's speed, all before the last close
        // returns (closing_wait).
        ModelCase{
            "UsbOutputFlushDiscardsNothing",
            {},
            B9600,
            {"open", "raw:1200", "write:20", "outq", "flush", "outq", "close"},
            {line("wrote 20"), outq(19, 20), outq(18, 20)},
            {kOpen, kRaised, kHangUp, kDropped},
            20},
        // A built-in UART's uart_flush_buffer empties its buffer; only the
        // character on the wire may still go out.
        ModelCase{
            "BuiltInUartFlushEmptiesIt",
            {{"UART", "1"}},
            B9600,
            {"open", "raw:1200", "write:20", "outq", "flush", "outq", "close"},
            {line("wrote 20"), outq(19, 20), outq(0, 0)},
            {kOpen, kHangUp},
            -1},
        // The FIFO takes 4096 bytes; a non-blocking write into a full one
        // answers EAGAIN.
        ModelCase{"FullQueueAnswersEagain",
                  {},
                  B9600,
                  {"open", "raw:115200", "write:5000", "write:1", "close"},
                  {line("wrote 4096"), line("EAGAIN")},
                  {kOpen, kHangUp},
                  4096},
        ModelCase{"DrainWaitsUntilAllHasLeft",
                  {},
                  B9600,
                  {"open", "raw:9600", "write:30", "drain", "outq", "close"},
                  {line("wrote 30"), outq(0, 0)},
                  {kOpen, kHangUp},
                  30},
        // tty_port_block_til_ready raises DTR and RTS on every open, unless
        // the speed is B0; tty_port_shutdown drops them at the last close
        // with HUPCL and leaves them without.
        ModelCase{"OpenRaisesBothAndTheLastCloseDropsThem",
                  {},
                  B9600,
                  {"open", "close"},
                  {},
                  {kOpen, kRaised, kHangUp, kDropped},
                  0},
        ModelCase{"WithoutHupclTheCloseLeavesThem",
                  {},
                  B9600,
                  {"open", "hupcl:0", "close"},
                  {},
                  {kOpen, kRaised, "port last close -hupcl"},
                  0},
        ModelCase{
            "OnlyTheLastCloseCounts",
            {},
            B9600,
            {"open", "open", "close", "close"},
            {},
            {kOpen, kRaised, kOpen, kRaised, "port close", kHangUp, kDropped},
            0},
        // The process's end closes what it holds, after the queue has
        // left.
        ModelCase{"ExitClosesWhatIsStillOpen",
                  {},
                  B9600,
                  {"open", "raw:9600", "write:10", "exit"},
                  {line("wrote 10")},
                  {kOpen, kRaised, kHangUp, kDropped},
                  10}),
    [](const testing::TestParamInfo<ModelCase> &info) {
      return info.param.name;
    });

// tty_port_block_til_ready raises nothing at B0: no pins line says so.
TEST(StandInModelB0, TheOpenLeavesThePinsAlone) {
  const TempDir scratch("vandrel-stand-in");
  ASSERT_FALSE(scratch.path().empty());
  SimProcess sim;
  const std::string tty = scratch.path() + "/tty";
  const std::string report = scratch.path() + "/report";
  struct termios kept = usbSerialDefaults();
  cfsetspeed(&kept, B0);
  ASSERT_TRUE(writeStandInTty(tty, kept));
  {
    const LineStandIn standIn(sim, {{"WIRING", "rst=dtr,test=rts"},
                                    {"PORT", sim.devicePath()},
                                    {"TTY", tty},
                                    {"REPORT", report}});
    ChildProcess::Launch launch;
    launch.argv = {kStandInProbePath, sim.devicePath(), "open", "close"};
    launch.streams = ChildProcess::Streams::kOutputPipe;
    ChildProcess probe(launch);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(
        probe.wait(ChildProcess::Clock::now() + std::chrono::seconds(30)));
  }
  const std::vector<std::string> events = standInReport(report);
  EXPECT_EQ(std::count(events.begin(), events.end(), kRaised), 0);
}

}  // namespace
