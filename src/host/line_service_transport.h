// SPDX-License-Identifier: MIT
// How line_service.cpp meets its transports. A transport is one file
// (line_service_<name>.cpp) that defines an opener, plus one row in the table
// of line_service.cpp keyed by the service's "transport" property.
//
// Result codes of the host layer itself are negative errno values, so they
// never collide with the small positive codes a line service answers with and
// still say what went wrong when the library logs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "common/registry.h"
#include "util/decimal.h"

namespace vandrel::host {

// One open connection to a service's control lines.
class UserClientConnection {
 public:
  virtual ~UserClientConnection() = default;
  // Returns the service's result code, 0 for success; a broken connection,
  // a malformed or missing answer is a non-zero code, never 0.
  virtual int callMethod(uint32_t selector, const uint64_t *inputs,
                         uint32_t inputCount) = 0;
};

// What a transport is opened with: the service's entry, the connection type
// and the descriptor of the serial port that the serial layer has just
// opened. The descriptor stays the serial layer's; a transport that drives the
// port's own lines uses it and never opens the device a second time.
//
// With checkOnly the opener checks the service's properties and whatever it
// can reach without the port (a GPIO chip and its lines), then returns
// without a connection: the port is not open yet, and a refusal then moves
// no line. A transport whose released lines a hang-up would move (both modem
// bits dropped) says so through closeWithoutHangUp.
struct UserClientTarget {
  const RegistryEntry *service = nullptr;
  uint32_t type = 0;
  int portFd = -1;
  bool checkOnly = false;
  bool *closeWithoutHangUp = nullptr;
};

// Opens a connection. Returns 0 and fills `out`, or a non-zero result code
// and, where a person can act on it, `why` in words (no line end).
using UserClientOpener = int (*)(const UserClientTarget &target,
                                 std::unique_ptr<UserClientConnection> &out,
                                 std::string &why);

// Reads an optional property whose value must be one of `choices`; stores the
// index of the value found, or leaves `chosen` as it is when the property is
// absent. False, with `why` naming the property, for any other value.
bool readChoiceProperty(const RegistryEntry *entry, const char *property,
                        std::initializer_list<const char *> choices,
                        size_t &chosen, std::string &why);

// A "0" or "1" property, `value` unchanged when absent.
bool readFlagProperty(const RegistryEntry *entry, const char *property,
                      bool &value, std::string &why);

// Transports.
int openSocketUserClient(const UserClientTarget &target,
                         std::unique_ptr<UserClientConnection> &out,
                         std::string &why);
int openModemUserClient(const UserClientTarget &target,
                        std::unique_ptr<UserClientConnection> &out,
                        std::string &why);
int openGpiochipUserClient(const UserClientTarget &target,
                           std::unique_ptr<UserClientConnection> &out,
                           std::string &why);

}  // namespace vandrel::host
