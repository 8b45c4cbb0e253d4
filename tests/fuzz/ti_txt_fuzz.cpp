// Feeds arbitrary files to the TI-TXT reader the way the flash job reads an
// image: the job's look at the whole file before the port opens (what it
// accepts), then the transfer's own reading with the job's address window
// and the alignment to whole words. What the job would flash is compared
// with srec_cat's reading of the same bytes: a crash is not the only fault,
// an image byte at a wrong address, or one that is lost, is the worse one.
//
// Our reader keeps leniencies of its own (anything after a line's values is
// a comment, numbers are read as strtoul reads them), which srec_cat reads
// otherwise; so the two are compared on the grammar they share, inputs made
// only of hex digits, blanks, line ends and "@"/"q" at the start of a line,
// and there only where both accept the input. Every byte srec_cat reads
// must then be flashed at its address, and every other byte flashed must be
// the erased 0xFF that completes a word.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Vandrel.h"
#include "image/chunk_table.h"
#include "image/image_file.h"
#include "image/image_survey.h"
#include "image/ti_txt_parser.h"
#include "image/word_alignment.h"
#include "srec_cat_reading.h"

namespace {

using vandrel::fuzz::ByteMap;

[[noreturn]] void fail(const char *what, uint32_t address) {
  std::fprintf(stderr, "TI-TXT reader: %s at 0x%X\n", what, address);
  std::abort();
}

// True for text in the grammar both readers share (see above): an "@" line
// holds its address alone, a "q" line nothing else.
bool sharedGrammar(const uint8_t *data, size_t size) {
  enum { kLineStart, kData, kAddress, kBlanksOnly } where = kLineStart;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    const bool hex = std::isxdigit(static_cast<unsigned char>(c)) != 0;
    const bool blank = c == ' ' || c == '\t';
    if (c == '\n' || c == '\r') {
      where = kLineStart;
    } else if (where == kLineStart && c == '@') {
      if (i + 1 >= size || std::isxdigit(data[i + 1]) == 0) return false;
      where = kAddress;
    } else if (where == kLineStart && c == 'q') {
      where = kBlanksOnly;
    } else if (where == kAddress) {
      if (blank)
        where = kBlanksOnly;
      else if (!hex)
        return false;
    } else if (where == kBlanksOnly) {
      if (!blank) return false;
    } else {
      if (!hex && !blank) return false;
      where = kData;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vandrel::image;
  static const std::string path = vandrel::fuzz::scratchPath(".txt");
  vandrel::fuzz::writeScratch(path, data, size);

  // What the job accepts before it opens the port.
  const ImageSurvey survey = surveyImage(path.c_str());
  if (survey.status != kStatusSuccess && survey.status != kStatusUnexpected &&
      survey.status != kStatusBadLength) {
    fail("undocumented status", static_cast<uint32_t>(survey.status));
  }
  if (survey.status != kStatusSuccess || survey.end > 0x10000 ||
      survey.overlapping || survey.bytes == 0) {
    return 0;
  }

  // What the transfer then sends, as a run starts it: an empty table,
  // chunkIdx at -1, the whole 16-bit address space as window.
  const ChunkTable table = exportedChunkTable();
  chunkIdx = -1;
  ByteMap ours;
  int status = readImageFile(path.c_str(), AddressWindow{0, 0, 0xFFFF}, table);
  if (status == kStatusSuccess) status = alignSectionsToWords(table);
  if (status == kStatusSuccess) {
    for (const ImageChunk &chunk : chunks) {
      if (chunk.data == nullptr || chunk.length == 0) continue;
      if (chunk.address % 2 != 0)
        fail("a block at an odd address", chunk.address);
      if (chunk.length % 2 != 0) fail("a block of odd length", chunk.address);
      if (chunk.address + chunk.length > 0x10000) {
        fail("a block past 0xFFFF", chunk.address);
      }
      for (uint32_t i = 0; i < chunk.length; ++i) {
        // A word written twice would program 0xFF over a byte of another
        // section, which flash refuses.
        if (!ours.emplace(chunk.address + i, chunk.data[i]).second) {
          fail("a byte written twice", chunk.address + i);
        }
      }
    }
  }
  releaseChunkBuffers(table);
  clearChunkTable(table);
  if (status != kStatusSuccess) {
    fail("the job accepted an image that the transfer refuses",
         static_cast<uint32_t>(status));
  }
  if (!sharedGrammar(data, size)) return 0;

  ByteMap theirs;
  if (!vandrel::fuzz::srecCatReading(path, "-ti-txt", theirs)) return 0;
  for (const auto &[address, byte] : theirs) {
    const auto found = ours.find(address);
    if (found == ours.end())
      fail("a byte srec_cat reads is not flashed", address);
    if (found->second != byte) fail("a byte differs from srec_cat's", address);
  }
  for (const auto &[address, byte] : ours) {
    if (theirs.count(address) == 0 && byte != 0xFF) {
      fail("a byte flashed that srec_cat does not read", address);
    }
  }
  if (survey.bytes != theirs.size()) {
    fail("the job counts another number of bytes",
         static_cast<uint32_t>(survey.bytes));
  }
  return 0;
}
