// SPDX-License-Identifier: MIT
#include "host/line_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/line_service_transport.h"

namespace vandrel::host {

namespace {

struct TransportRow {
  const char *name;
  UserClientOpener open;
};

constexpr TransportRow kTransports[] = {
    {"socket", openSocketUserClient},
    {"modem", openModemUserClient},
    {"gpiochip", openGpiochipUserClient},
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
  } while (last == 0 || connections().contains(last));
  return last;
}

// A property's text as a log line may show it: control bytes as '?', cut
// after a length no sensible value reaches.
std::string printable(const std::string &text) {
  constexpr size_t kShown = 64;
  std::string shown;
  for (const char c : text.substr(0, kShown)) {
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

}  // namespace

bool readChoiceProperty(const RegistryEntry *entry, const char *property,
                        std::initializer_list<const char *> choices,
                        size_t &chosen, std::string &why) {
  std::string text;
  if (!registryEntryGetText(entry, property, text)) return true;
  size_t index = 0;
  for (const char *choice : choices) {
    if (text == choice) {
      chosen = index;
      return true;
    }
    ++index;
  }
  std::string allowed;
  for (const char *choice : choices) {
    allowed += allowed.empty() ? "" : " or ";
    allowed += std::string("\"") + choice + "\"";
  }
  why = "the control-line property " + std::string(property) + " is \"" +
        printable(text) + "\"; it must be " + allowed;
  return false;
}

bool readFlagProperty(const RegistryEntry *entry, const char *property,
                      bool &value, std::string &why) {
  size_t chosen = value ? 1 : 0;
  if (!readChoiceProperty(entry, property, {"0", "1"}, chosen, why)) {
    return false;
  }
  value = chosen == 1;
  return true;
}

namespace {

// The row of the service's transport, or null with `why` and `result`.
const TransportRow *transportOf(const RegistryEntry *service, int &result,
                                std::string &why) {
  std::string transport;
  if (!registryEntryGetText(service, "transport", transport)) {
    why = "the VandrelIOCtrl service has no transport property";
    result = -ENOENT;
    return nullptr;
  }
  for (const TransportRow &row : kTransports) {
    if (transport == row.name) return &row;
  }
  std::string known;
  for (const TransportRow &row : kTransports) {
    known += known.empty() ? "" : ", ";
    known += row.name;
  }
  why = "the VandrelIOCtrl service names the transport \"" +
        printable(transport) + "\", which is none of " + known;
  result = -EPROTONOSUPPORT;
  return nullptr;
}

}  // namespace

int userClientCheck(const RegistryEntry *service, uint32_t type,
                    bool &closeWithoutHangUp, std::string &why) {
  closeWithoutHangUp = false;
  if (service == nullptr) return -EINVAL;
  int result = 0;
  const TransportRow *row = transportOf(service, result, why);
  if (row == nullptr) return result;
  UserClientTarget target{service, type, -1, true, &closeWithoutHangUp};
  std::unique_ptr<UserClientConnection> none;
  return row->open(target, none, why);
}

int userClientOpen(const RegistryEntry *service, uint32_t type, int portFd,
                   uint32_t *handle, std::string &why) {
  if (service == nullptr || handle == nullptr) return -EINVAL;
  int result = 0;
  const TransportRow *row = transportOf(service, result, why);
  if (row == nullptr) return result;
  std::unique_ptr<UserClientConnection> connection;
  result = row->open({service, type, portFd}, connection, why);
  if (result != 0) return result;
  if (!connection) return -EIO;
  const uint32_t opened = nextHandle();
  connections().emplace(opened, std::move(connection));
  *handle = opened;
  return 0;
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
