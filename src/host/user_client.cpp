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

// Property values are short texts (a transport name, a socket path); one that
// does not fit is refused rather than cut.
constexpr uint32_t kMaxPropertyBytes = 4096;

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

bool readTextProperty(const RegistryEntry *entry, const char *property,
                      std::string &text) {
  std::string buffer(kMaxPropertyBytes + 1, '\0');
  uint32_t size = static_cast<uint32_t>(buffer.size());
  if (registryEntryGetProperty(entry, property, buffer.data(), &size) != 0) {
    return false;
  }
  if (size > kMaxPropertyBytes) return false;
  buffer.resize(size);
  while (!buffer.empty() && (buffer.back() == '\0' || buffer.back() == '\n')) {
    buffer.pop_back();
  }
  text = std::move(buffer);
  return true;
}

int userClientOpen(const RegistryEntry *service, uint32_t type,
                   uint32_t *handle) {
  if (service == nullptr || handle == nullptr) return -EINVAL;
  std::string transport;
  if (!readTextProperty(service, "transport", transport)) return -ENOENT;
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
