#include "host/user_client.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "host/user_client_transport.h"

namespace vandrel::host {

namespace {

struct TransportRow {
  const char *name;
  UserClientOpener open;
};

constexpr TransportRow kTransports[] = {
    {"socket", openSocketUserClient},
};

// Open connections by handle. Handles count up from 1 and skip any still in
// use, so 0 never names a connection.
std::map<uint32_t, std::unique_ptr<UserClientConnection>> &connections() {
  static std::map<uint32_t, std::unique_ptr<UserClientConnection>> table;
  return table;
}

uint32_t nextHandle() {
  static uint32_t last = 0;
  do {
    ++last;
  } while (last == 0 || connections().count(last) != 0);
  return last;
}

}  // namespace

int userClientOpen(const RegistryEntry *service, uint32_t type,
                   uint32_t *handle) {
  if (service == nullptr || handle == nullptr) return -EINVAL;
  std::string transport;
  if (!registryEntryGetText(service, "transport", transport)) return -ENOENT;
  for (const TransportRow &row : kTransports) {
    if (transport != row.name) continue;
    std::unique_ptr<UserClientConnection> connection;
    const int result = row.open(service, type, connection);
    if (result != 0) return result;
    if (!connection) return -EIO;
    const uint32_t opened = nextHandle();
    connections().emplace(opened, std::move(connection));
    *handle = opened;
    return 0;
  }
  return -EPROTONOSUPPORT;
}

int userClientCallMethod(uint32_t handle, uint32_t selector,
                         const uint64_t *inputs, uint32_t inputCount) {
  const auto found = connections().find(handle);
  if (found == connections().end()) return -EBADF;
  if (inputs == nullptr && inputCount != 0) return -EINVAL;
  return found->second->callMethod(selector, inputs, inputCount);
}

void userClientClose(uint32_t handle) { connections().erase(handle); }

}  // namespace vandrel::host
