// SPDX-License-Identifier: MIT
// The image file formats vandrel reads and writes, their names on the
// command line, and how a file's content or an output name picks one.
#pragma once

#include <Vandrel.h>

#include <span>
#include <string>
#include <string_view>

namespace vandrel::cli {

// The library's codes (VandrelFormat), which the client hands on as they are.
enum class ImageFormat {
  kTiTxt = kVandrelFormatTiTxt,
  kIntelHex = kVandrelFormatIntelHex,
  kSrecord = kVandrelFormatSrecord,
  kElf = kVandrelFormatElf,
  kRaw = kVandrelFormatRaw
};

struct FormatRow {
  ImageFormat format;
  std::string_view name;         // for --format: "ihex"
  std::string_view description;  // for messages: "Intel HEX"
  bool readable;                 // --image and --password take it
  // Output names that pick it, lower case, e.g. ".hex".
  std::span<const std::string_view> endings;
};

const FormatRow &formatRow(ImageFormat format);
// The row named `name` exactly; null for an unknown name.
const FormatRow *findFormat(std::string_view name);
// "ti-txt, ihex, srec, elf" (readable ones only) or every name.
std::string formatNames(bool readableOnly);

// True when content that no format claims is raw bytes rather than a text
// image with a typo: a NUL byte, or more than one byte in eight that is
// neither printable ASCII nor a blank, in its first 512 bytes.
bool looksLikeRawBytes(std::string_view content);

// The format an output name asks for by its ending (any case); TI-TXT for
// any other name.
ImageFormat formatForOutputName(const std::string &path);

// The S-record address width an output name asks for: ".s28" 3, ".s37" 4,
// else 2.
int srecordAddressBytesFor(const std::string &path);
// True for a file name that ends in ".bin" (any case): raw bytes.
bool wantsRawBytes(const std::string &path);

// Whether a file name ends with `ending` (given in lower case), whatever
// the case of the name.
bool nameEndsWith(std::string_view name, std::string_view ending);

}  // namespace vandrel::cli
