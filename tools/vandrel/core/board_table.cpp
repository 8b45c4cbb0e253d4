// SPDX-License-Identifier: MIT
#include "core/board_table.h"

#include <algorithm>

#include "core/flat_json.h"
#include "core/json.h"
#include "core/statuses.h"

namespace vandrel::cli {
namespace {

constexpr size_t kBarWidth = 16;

std::string stateText(const BoardRun &board) {
  switch (board.state) {
    case BoardRun::State::kWaiting:
      return "waiting";
    case BoardRun::State::kRunning:
      // The job has ended; its process reads the flash back now.
      return board.phase == "verifying by read-back" ? "verifying" : "running";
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

// One word for the phase, for a line of 40 columns.
std::string shortPhase(const BoardRun &board) {
  if (board.phase == "verifying by read-back") return "verifying";
  for (const StepRow &row : stepTable()) {
    if (board.step == row.name) return std::string(row.word);
  }
  return "starting";
}

// The state in a word or two, for a line of 40 columns.
std::string shortState(const BoardRun &board) {
  switch (board.state) {
    case BoardRun::State::kWaiting:
      return "waiting";
    case BoardRun::State::kRunning:
      return shortPhase(board);
    case BoardRun::State::kNotStarted:
      return "not started";
    case BoardRun::State::kEnded:
      break;
  }
  if (board.exitCode != 0) return "exit " + std::to_string(board.exitCode);
  if (board.unchanged.value_or(false)) return "unchanged";
  return board.verified.value_or(false) ? "verified" : "done";
}

std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::vector<std::string> boardLabels(const std::vector<std::string> &devices,
                                     size_t longest) {
  const auto baseName = [](const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  const auto folderName = [&baseName](const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0
               ? std::string()
               : baseName(path.substr(0, slash));
  };
  std::vector<std::string> labels;
  bool unique = true;
  bool allSame = true;
  for (const std::string &device : devices) {
    const std::string name = baseName(device);
    for (const std::string &seen : labels) {
      unique = unique && seen != name;
      allSame = allSame && seen == name;
    }
    labels.push_back(name);
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!unique) {
      const std::string folder = folderName(devices[i]);
      labels[i] = allSame ? folder : folder + "/" + labels[i];
    }
    if (labels[i].empty()) labels[i] = devices[i];
    if (labels[i].size() > longest && longest > 2) {
      labels[i] = ".." + labels[i].substr(labels[i].size() - (longest - 2));
    }
  }
  return labels;
}

bool applyEventLine(BoardRun &board, std::string_view line) {
  const std::optional<FlatJson> event = parseFlatJson(line);
  if (!event) return false;
  const std::string kind = jsonText(*event, "event");
  if (kind == "progress") {
    board.step = jsonText(*event, "step", board.step);
    board.phase = jsonText(*event, "phase", board.phase);
    board.percent = static_cast<int>(
        jsonInteger(*event, "overallPercent")
            .value_or(jsonInteger(*event, "percent").value_or(0)));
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
  // On a narrow terminal (40 columns) the device is its label, the bar is
  // shorter and the phase and state are a word.
  const bool narrow = width < 72;
  const size_t barWidth = narrow ? 6 : kBarWidth;
  const size_t filled =
      static_cast<size_t>(std::clamp(board.percent, 0, 100)) * barWidth / 100;
  const std::string &device =
      narrow && !board.label.empty() ? board.label : board.device;
  std::string line = pad(device, deviceWidth) + (narrow ? " [" : "  [") +
                     std::string(filled, '#') +
                     std::string(barWidth - filled, '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", board.percent);
  line += percent;
  if (narrow) {
    line += " " + shortState(board);
  } else {
    const bool running = board.state == BoardRun::State::kRunning;
    const std::string phase = running && !board.phase.empty() ? board.phase
                              : running                       ? "-"
                                                              : "";
    line += "  " + pad(phase, 24) + "  " + stateText(board);
  }
  if (line.size() > width) line.resize(width);
  return line;
}

std::vector<std::string> summaryLines(const std::vector<BoardRun> &boards) {
  size_t succeeded = 0;
  size_t unchanged = 0;
  size_t failed = 0;
  size_t notStarted = 0;
  for (const BoardRun &board : boards) {
    if (board.succeeded() && board.unchanged.value_or(false)) {
      ++unchanged;
    } else if (board.succeeded()) {
      ++succeeded;
    } else if (board.state == BoardRun::State::kEnded) {
      ++failed;
    } else {
      ++notStarted;
    }
  }
  std::vector<std::string> lines;
  // A board that already held the image was not flashed: counted apart.
  lines.push_back("vandrel: " + std::to_string(boards.size()) +
                  " boards: " + std::to_string(succeeded) + " flashed, " +
                  (unchanged != 0 ? std::to_string(unchanged) + " unchanged, "
                                  : std::string()) +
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
