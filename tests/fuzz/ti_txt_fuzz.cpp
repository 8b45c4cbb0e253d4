// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the TI-TXT reader the way the flash job reads an
// image, and compares every verdict with srec_cat's reading of the same
// bytes, both ways:
// - an image the job accepts (its survey before the port opens) must be one
//   that srec_cat accepts, and the job must flash every byte srec_cat reads
//   at its address, and nothing else but the erased 0xFF that completes a
//   word;
// - an image the job refuses must be one that srec_cat refuses too, unless
//   the refusal is one of the deliberate differences below.
// A crash is not the only fault: an image byte at a wrong address, or one
// that is lost, is the worse one.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Vandrel.h"
#include "image/chunk_table.h"
#include "image/image_file.h"
#include "image/image_refusal.h"
#include "image/image_survey.h"
#include "image/line_reader.h"
#include "image/ti_txt_parser.h"
#include "image/word_alignment.h"
#include "srec_cat_reading.h"

namespace {

using vandrel::fuzz::ByteMap;
using vandrel::image::ImageFault;
using vandrel::image::ImageRefusal;
using vandrel::image::ImageSurvey;

[[noreturn]] void fail(const char *what, uint32_t value) {
  std::fprintf(stderr, "TI-TXT reader: %s (0x%X)\n", what, value);
  std::abort();
}

bool contains(std::string_view text, std::string_view any) {
  return text.find_first_of(any) != std::string_view::npos;
}

// Line `number` of the input, as the reader numbers its lines.
std::string_view lineAt(std::string_view input, int number) {
  vandrel::image::LineReader reader(input);
  while (reader.next() != vandrel::image::LineReader::Result::kEnd) {
    if (reader.number() == number) return reader.line();
  }
  return {};
}

// The refusals that srec_cat does not make, each with its reason. The
// grammar of the left column is ours alone; srec_cat reads a file as a
// stream of tokens, blanks and line ends alike, so it takes more.
struct Difference {
  ImageFault fault;
  // Whether srec_cat's acceptance of `input` is explained by this row, from
  // what the refusal found.
  bool (*explains)(const ImageRefusal &refusal, std::string_view input);
  const char *reason;
};

bool always(const ImageRefusal &, std::string_view) { return true; }

constexpr Difference kDifferences[] = {
    {ImageFault::kNoEnd, always,
     "srec_cat takes the end of the file for the end of the image; a copy "
     "cut short must not be flashed"},
    {ImageFault::kBadAddress, always,
     "srec_cat reads an address of any length, across blanks and line ends "
     "(\"@ F000\", \"@\" and the next line's value), with data behind it on "
     "the line; the loader addresses 16 bits, and a word after the address "
     "is a typo that would lose its bytes"},
    {ImageFault::kUnknownLine,
     [](const ImageRefusal &refusal, std::string_view input) {
       // srec_cat ends the image at any word that starts with q or Q, and
       // takes form feed and vertical tab for blanks.
       const std::string_view line = lineAt(input, refusal.line);
       return !line.empty() && contains(line.substr(0, 1), "qQ\v\f");
     },
     "a line that is no address, data or q is a typo here"},
    {ImageFault::kBadValue,
     [](const ImageRefusal &refusal, std::string_view input) {
       // Inside a word srec_cat ends the image at q, opens a section at @,
       // and separates values at form feed and vertical tab.
       return contains(lineAt(input, refusal.line), "qQ@\v\f");
     },
     "one word on a data line is one byte value; a q, @ or control byte in "
     "it is a typo"},
    {ImageFault::kValueOverFF, always,
     "srec_cat takes zero-padded values such as 0FF, and a number of more "
     "than 16 digits by its low 64 bits; a byte is written with one or two "
     "digits, and a third is more likely a typo"},
    {ImageFault::kNulByte,
     [](const ImageRefusal &, std::string_view input) {
       // Only behind the place where srec_cat's image has ended.
       const size_t nul = input.find('\0');
       return input.substr(0, nul).find_first_of("qQ") !=
              std::string_view::npos;
     },
     "a NUL byte is no text; srec_cat never reads it when the image ends "
     "before it"},
    {ImageFault::kTooManyValues, always,
     "the reader's limit of 49 values a line, which srec_cat lacks"},
    {ImageFault::kLineTooLong, always,
     "the reader's limit of 254 characters a line, also after the q line"},
    {ImageFault::kTooManySections, always, "the reader's limit of 10 sections"},
};

// What the job refuses beyond the reader, which srec_cat takes: bytes past
// 0xFFFF (the loader addresses 16 bits) and addresses given twice (flash
// programs a word once).
bool jobLimitExplains(const ImageSurvey &survey) {
  return survey.end > 0x10000 || survey.overlapping;
}

// What the transfer sends of the surveyed text, as the job's state 7 reads
// it: an empty table, chunkIdx at -1, the 16-bit address space as window,
// sections aligned to whole words.
ByteMap flashedBytes(const ImageSurvey &survey) {
  using namespace vandrel::image;
  const ChunkTable table = exportedChunkTable();
  chunkIdx = -1;
  clearChunkTable(table);
  ImageRefusal refusal;
  int status =
      readImageText(survey.text, AddressWindow{0, 0, 0xFFFF}, table, refusal);
  if (status == kStatusSuccess) status = alignSectionsToWords(table);
  ByteMap ours;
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
  return ours;
}

void writeScratch(const std::string &path, std::string_view input) {
  vandrel::fuzz::writeScratch(
      path, reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

bool listedDifference(const ImageSurvey &survey, std::string_view input) {
  for (const Difference &difference : kDifferences) {
    if (difference.fault == survey.refusal.fault &&
        difference.explains(survey.refusal, input)) {
      return true;
    }
  }
  return false;
}

// Compares the job's verdict on `input` (already in the scratch file) with
// srec_cat's.
void compare(const std::string &path, std::string_view input) {
  // What the job accepts before it opens the port.
  const ImageSurvey survey = vandrel::image::surveyImage(path.c_str());
  if (survey.status != kStatusSuccess && survey.status != kStatusUnexpected &&
      survey.status != kStatusBadLength) {
    fail("undocumented status", static_cast<uint32_t>(survey.status));
  }
  if ((survey.status == kStatusSuccess) == survey.refusal.refused() ||
      (survey.refusal.refused() && survey.refusal.status() != survey.status)) {
    fail("a status without its refusal", static_cast<uint32_t>(survey.status));
  }
  const bool accepted = survey.status == kStatusSuccess &&
                        !jobLimitExplains(survey) && survey.bytes != 0;

  // A listed difference needs no word from srec_cat, which is slow to run.
  if (!accepted && survey.status != kStatusSuccess &&
      listedDifference(survey, input)) {
    return;
  }
  ByteMap theirs;
  const bool srecAccepts =
      vandrel::fuzz::srecCatReading(path, "-ti-txt", theirs);
  if (!accepted) {
    if (!srecAccepts) return;
    if (survey.status == kStatusSuccess) {
      // An image without a byte is refused by srec_cat too.
      if (!jobLimitExplains(survey)) fail("an empty image srec_cat takes", 0);
      return;
    }
    // srec_cat ends the file at Ctrl-Z (0x1A), the old DOS end-of-file
    // mark, which no TI-TXT writer puts in; without what follows it the
    // two readers must agree.
    const size_t end = input.find('\x1A');
    if (end != std::string_view::npos) {
      writeScratch(path, input.substr(0, end));
      compare(path, input.substr(0, end));
      return;
    }
    fail("a refusal that srec_cat does not make, and no listed difference",
         static_cast<uint32_t>(survey.refusal.fault));
  }

  if (!srecAccepts) fail("an image the job accepts and srec_cat refuses", 0);
  const ByteMap ours = flashedBytes(survey);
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = vandrel::fuzz::scratchPath(".txt");
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  writeScratch(path, input);
  compare(path, input);
  return 0;
}
