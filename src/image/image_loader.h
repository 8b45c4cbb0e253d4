// SPDX-License-Identifier: MIT
// Reads an image file of any format the library takes (TI-TXT, Intel HEX,
// S-record, ELF) into the bytes it gives, with the refusals the flash job
// makes: the one reader behind the exported image calls, the read-back's
// and the verification's.
#pragma once

#include <string_view>

#include "image/image_bytes.h"

namespace vandrel::image {

// The format a file's first bytes show (kVandrelFormat...): the ELF magic,
// or the first character that is no blank or line end: ':' Intel HEX, 'S'
// and a digit S-record; TI-TXT for anything else, whose strict reader then
// says what is wrong.
int detectFormat(std::string_view content);

// Reads `path` whole, once, in `format` (kVandrelFormatDetect: the one its
// content shows, which `formatRead` is set to before any refusal) into
// `bytes`. Refused, before anything else happens, with the log line, the
// check (under `function`) and the image-refused event, are: what the
// format's reader refuses, bytes outside 0x0000-0xFFFF or given twice
// (kStatusUnexpected), and an image without a byte (kStatusNoImage). A
// reader's note (a start address it leaves) is logged and sent as an
// event. Returns a status; `bytes` is empty on a failure.
int loadImage(const char *path, int format, ImageBytes &bytes, int &formatRead,
              const char *function);

}  // namespace vandrel::image
