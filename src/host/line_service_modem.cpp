// SPDX-License-Identifier: MIT
// The "modem" transport: reset and TEST are the serial port's own DTR and
// RTS, set with TIOCMBIS/TIOCMBIC on the descriptor that the serial layer
// opened. The device is never opened a second time: TIOCEXCL would refuse
// that to anyone but root, and a second descriptor would outlive the port.
//
// Levels: a USB-serial adapter drives its DTR# and RTS# pins low while the
// modem bit is set. RST/NMI is active low and TEST active high, so on a board
// wired straight (DTR# to RST/NMI, RTS# to TEST) "reset held" sets DTR and
// "TEST high" clears RTS. That is the default; invert-reset and invert-test
// describe an inverter on a line, reset-line and test-line swapped lines.
//
// After the job: the connection's close leaves both lines released, and with
// HUPCL the port's last close would clear both bits. Only a wiring whose
// released state is "both bits clear" survives that (a straight adapter's
// TEST would rise, an inverted reset would be held), so on every other
// wiring the serial layer keeps HUPCL off for the whole job (a job killed
// with the port open leaves the lines where they were), and the port keeps
// -hupcl afterwards. The close below turns it off too, for a port opened
// through the single-step exports with HUPCL set by someone else since.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/line_service_transport.h"

namespace vandrel::host {

namespace {

constexpr const char *kModemLineNames[] = {"dtr", "rts"};
constexpr int kModemBits[] = {TIOCM_DTR, TIOCM_RTS};

// Line numbers of the user client's method 0.
constexpr uint64_t kResetLine = 0;
constexpr uint64_t kTestLine = 1;

struct ModemWiring {
  int resetBit = TIOCM_DTR;
  int testBit = TIOCM_RTS;
  bool invertReset = false;
  bool invertTest = false;
};

class ModemConnection final : public UserClientConnection {
 public:
  ModemConnection(int portFd, const ModemWiring &wiring)
      : portFd_(portFd), wiring_(wiring) {}

  // Best effort: the port may already be gone (unplugged, hung up).
  ~ModemConnection() override {
    // TEST low before reset is released: a job that failed with reset held
    // and TEST high must not start the loader on the way out.
    const int testBit = wiring_.testBit;
    const int resetBit = wiring_.resetBit;
    const bool testBitSet = !wiring_.invertTest;
    const bool resetBitSet = wiring_.invertReset;
    ioctl(portFd_, testBitSet ? TIOCMBIS : TIOCMBIC, &testBit);
    ioctl(portFd_, resetBitSet ? TIOCMBIS : TIOCMBIC, &resetBit);
    if (!testBitSet && !resetBitSet) return;
    struct termios settings {};
    if (tcgetattr(portFd_, &settings) == 0 && (settings.c_cflag & HUPCL) != 0) {
      settings.c_cflag &= ~HUPCL;
      tcsetattr(portFd_, TCSANOW, &settings);
    }
  }

  int callMethod(uint32_t selector, const uint64_t *inputs,
                 uint32_t inputCount) override {
    if (selector != 0 || inputCount != 2 || inputs[1] > 1) return -EINVAL;
    const bool active = inputs[1] == 1;
    int bit = 0;
    bool set = false;
    if (inputs[0] == kResetLine) {
      // Reset held is RST/NMI low: the adapter's pin low, so the bit set.
      bit = wiring_.resetBit;
      set = active != wiring_.invertReset;
    } else if (inputs[0] == kTestLine) {
      // TEST high is the adapter's pin high, so the bit clear.
      bit = wiring_.testBit;
      set = active == wiring_.invertTest;
    } else {
      return -EINVAL;
    }
    if (ioctl(portFd_, set ? TIOCMBIS : TIOCMBIC, &bit) == -1) return -errno;
    return 0;
  }

 private:
  int portFd_;  // the serial layer's; it outlives this connection
  ModemWiring wiring_;
};

}  // namespace

int openModemUserClient(const UserClientTarget &target,
                        std::unique_ptr<UserClientConnection> &out,
                        std::string &why) {
  if (target.type != 0) return -EINVAL;
  size_t reset = 0;
  size_t test = 1;
  ModemWiring wiring;
  if (!readChoiceProperty(target.service, "reset-line",
                          {kModemLineNames[0], kModemLineNames[1]}, reset,
                          why) ||
      !readChoiceProperty(target.service, "test-line",
                          {kModemLineNames[0], kModemLineNames[1]}, test,
                          why) ||
      !readFlagProperty(target.service, "invert-reset", wiring.invertReset,
                        why) ||
      !readFlagProperty(target.service, "invert-test", wiring.invertTest,
                        why)) {
    return -EINVAL;
  }
  if (reset == test) {
    why = std::string(
              "the control-line properties reset-line and test-line "
              "both name ") +
          kModemLineNames[reset] + "; they must name different lines";
    return -EINVAL;
  }
  wiring.resetBit = kModemBits[reset];
  wiring.testBit = kModemBits[test];
  // Released: reset released (its bit set only through an inverter), TEST
  // low (its bit set unless inverted). A hang-up clears both bits.
  if (target.closeWithoutHangUp != nullptr) {
    *target.closeWithoutHangUp = wiring.invertReset || !wiring.invertTest;
  }
  if (target.checkOnly) return 0;

  // A device without modem lines (a pseudo-terminal, a plain file) fails
  // here, at open, instead of at the first line change.
  int bits = 0;
  if (ioctl(target.portFd, TIOCMGET, &bits) == -1) {
    const int error = errno;
    why = std::string(
              "the serial port has no modem control lines to drive "
              "reset and TEST (") +
          std::strerror(error) +
          "); a pseudo-terminal or a plain file has none: use the UART's "
          "own device or another transport";
    return -error;
  }
  out = std::make_unique<ModemConnection>(target.portFd, wiring);
  return 0;
}

}  // namespace vandrel::host
