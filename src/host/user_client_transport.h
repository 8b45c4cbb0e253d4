// How user_client.cpp meets its transports. A transport is one file
// (user_client_<name>.cpp) that defines an opener, plus one row in the table
// of user_client.cpp keyed by the service's "transport" property.
//
// Result codes of the host layer itself are negative errno values, so they
// never collide with the small positive codes a line service answers with and
// still say what went wrong when the library logs them.
#pragma once

#include <cstdint>
#include <memory>

#include "host/registry.h"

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

// Opens a connection of `type` to `service`. Returns 0 and fills
// `connection`, or a non-zero result code.
using UserClientOpener = int (*)(const RegistryEntry *service, uint32_t type,
                                 std::unique_ptr<UserClientConnection> &out);

// Transports.
int openSocketUserClient(const RegistryEntry *service, uint32_t type,
                         std::unique_ptr<UserClientConnection> &out);

}  // namespace vandrel::host
