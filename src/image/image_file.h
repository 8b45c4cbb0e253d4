// SPDX-License-Identifier: MIT
// Reads one TI-TXT image file whole: into memory first, then into a chunk
// table. The one reader of the transfer, of the job's survey before it opens
// the port, and of the client's read-back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "image/chunk_table.h"
#include "image/image_refusal.h"
#include "image/ti_txt_parser.h"

namespace vandrel::image {

// Far more than the text of any image of a 64 KiB MCU, and little enough to
// hold in memory.
inline constexpr size_t kMaxImageFileBytes = size_t{16} << 20;

// Reads the file whole into `text`. Returns kStatusSuccess, or the status of
// the refusal it fills (a file that does not open, cannot be read or is
// larger than kMaxImageFileBytes). Logs nothing.
int loadImageText(const char *filename, std::string &text,
                  ImageRefusal &refusal);

// Checks every line's length, then parses the text through `window` into
// the table. Logs nothing of a refusal, which it leaves in `refusal`.
int readImageText(std::string_view text, const AddressWindow &window,
                  const ChunkTable &table, ImageRefusal &refusal);

// Reads the file as the transfer does: loads it (the check "fh != NULL" and
// kStatusFileError when it does not open or is a FIFO, device or
// socket, the table untouched), clears the
// table and reads the text through `window`, logging a refusal. Returns
// kStatusSuccess or the transfer's status; the caller releases the table's
// buffers in every case.
int readImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table);

// Why the reader refuses the file (every address taken), or no fault:
// the same judgement as readImageFile's, into a table of its own, with
// nothing logged.
ImageRefusal findImageRefusal(const char *filename);

}  // namespace vandrel::image
