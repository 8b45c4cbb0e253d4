#include "image_reader.h"

#include <Vandrel.h>

#include <vector>

namespace vandrel::cli {

MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error) {
  std::vector<uint8_t> bytes(kAddressSpace);
  std::vector<uint8_t> given(kAddressSpace);
  status = VandrelReadImage(path.c_str(), bytes.data(), given.data(), nullptr);
  MemoryImage image;
  if (status == kStatusFileError || status == kStatusNoImage) {
    error = status == kStatusNoImage ? path + " holds no byte to write"
                                     : "cannot open " + path;
    return image;
  }
  if (status != kStatusSuccess) {
    error = path + " is not a TI-TXT image the library can write";
    return image;
  }
  for (uint32_t address = 0; address < kAddressSpace; ++address) {
    if (given[address] != 0) image.set(address, bytes[address]);
  }
  return image;
}

}  // namespace vandrel::cli
