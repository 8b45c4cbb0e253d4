// SPDX-License-Identifier: MIT
#include "formats/image_codec.h"

#include "core/ti_txt_writer.h"
#include "formats/elf.h"
#include "formats/intel_hex.h"
#include "formats/srecord.h"

namespace vandrel::cli {

DecodedImage decodeImage(ImageFormat format, std::string_view content) {
  switch (format) {
    case ImageFormat::kIntelHex:
      return decodeIntelHex(content);
    case ImageFormat::kSrecord:
      return decodeSrecord(content);
    case ImageFormat::kElf:
      return decodeElf(content);
    case ImageFormat::kTiTxt:
    case ImageFormat::kRaw:
      break;
  }
  DecodedImage out;
  refuse(out, DecodeFault::kMalformed,
         std::string(formatRow(format).description) +
             " is not read by this reader");
  return out;
}

std::string encodeImage(ImageFormat format, const MemoryImage &memory,
                        const std::string &outputName) {
  switch (format) {
    case ImageFormat::kIntelHex:
      return encodeIntelHex(memory);
    case ImageFormat::kSrecord:
      return encodeSrecord(memory, srecordAddressBytesFor(outputName));
    case ImageFormat::kRaw: {
      const std::vector<uint8_t> bytes = rawBytes(memory);
      return std::string(bytes.begin(), bytes.end());
    }
    case ImageFormat::kElf:
    case ImageFormat::kTiTxt:
      break;
  }
  return formatTiTxt(memory);
}

}  // namespace vandrel::cli
