// SPDX-License-Identifier: MIT
// Bytes and limits of the bootstrap loader's serial protocol, shared by the
// frame layer, the commands and the image transfer that feeds them.
//
// A logged check shows its condition as written, and some conditions must
// read with the value itself ("len <= 250", "sync[0] == 0x90"). Such a check
// spells the literal and stands beside a static_assert that ties it to the
// constant here, so that the two cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte halves of a 16-bit value, as the loader's frames carry them.
#define LOBYTE(value) static_cast<uint8_t>((value)&0xFF)
#define HIBYTE(value) static_cast<uint8_t>(((value) >> 8) & 0xFF)

namespace vandrel::bsl {

inline constexpr uint8_t kSyncByte = 0x80;
// Heads every frame, the host's commands and the loader's data frames alike.
inline constexpr uint8_t kHeaderByte = 0x80;
inline constexpr uint8_t kAckByte = 0x90;
// The loader's refusal: a bad frame, a failed or a locked command.
inline constexpr uint8_t kNakByte = 0xA0;

// The loader takes and sends at most 250 data bytes in one frame.
inline constexpr size_t kMaxDataLength = 250;
// HDR CMD L1 L2 AL AH LL LH ahead of the data.
inline constexpr size_t kCommandHeaderLength = 8;
// HDR 0x00 L1 L2 ahead of the data of the loader's answer.
inline constexpr size_t kDataHeaderLength = 4;
inline constexpr size_t kChecksumLength = 2;
// The largest command frame, and one byte of slack behind it.
inline constexpr size_t kFrameBufferSize =
    kCommandHeaderLength + kMaxDataLength + kChecksumLength + 1;
// The largest data frame the loader answers with.
inline constexpr size_t kResponseBufferSize =
    kDataHeaderLength + kMaxDataLength + kChecksumLength;

// After a change of baud rate the loader's clock needs about this long to
// settle: what the host sends sooner may be lost. Every speed change that a
// frame follows waits it out (ChangeBaudRate does, after its own switch).
inline constexpr int kSpeedSettleMilliseconds = 10;

// The loader's guide (SLAU319, 1.4) asks the host to wait at least 1.2 ms
// after the loader's last character before it sends its next one; the
// loader does not listen sooner.
inline constexpr int kTurnaroundMicroseconds = 1200;

// A synchronisation is tried this often, the input flushed before each
// try (TI's BSLDEMO and python-msp430-tools try three times): a byte lost
// or garbled on the line costs one try, not the job.
inline constexpr int kSyncAttempts = 3;
// A try before the last waits this long for the loader's 0x90, which at
// 9600 baud takes about a millisecond; the last waits the port's full read
// timeout.
inline constexpr int kSyncTryMilliseconds = 200;
// After a try whose answer was lost or garbled the loader may have taken
// the sync and wait for a frame's header; this byte, no header, makes it
// refuse that frame (0xA0) and wait for a sync again, and a loader that
// waits for a sync ignores it. Its refusal is given this long to arrive
// before the next try flushes it.
inline constexpr uint8_t kFrameAbortByte = 0x00;
inline constexpr int kFrameAbortMilliseconds = 20;

// The loader's key, the word below the interrupt vectors: kKeyDisablesLoader
// there stops the loader from ever starting again once the MCU is reset
// (only JTAG can erase it), kKeyKeepsFlash stops a wrong password from
// erasing the flash; any other value lets a wrong password erase it all.
inline constexpr uint32_t kKeyAddress = 0xFFDE;
inline constexpr uint16_t kKeyDisablesLoader = 0xAA55;
inline constexpr uint16_t kKeyKeepsFlash = 0x0000;

// The loader's commands (the CMD byte of a command frame), as TI's loader
// guide (SLAU319) numbers them.
inline constexpr uint8_t kRxPassword = 0x10;
inline constexpr uint8_t kRxDataBlock = 0x12;
inline constexpr uint8_t kTxDataBlock = 0x14;
inline constexpr uint8_t kEraseSegmentCommand = 0x16;
inline constexpr uint8_t kMassEraseCommand = 0x18;
inline constexpr uint8_t kLoadPc = 0x1A;
inline constexpr uint8_t kChangeBaudRateCommand = 0x20;

// The password is the 32 bytes of the interrupt vectors, 0xFFE0-0xFFFF,
// sent with 0xFFFF in both the address and the length field.
inline constexpr size_t kPasswordLength = 32;
inline constexpr uint32_t kVectorTable = 0xFFE0;
inline constexpr uint16_t kPasswordField = 0xFFFF;

// The chip id (two bytes, high first) and the loader version, in the 16
// bytes of identity from 0x0FF0 on.
inline constexpr uint32_t kChipIdAddress = 0x0FF0;
inline constexpr uint32_t kBslVersionAddress = 0x0FFA;
inline constexpr uint32_t kIdentityLength = 16;

// The speed the job and the read-back raise the line to.
inline constexpr int kFastBaudRate = 38400;

// The value a flash cell holds after an erase: what the password of an
// erased MCU consists of, and what fills a byte the image leaves out.
inline constexpr uint8_t kErasedByte = 0xFF;

}  // namespace vandrel::bsl
