#include "formats/image_codec.h"

#include "core/ti_txt_writer.h"
#include "formats/intel_hex.h"
#include "formats/srecord.h"

namespace vandrel::cli {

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
