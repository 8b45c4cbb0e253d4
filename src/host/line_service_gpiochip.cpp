// SPDX-License-Identifier: MIT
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
//
// Many pin controllers turn a released line back into an input, and the pin
// then follows its pull: each line is requested with the bias of its released
// level, which the kernel keeps after the release (and ignores where the
// controller has no pulls). reset-open-drain lets a reset button or a board
// at a lower supply pull RST/NMI without being fought.
#include <fcntl.h>
#include <limits.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <tuple>

#include "common/unique_fd.h"
#include "host/line_service_transport.h"

namespace vandrel::host {

namespace {

constexpr const char *kConsumer = "vandrel";
// Chips are looked up by label among /dev/gpiochip0 .. gpiochipN. The kernel
// numbers chips from 0 and reuses freed numbers, so a board's chips sit far
// below this bound; probing numbers instead of listing /dev keeps the lookup
// to open() and ioctl() alone.
constexpr int kChipNumbersProbed = 256;

// Request indexes of the two lines. TEST comes first: the kernel requests
// and frees a request's lines in index order (gpiolib-cdev.c, linereq_create
// and linereq_free loop over lines[0..num_lines)), so TEST is driven low
// before reset is claimed and is let go before reset is. A controller that
// makes a freed line an input then never shows reset released while TEST
// is still driven high.
constexpr unsigned kTestIndex = 0;
constexpr unsigned kResetIndex = 1;
// Line numbers of the user client's method 0.
constexpr uint64_t kResetLine = 0;
constexpr uint64_t kTestLine = 1;

std::string fixedText(const char *field, size_t size) {
  return std::string(field, strnlen(field, size));
}

class GpiochipConnection final : public UserClientConnection {
 public:
  explicit GpiochipConnection(int requestFd) : request_(requestFd) {}
  // Both lines released before the request lets them go, TEST first: a job
  // that failed with reset held and TEST high must not start the loader on
  // the way out. The bias then keeps these levels.
  ~GpiochipConnection() override {
    for (const unsigned index : {kTestIndex, kResetIndex}) {
      gpio_v2_line_values values{};
      values.mask = uint64_t{1} << index;
      ioctl(request_.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }
  }

  int callMethod(uint32_t selector, const uint64_t *inputs,
                 uint32_t inputCount) override {
    if (selector != 0 || inputCount != 2 || inputs[1] > 1) return -EINVAL;
    if (inputs[0] != kResetLine && inputs[0] != kTestLine) return -EINVAL;
    const unsigned index = inputs[0] == kResetLine ? kResetIndex : kTestIndex;
    gpio_v2_line_values values{};
    values.mask = uint64_t{1} << index;
    values.bits = inputs[1] << index;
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

// A chip path must name a GPIO character device before it is opened: the
// open of a mistyped /dev/ttyUSB0 would raise its DTR and RTS. Sysfs names the
// device's subsystem; where sysfs cannot tell, the chip-info request decides
// after the open. 0, or a negative errno with `why` said.
int checkChipNode(const std::string &path, std::string &why) {
  struct stat node {};
  if (stat(path.c_str(), &node) == -1) {
    const int error = errno;
    why = error == ENOENT ? "the GPIO chip " + path + " does not exist"
                          : "cannot open the GPIO chip " + path + ": " +
                                std::strerror(error);
    return -error;
  }
  if (!S_ISCHR(node.st_mode)) {
    why = path + " is not a GPIO chip: it is not a character device";
    return -ENOTTY;
  }
  const std::string subsystemLink = "/sys/dev/char/" +
                                    decimal(major(node.st_rdev)) + ":" +
                                    decimal(minor(node.st_rdev)) + "/subsystem";
  char link[PATH_MAX];
  const ssize_t length = readlink(subsystemLink.c_str(), link, sizeof link);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof link) return 0;
  const std::string target(link, static_cast<size_t>(length));
  const std::string subsystem = target.substr(target.rfind('/') + 1);
  if (subsystem != "gpio") {
    why = path + " is not a GPIO chip but a \"" + subsystem +
          "\" device, so it is not opened";
    return -ENOTTY;
  }
  return 0;
}

std::string openFailure(const std::string &path, int error) {
  std::string text =
      "cannot open the GPIO chip " + path + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM) {
    text += " (a user outside the group that owns it, often gpio, may not)";
  }
  return text;
}

// Opens the chip at `path`; a negative errno with `why` said when it is not
// an open GPIO chip.
int openChipAt(const std::string &path, Chip &chip, std::string &why) {
  if (const int result = checkChipNode(path, why); result != 0) return result;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() == -1) {
    const int error = errno;
    why = error == ENOENT ? "the GPIO chip " + path + " does not exist"
                          : openFailure(path, error);
    return -error;
  }
  gpiochip_info info{};
  if (ioctl(fd.get(), GPIO_GET_CHIPINFO_IOCTL, &info) == -1) {
    const int error = errno;
    why = error == ENOTTY || error == EINVAL ? path + " is not a GPIO chip"
                                             : openFailure(path, error);
    return -error;
  }
  chip.fd = std::move(fd);
  chip.path = path;
  chip.info = info;
  return 0;
}

// The chip property: a path (it starts with '/') or a chip's label or name,
// which must name one chip only.
int openChip(const std::string &property, Chip &chip, std::string &why) {
  if (property.empty()) {
    why =
        "the gpiochip transport needs a chip property: a path such as "
        "/dev/gpiochip0, or a chip label";
    return -ENOENT;
  }
  if (property.front() == '/') return openChipAt(property, chip, why);
  std::string unopened;  // why the first chip that exists did not open
  int unopenedError = 0;
  for (int number = 0; number < kChipNumbersProbed; ++number) {
    Chip candidate;
    std::string candidateWhy;
    const int result =
        openChipAt("/dev/gpiochip" + decimal(number), candidate, candidateWhy);
    if (result != 0) {
      if (result != -ENOENT && unopened.empty()) {
        unopened = candidateWhy;
        unopenedError = result;
      }
      continue;
    }
    if (fixedText(candidate.info.label, sizeof candidate.info.label) !=
            property &&
        fixedText(candidate.info.name, sizeof candidate.info.name) !=
            property) {
      continue;
    }
    if (chip.fd.get() != -1) {
      why = "the GPIO chip label \"" + property + "\" names both " + chip.path +
            " and " + candidate.path + "; give the chip's path instead";
      return -ENOTUNIQ;
    }
    chip = std::move(candidate);
  }
  if (chip.fd.get() != -1) return 0;
  if (!unopened.empty()) {
    why = "no GPIO chip that could be opened is labelled \"" + property +
          "\"; " + unopened;
    return unopenedError;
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

// A kernel older than 5.10 knows only the first GPIO uAPI and answers every
// v2 request with EINVAL, even one that cannot be malformed.
bool kernelLacksV2(const Chip &chip) {
  gpio_v2_line_info info{};
  return !lineInfo(chip, 0, info) && errno == EINVAL;
}

constexpr const char *kNoV2 =
    "this kernel lacks the GPIO character device's v2 interface (Linux 5.10 "
    "and later), which the gpiochip transport needs";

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
  if (kernelLacksV2(chip)) {
    why = std::string("cannot look up the line named \"") + text + "\" (" +
          property + ") on " + chip.path + ": " + kNoV2;
    return -EINVAL;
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
  bool resetOpenDrain = false;
  if (!readFlagProperty(target.service, "reset-active-low", resetActiveLow,
                        why) ||
      !readFlagProperty(target.service, "test-active-low", testActiveLow,
                        why) ||
      !readFlagProperty(target.service, "reset-open-drain", resetOpenDrain,
                        why)) {
    return -EINVAL;
  }
  // An open-drain line only drives its pin low; reset wired through an
  // inverter would then never be held.
  if (resetOpenDrain && !resetActiveLow) {
    why =
        "reset-open-drain needs reset-active-low 1: an open-drain line only "
        "pulls its pin low, so it must be wired straight to RST/NMI";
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
  // The chip's lines were looked at, none requested.
  if (target.checkOnly) return 0;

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
  // Each line's own flags, with the pull of its released level: a released
  // line that turns into an input keeps that level.
  for (const auto &[index, activeLow, openDrain] :
       {std::tuple{kResetIndex, resetActiveLow, resetOpenDrain},
        {kTestIndex, testActiveLow, false}}) {
    gpio_v2_line_config_attribute &flags = config.attrs[config.num_attrs++];
    flags.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    flags.attr.flags = GPIO_V2_LINE_FLAG_OUTPUT |
                       (activeLow ? GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                                        GPIO_V2_LINE_FLAG_BIAS_PULL_UP
                                  : GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) |
                       (openDrain ? GPIO_V2_LINE_FLAG_OPEN_DRAIN : 0);
    flags.mask = uint64_t{1} << index;
  }

  if (ioctl(chip.fd.get(), GPIO_V2_GET_LINE_IOCTL, &request) == -1) {
    const int error = errno;
    if (error == EINVAL && kernelLacksV2(chip)) {
      why = "cannot request " + describeLine(chip, offsets[kResetIndex]) +
            " and line " + decimal(offsets[kTestIndex]) + ": " + kNoV2;
    } else if (error != EBUSY ||
               !(lineIsBusy(chip, offsets[kResetIndex], why) ||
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
