// Reads one TI-TXT image file whole into a chunk table: the one reader of
// the transfer and of the job's look at the image before it opens the port.
#pragma once

#include "image/chunk_table.h"
#include "image/ti_txt_parser.h"

namespace vandrel::image {

// Opens `filename` (the check "fh != NULL" and kStatusFileError when it does
// not open or is a FIFO, device or socket, the table untouched), clears the
// table, checks every line's length and parses the file through `window`.
// Returns kStatusSuccess or the transfer's status; the caller releases the
// table's buffers in every case.
int readImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table);

}  // namespace vandrel::image
