// SPDX-License-Identifier: MIT
#include "core/board_table.h"

#include <algorithm>

#include "core/flat_json.h"
#include "core/json.h"

namespace vandrel::cli {
namespace {

constexpr size_t kBarWidth = 16;

std::string stateText(const BoardRun &board) {
  switch (board.state) {
    case BoardRun::State::kWaiting:
      return "waiting";
    case BoardRun::State::kRunning:
      // The job has ended; its process reads the flash back now.
      return board.step == "kStateDone" && board.percent == 100 ? "verifying"
                                                                : "running";
    case BoardRun::State::kNotStarted:
      return "not started";
    case BoardRun::State::kEnded:
      break;
  }
  if (board.exitCode != 0) {
    return "failed, exit " + std::to_string(board.exitCode);
  }
  if (board.unchanged.value_or(false)) return "unchanged";
  if (board.verified.value_or(false)) return "flashed and verified";
  return "done";
}

std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

bool applyEventLine(BoardRun &board, std::string_view line) {
  const std::optional<FlatJson> event = parseFlatJson(line);
  if (!event) return false;
  const std::string kind = jsonText(*event, "event");
  if (kind == "progress") {
    board.step = jsonText(*event, "step", board.step);
    board.percent =
        static_cast<int>(jsonInteger(*event, "percent").value_or(0));
    board.bytesWritten = jsonInteger(*event, "bytesWritten").value_or(0);
    board.bytesTotal = jsonInteger(*event, "bytesTotal");
    return true;
  }
  if (kind != "result") return false;
  board.resultSeen = true;
  board.statusName = jsonText(*event, "statusName");
  board.message = jsonText(*event, "message");
  board.step = jsonText(*event, "step", board.step);
  board.bytesWritten =
      jsonInteger(*event, "bytesWritten").value_or(board.bytesWritten);
  if (const auto total = jsonInteger(*event, "bytesTotal")) {
    board.bytesTotal = total;
  }
  for (auto [key, slot] : {std::pair{"verified", &board.verified},
                           std::pair{"unchanged", &board.unchanged}}) {
    const auto found = event->find(std::string_view(key));
    if (found != event->end() &&
        found->second.kind == JsonScalar::Kind::kBool) {
      *slot = found->second.text == "true";
    }
  }
  return true;
}

void endBoard(BoardRun &board, int exitCode) {
  board.state = BoardRun::State::kEnded;
  board.exitCode = exitCode;
  if (!board.resultSeen) {
    board.message = "vandrel: the job process for " + board.device +
                    " ended with exit status " + std::to_string(exitCode) +
                    " and no final line; what the flash holds is not known";
  }
}

std::string boardLine(const BoardRun &board, size_t deviceWidth, size_t width) {
  const size_t filled =
      static_cast<size_t>(std::clamp(board.percent, 0, 100) * kBarWidth / 100);
  std::string line = pad(board.device, deviceWidth) + "  [" +
                     std::string(filled, '#') +
                     std::string(kBarWidth - filled, '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", board.percent);
  line += percent;
  // "kStateSendApplication" reads as "SendApplication".
  std::string step = board.step.empty() ? "-" : board.step;
  if (step.rfind("kState", 0) == 0) step.erase(0, 6);
  line += "  " + pad(step, 15) + "  " + stateText(board);
  if (line.size() > width) line.resize(width);
  return line;
}

std::vector<std::string> summaryLines(const std::vector<BoardRun> &boards) {
  size_t succeeded = 0;
  size_t failed = 0;
  size_t notStarted = 0;
  for (const BoardRun &board : boards) {
    if (board.succeeded()) {
      ++succeeded;
    } else if (board.state == BoardRun::State::kEnded) {
      ++failed;
    } else {
      ++notStarted;
    }
  }
  std::vector<std::string> lines;
  lines.push_back("vandrel: " + std::to_string(boards.size()) +
                  " boards: " + std::to_string(succeeded) + " flashed, " +
                  std::to_string(failed) + " failed, " +
                  std::to_string(notStarted) + " not started");
  for (const BoardRun &board : boards) {
    if (board.succeeded()) {
      lines.push_back("  " + board.device + ": " + stateText(board));
    } else if (board.state == BoardRun::State::kEnded) {
      lines.push_back("  " + board.device + ": exit " +
                      std::to_string(board.exitCode) + ": " + board.message);
    } else {
      lines.push_back("  " + board.device +
                      ": not started: its flash was not touched");
    }
  }
  return lines;
}

std::string summaryEvent(const std::vector<BoardRun> &boards, int exitCode,
                         double parentCpuSeconds) {
  long long succeeded = 0;
  long long failed = 0;
  long long notStarted = 0;
  std::string list;
  for (const BoardRun &board : boards) {
    JsonObject entry;
    entry.addString("device", board.device);
    if (board.state == BoardRun::State::kEnded) {
      (board.succeeded() ? succeeded : failed) += 1;
      entry.addString("outcome", board.succeeded() ? "succeeded" : "failed");
      entry.addNumber("exitCode", static_cast<long long>(board.exitCode));
      entry.addString("message", board.message);
    } else {
      ++notStarted;
      entry.addString("outcome", "not started");
      entry.addNull("exitCode");
      entry.addNull("message");
    }
    list += (list.empty() ? "" : ",") + entry.text();
  }
  JsonObject object;
  object.addString("event", "summary");
  object.addNumber("boards", static_cast<long long>(boards.size()));
  object.addNumber("succeeded", succeeded);
  object.addNumber("failed", failed);
  object.addNumber("notStarted", notStarted);
  object.addNumber("exitCode", static_cast<long long>(exitCode));
  object.addNumber("parentCpuSeconds", parentCpuSeconds);
  // The one member that is not a scalar: the boards in the order given.
  std::string text = object.text();
  text.insert(text.size() - 1, ",\"results\":[" + list + "]");
  return text;
}

int overallExitCode(const std::vector<BoardRun> &boards, int notStartedCode) {
  for (const BoardRun &board : boards) {
    if (board.state != BoardRun::State::kEnded) return notStartedCode;
    if (board.exitCode != 0) return board.exitCode;
  }
  return 0;
}

std::string withDevice(std::string_view line, const std::string &device) {
  const size_t brace = line.find('{');
  if (brace == std::string_view::npos) return std::string(line);
  std::string rest(line.substr(brace + 1));
  const bool empty = rest.find_first_not_of(" }") == std::string::npos;
  return "{\"device\":" + jsonString(device) + (empty ? "" : ",") + rest;
}

}  // namespace vandrel::cli
