// SPDX-License-Identifier: MIT
// A file that vandrel writes for the user (`read -o`): checked before any
// work is done for it, and written so that nobody ever sees half of it.
//
// The bytes go to a temporary file beside the target, are flushed to the
// disk and only then renamed onto the target's name: a full disk, a file
// size limit or a stop signal leaves an existing file as it was and no
// temporary file behind.
#pragma once

#include <string>

namespace vandrel::cli {

struct OutputTarget {
  std::string path;     // where the bytes go: the name given, links resolved
  bool exists = false;  // a regular file is there now
  std::string error;    // why it cannot be written; empty when it can
};

// Checks that `path` can be written: its folder exists and takes new files,
// it is not a folder, a device or a FIFO, and it does not exist yet unless
// `replace` is set. A link to an existing file is followed, so that the
// file is replaced and the link kept.
OutputTarget checkOutput(const std::string &path, bool replace);

// Writes `bytes` to the target checked by checkOutput: to a temporary name in
// the same folder, fsync'ed, renamed into place (without replacing a file
// that appeared meanwhile unless `replace` is set). A replaced file's mode is
// kept; a new one gets 0666 less the umask. Returns an empty text, or what
// went wrong.
std::string writeOutput(const OutputTarget &target, const std::string &bytes,
                        bool replace);

}  // namespace vandrel::cli
