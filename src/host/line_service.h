// SPDX-License-Identifier: MIT
// The MCU control user client: a connection to the service of class
// VandrelIOCtrl, through which the two control lines are driven.
//
// The service's "transport" property names how its lines are reached; each
// transport lives in a file of its own (line_service_<transport>.cpp) and is
// listed once in line_service.cpp. Handles are non-zero while open; 0 is none.
#pragma once

#include <cstdint>
#include <string>

#include "common/registry.h"

namespace vandrel::host {

// Opens a connection of the given type (0) to service, for the serial port
// open on portFd. Returns 0 and stores the handle, or a non-zero result code
// (a missing transport, a refused or missing socket, a port without modem
// lines, ...) and, where a person can act on it, says why in `why` (one
// sentence, no line end).
int userClientOpen(const RegistryEntry *service, uint32_t type, int portFd,
                   uint32_t *handle, std::string &why);
// Checks, before the serial port is opened, what the connection's open will
// need from the service's properties: 0, or the result code the open would
// give and `why`. closeWithoutHangUp tells whether the port must be kept from
// dropping its modem lines at close (HUPCL off), because that would move the
// wiring's released lines.
int userClientCheck(const RegistryEntry *service, uint32_t type,
                    bool &closeWithoutHangUp, std::string &why);
// Calls method selector with the scalar inputs. Returns the service's result
// code, 0 for success; a broken connection is a non-zero code too.
int userClientCallMethod(uint32_t handle, uint32_t selector,
                         const uint64_t *inputs, uint32_t inputCount);
// Closes the connection; the handle is no longer valid.
void userClientClose(uint32_t handle);

}  // namespace vandrel::host
