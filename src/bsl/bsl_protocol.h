// Bytes and limits of the bootstrap loader's serial protocol, shared by the
// frame layer and the commands.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte halves of a 16-bit value, as the loader's frames carry them.
#define LOBYTE(value) static_cast<uint8_t>((value)&0xFF)
#define HIBYTE(value) static_cast<uint8_t>(((value) >> 8) & 0xFF)

namespace vandrel::bsl {

inline constexpr uint8_t kSyncByte = 0x80;
inline constexpr uint8_t kHeaderByte = 0x80;
inline constexpr uint8_t kAckByte = 0x90;

// The loader takes at most 250 data bytes in one frame.
inline constexpr size_t kMaxDataLength = 250;
// HDR CMD L1 L2 AL AH LL LH ahead of the data.
inline constexpr size_t kCommandHeaderLength = 8;
inline constexpr size_t kChecksumLength = 2;
// 8 header bytes and 253 for data and checksum: one byte of slack behind the
// largest frame.
inline constexpr size_t kFrameBufferSize = 261;
// 0x80, three bytes of the loader's frame head, 250 data bytes, checksum.
inline constexpr size_t kResponseBufferSize = 256;

}  // namespace vandrel::bsl
