// SPDX-License-Identifier: MIT
// Reads vandrel's command line with the tables of core/options.h.
//
// `vandrel [COMMAND] [options] [operand]`: the command word may stand
// anywhere among the options (the first word that is no option and no
// option's value), and every option of the command may come before it or
// after it. Long options are spelt out (`--image FILE`, `--image=FILE`);
// short ones bundle and take their value attached (`-qj2`, `-oFILE`); `--`
// ends the options. A value given as the next word never starts with a
// dash: `--image --device X` is a usage error, not an image named
// "--device" (`--image=--device` names such a file).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/options.h"

namespace vandrel::cli {

struct ParseResult {
  std::optional<Options> options;  // unset on a usage error
  std::string error;               // what was wrong, one short line
  // The command the words named, also on a usage error: its --help is the
  // one the error points to.
  CommandId command = CommandId::kFlash;
};

// The arguments after the program name. `environmentDevice` is
// $VANDREL_DEVICE: the device of a command that opens a port when the
// command line names none.
ParseResult parseOptions(
    const std::vector<std::string> &args,
    const std::optional<std::string> &environmentDevice = std::nullopt);

// The nearest of `candidates` to `word` by edits (a swap of two neighbours
// counts as one), or empty when none is near enough to be a misspelling.
std::string nearest(const std::string &word,
                    const std::vector<std::string> &candidates);

}  // namespace vandrel::cli
