// The "gpiochip" transport: reset and TEST are two lines of a Linux GPIO
// character device, driven through the kernel's GPIO uAPI v2. Both lines are
// requested once, at open, as outputs of one request with consumer "vandrel"
// and the released levels (reset released, TEST low) as initial values, so
// requesting them moves no pin; closing the request lets them go.
//
// A line's value is its active state: 1 holds reset or raises TEST. The
// properties reset-active-low and test-active-low mark a line whose active
// state is a low pin, as a GPIO wired straight to RST/NMI is; the kernel then
// inverts it, so the levels never go through this code twice.
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "host/user_client_transport.h"

namespace vandrel::host {

namespace {

constexpr const char *kConsumer = "vandrel";
// Chips are looked up by label among /dev/gpiochip0 .. gpiochipN. The kernel
// numbers chips from 0 and reuses freed numbers, so a board's chips sit far
// below this bound; probing numbers instead of listing /dev keeps the lookup
// to open() and ioctl() alone.
constexpr int kChipNumbersProbed = 256;

// Request indexes of the two lines; line numbers of the user client's
// method 0 are the same.
constexpr unsigned kResetIndex = 0;
constexpr unsigned kTestIndex = 1;

std::string fixedText(const char *field, size_t size) {
  return std::string(field, strnlen(field, size));
}

class GpiochipConnection final : public UserClientConnection {
 public:
  explicit GpiochipConnection(int requestFd) : request_(requestFd) {}

