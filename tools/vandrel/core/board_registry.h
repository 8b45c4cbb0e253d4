// SPDX-License-Identifier: MIT
// How vandrel describes a board to the library without a hand-made registry:
// the line options become the registry tree that the library reads (the
// MCU's node, the board name, the VandrelIOCtrl service with the line
// properties). A bench flash writes it into a private temporary directory
// and removes it afterwards; `vandrel setup` writes it to a lasting place.
//
// Everything is checked before anything is written: a registry that the
// library would refuse, or that drives the wrong pins, is worse than none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/registry_writer.h"

namespace vandrel::cli {

enum class LineKind { kModem, kGpio, kSocket };

// The line options as given; unset means "not given on the command line".
struct LineOptions {
  std::optional<LineKind> kind;  // --lines
  // modem
  bool invertReset = false;  // --invert-reset
  bool invertTest = false;   // --invert-test
  bool swapLines = false;    // --swap-lines
  // gpio
  std::optional<std::string> chip;       // --chip
  std::optional<std::string> resetLine;  // --reset-line
  std::optional<std::string> testLine;   // --test-line
  bool resetActiveLow = false;           // --reset-active-low
  bool testActiveLow = false;            // --test-active-low
  // socket
  std::optional<std::string> socketPath;  // --socket
};

struct BoardOptions {
  LineOptions lines;
  std::optional<std::string> board;       // --board
  std::optional<uint32_t> boardRevision;  // --board-rev
  std::optional<std::string> part;        // --part, a name of the part table
};

// The board name and revision written when none is given. No platform has
// this name, so without --image the library finds no image for it and says
// so, instead of flashing some product's firmware onto a bench board.
inline constexpr const char *kDefaultBoardName = "bench";
inline constexpr uint32_t kDefaultBoardRevision = 0;

// Parses a --lines value: "modem", "gpio" or "socket".
std::optional<LineKind> parseLineKind(const std::string &text);
// Parses a --board-rev value: a decimal number that fits 32 bits.
std::optional<uint32_t> parseBoardRevision(const std::string &text);

// True when any option that describes lines or a board was given, so that
// the client must describe the board itself.
bool describesBoard(const BoardOptions &options);

// What is wrong with the options, as one sentence naming the option; empty
// when they describe a board completely.
std::string validateBoard(const BoardOptions &options);

using common::PrivateRegistry;
using common::registryExists;
using common::RegistryFile;
using common::writeRegistry;

// The files of the registry, in the order they are written. Only for
// options that validateBoard accepts.
std::vector<RegistryFile> registryFiles(const BoardOptions &options);

}  // namespace vandrel::cli
