// SPDX-License-Identifier: MIT
// Turns parsed sections into blocks of whole 16-bit words, as the loader
// writes them.
#pragma once

#include "image/chunk_table.h"

namespace vandrel::image {

// Extends every section that starts or ends inside a word to the whole word
// with the erased value 0xFF, so that flash the image does not give stays
// erased. Where two sections meet inside one word, that word is written once,
// by the section it ends, holding both sections' bytes: a second write of the
// word would program the 0xFF over the other section's byte, which flash
// cannot do. Returns kStatusSuccess, or kStatusUnexpected after the logged
// check when a buffer cannot be allocated (the table then still owns every
// buffer).
int alignSectionsToWords(const ChunkTable &table);

}  // namespace vandrel::image