  int callMethod(uint32_t selector, const uint64_t *inputs,
                 uint32_t inputCount) override {
    if (selector != 0 || inputCount != 2 || inputs[1] > 1) return -EINVAL;
    if (inputs[0] != kResetIndex && inputs[0] != kTestIndex) return -EINVAL;
    gpio_v2_line_values values{};
    values.mask = uint64_t{1} << inputs[0];
    values.bits = inputs[1] << inputs[0];
    if (ioctl(request_.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == -1) {
      return -errno;
    }
    return 0;
  }

 private:
  UniqueFd request_;  // closing it releases both lines
};

struct Chip {
  UniqueFd fd;
  std::string path;
  gpiochip_info info{};
};

// Opens the chip at `path`; false with errno when it is not an open GPIO chip.
bool openChipAt(const std::string &path, Chip &chip) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() == -1) return false;
  gpiochip_info info{};
  if (ioctl(fd.get(), GPIO_GET_CHIPINFO_IOCTL, &info) == -1) return false;
  chip.fd = std::move(fd);
  chip.path = path;
  chip.info = info;
  return true;
}

// The chip property: a path (it starts with '/') or a chip's label or name.
int openChip(const std::string &property, Chip &chip, std::string &why) {
  if (property.empty()) {
    why =
        "the gpiochip transport needs a chip property: a path such as "
        "/dev/gpiochip0, or a chip label";
    return -ENOENT;
  }
  if (property.front() == '/') {
    if (openChipAt(property, chip)) return 0;
    const int error = errno;
    why = error == ENOENT   ? "the GPIO chip " + property + " does not exist"
          : error == ENOTTY ? property + " is not a GPIO chip"
                            : "cannot open the GPIO chip " + property + ": " +
                                  std::strerror(error);
    return -error;
  }
  for (int number = 0; number < kChipNumbersProbed; ++number) {
    Chip candidate;
    if (!openChipAt("/dev/gpiochip" + decimal(number), candidate)) {
      continue;
    }
    if (fixedText(candidate.info.label, sizeof candidate.info.label) ==
            property ||
        fixedText(candidate.info.name, sizeof candidate.info.name) ==
            property) {
      chip = std::move(candidate);
      return 0;
    }
  }
  why = "no GPIO chip is labelled \"" + property + "\"";
  return -ENODEV;
}

bool lineInfo(const Chip &chip, uint32_t offset, gpio_v2_line_info &info) {
  info = gpio_v2_line_info{};
  info.offset = offset;
  return ioctl(chip.fd.get(), GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0;
}

std::string describeLine(const Chip &chip, uint32_t offset) {
  std::string text = "GPIO line " + decimal(offset);
  gpio_v2_line_info info{};
  if (lineInfo(chip, offset, info)) {
    const std::string name = fixedText(info.name, sizeof info.name);
    if (!name.empty()) text += " (\"" + name + "\")";
  }
  return text + " of " + chip.path;
}

// When the line is held by another consumer, says so with the holder's name.
bool lineIsBusy(const Chip &chip, uint32_t offset, std::string &why) {
  gpio_v2_line_info info{};
  if (!lineInfo(chip, offset, info) ||
      (info.flags & GPIO_V2_LINE_FLAG_USED) == 0) {
    return false;
  }
  const std::string consumer = fixedText(info.consumer, sizeof info.consumer);
  why = describeLine(chip, offset) + " is busy: " +
        (consumer.empty() ? std::string("another consumer holds it")
                          : "held by \"" + consumer + "\"");
  return true;
}

// The line properties: an offset (decimal) or a line's name on the chip.
int resolveLine(const RegistryEntry *service, const Chip &chip,
                const char *property, uint32_t &offset, std::string &why) {
  std::string text;
  if (!registryEntryGetText(service, property, text) || text.empty()) {
    why = std::string("the gpiochip transport needs a ") + property +
          " property: a line offset or a line name";
    return -ENOENT;
  }
  const char *first = text.data();
  const char *last = text.data() + text.size();
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  if (error == std::errc() && end == last) {
    if (number >= chip.info.lines) {
      why = "the GPIO chip " + chip.path + " has " + decimal(chip.info.lines) +
            " lines, so " + property + " " + text + " is not one of them";
      return -ENOENT;
    }
    offset = number;
    return 0;
  }
  for (uint32_t candidate = 0; candidate < chip.info.lines; ++candidate) {
    gpio_v2_line_info info{};
    if (lineInfo(chip, candidate, info) &&
        fixedText(info.name, sizeof info.name) == text) {
      offset = candidate;
      return 0;
    }
  }
  why = "the GPIO chip " + chip.path + " has no line named \"" + text + "\" (" +
        property + ")";
  return -ENOENT;
}

}  // namespace

int openGpiochipUserClient(const UserClientTarget &target,
                           std::unique_ptr<UserClientConnection> &out,
                           std::string &why) {
  if (target.type != 0) return -EINVAL;
  bool resetActiveLow = false;
  bool testActiveLow = false;
  if (!readFlagProperty(target.service, "reset-active-low", resetActiveLow,
                        why) ||
      !readFlagProperty(target.service, "test-active-low", testActiveLow,
                        why)) {
    return -EINVAL;
  }
  std::string chipProperty;
  registryEntryGetText(target.service, "chip", chipProperty);
  Chip chip;
  if (const int result = openChip(chipProperty, chip, why); result != 0) {
    return result;
  }
  uint32_t offsets[2] = {};
  for (const auto &[index, property] :
       {std::pair{kResetIndex, "reset-line"}, {kTestIndex, "test-line"}}) {
    if (const int result =
            resolveLine(target.service, chip, property, offsets[index], why);
        result != 0) {
      return result;
    }
  }
  if (offsets[kResetIndex] == offsets[kTestIndex]) {
    why = "reset-line and test-line both name " +
          describeLine(chip, offsets[kResetIndex]) +
          "; they must be different lines";
    return -EINVAL;
  }

  gpio_v2_line_request request{};
  request.offsets[kResetIndex] = offsets[kResetIndex];
  request.offsets[kTestIndex] = offsets[kTestIndex];
  request.num_lines = 2;
  std::memcpy(request.consumer, kConsumer, std::strlen(kConsumer));
  gpio_v2_line_config &config = request.config;
  config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  // Released levels from the first moment: both lines inactive.
  gpio_v2_line_config_attribute &initial = config.attrs[config.num_attrs++];
  initial.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  initial.attr.values = 0;
  initial.mask = (uint64_t{1} << kResetIndex) | (uint64_t{1} << kTestIndex);
  for (const auto &[index, activeLow] :
       {std::pair{kResetIndex, resetActiveLow}, {kTestIndex, testActiveLow}}) {
    if (!activeLow) continue;
    gpio_v2_line_config_attribute &flags = config.attrs[config.num_attrs++];
    flags.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    flags.attr.flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    flags.mask = uint64_t{1} << index;
  }

  if (ioctl(chip.fd.get(), GPIO_V2_GET_LINE_IOCTL, &request) == -1) {
    const int error = errno;
    if (error != EBUSY || !(lineIsBusy(chip, offsets[kResetIndex], why) ||
                            lineIsBusy(chip, offsets[kTestIndex], why))) {
      why = "cannot request " + describeLine(chip, offsets[kResetIndex]) +
            " and line " + decimal(offsets[kTestIndex]) +
            " as outputs: " + std::strerror(error);
    }
    return -error;
  }
  // The request holds the lines by itself; the chip's descriptor closes here.
  out = std::make_unique<GpiochipConnection>(request.fd);
  return 0;
}

}  // namespace vandrel::host
