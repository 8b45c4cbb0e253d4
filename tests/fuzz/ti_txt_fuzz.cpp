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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char **environ;

namespace {

using vandrel::image::ImageFault;
using vandrel::image::ImageRefusal;
using vandrel::image::ImageSurvey;
using ByteMap = std::map<uint32_t, uint8_t>;

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

[[noreturn]] void fail(const char *what, uint32_t value) {
  std::fprintf(stderr, "TI-TXT reader: %s (0x%X)\n", what, value);
  std::abort();
}

std::string scratchPath() {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vandrel-fuzz-" +
         std::to_string(getpid()) + ".txt";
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

// Runs srec_cat on the file and reads its canonical TI-TXT output. False
// when srec_cat refuses the input.
bool srecReading(const std::string &path, ByteMap &bytes) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string input = path;
  char tiTxt[] = "-ti-txt", dashO[] = "-o", dash[] = "-", name[] = "srec_cat";
  char *argv[] = {name, input.data(), tiTxt, dashO, dash, tiTxt, nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, "srec_cat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "srec_cat cannot be run\n");
    std::abort();
  }
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

  // srec_cat writes "@ADDR" lines, lines of two-digit values and "q".
  uint32_t address = 0;
  const char *p = text.c_str();
  while (*p != '\0') {
    if (*p == '@') {
      address = static_cast<uint32_t>(std::strtoul(p + 1, nullptr, 16));
      while (*p != '\0' && *p != '\n') ++p;
    } else if (std::isxdigit(static_cast<unsigned char>(*p)) != 0 &&
               std::isxdigit(static_cast<unsigned char>(p[1])) != 0) {
      bytes[address++] = static_cast<uint8_t>(
          std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
      p += 2;
    } else {
      ++p;
    }
  }
  return true;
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

// Writes `input` to the scratch file.
void writeScratch(const std::string &path, std::string_view input) {
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file ||
      std::fwrite(input.data(), 1, input.size(), file.get()) != input.size()) {
    std::abort();
  }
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
  const bool srecAccepts = srecReading(path, theirs);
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
  static const std::string path = scratchPath();
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  writeScratch(path, input);
  compare(path, input);
  return 0;
}
