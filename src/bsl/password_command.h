// SPDX-License-Identifier: MIT
// The loader's password command: the one sender of it, for the job's
// SendPassword (an erased MCU's 32 x 0xFF) and the read-back's unlock with
// given bytes.
#pragma once

#include <array>
#include <cstdint>

#include "bsl/bsl_protocol.h"

namespace vandrel::bsl {

// Sends the 32 bytes as the password and waits for the acknowledgement. A
// refusal counts as a refused password in the events. Logs nothing of its
// own beyond what the frame layer logs; returns a status.
int sendPasswordCommand(int fd,
                        const std::array<uint8_t, kPasswordLength> &password);

}  // namespace vandrel::bsl
