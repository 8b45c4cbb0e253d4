// SPDX-License-Identifier: MIT
// The loader's key, the word at 0xFFDE below the vector table, as vandrel
// reads it: what an image would set and what a read-back found there.
// 0xAA55 disables the loader once the MCU is reset (only JTAG erases it);
// 0x0000 keeps a wrong password from erasing; anything else lets a 2xx
// loader erase the whole flash on a wrong password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/memory_image.h"

namespace vandrel::cli {

inline constexpr uint32_t kLoaderKeyAddress = 0xFFDE;
inline constexpr uint16_t kKeyDisablesLoader = 0xAA55;
inline constexpr uint16_t kKeyKeepsFlash = 0x0000;

// What read and info say before they send a password, and after the loader
// refused what followed it.
inline constexpr std::string_view kWrongPasswordWarning =
    "a 2xx loader erases the whole flash on a wrong password unless the key "
    "at 0xFFDE is 0000";

// The key's word when the image gives both of its bytes.
std::optional<uint16_t> loaderKey(const MemoryImage &image);

// True when flashing `image` would disable the loader for good.
bool disablesLoader(const MemoryImage &image);

// The line that refuses such an image, naming its file.
std::string disablingImageLine(const std::string &programName,
                               const std::string &imagePath);

// "AA55 (...)": the key's value and what it means, for vandrel info.
std::string describeKey(uint16_t key);

}  // namespace vandrel::cli
