// SPDX-License-Identifier: MIT
#include "support/line_stand_in.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "support/paths.h"
#include "support/sim_process.h"

namespace vandrel::test {

namespace {

std::string serviceDir(const SimProcess &sim) {
  return sim.registryDir() + "/NxService/VandrelIOCtrl";
}

}  // namespace

std::string simLineSocket(const SimProcess &sim) {
  std::ifstream in(serviceDir(sim) + "/socket");
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void describeLines(const SimProcess &sim, const std::string &transport,
                   const std::map<std::string, std::string> &properties) {
  std::map<std::string, std::string> files = properties;
  files["transport"] = transport;
  for (const auto &[name, value] : files) {
    std::ofstream out(serviceDir(sim) + "/" + name, std::ios::trunc);
    out << value;
    if (!out.good()) ADD_FAILURE() << "cannot write the property " << name;
  }
}

LineStandIn::LineStandIn(const SimProcess &sim,
                         const std::map<std::string, std::string> &setting) {
  env_.set("LD_PRELOAD", kLineStandInPath);
  // A sanitizer build's runtime wants to come first among the libraries; the
  // stand-in only forwards what it does not take, so the order is harmless.
  const char *asan = getenv("ASAN_OPTIONS");
  env_.set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                               (asan != nullptr && *asan != '\0' ? ":" : "") +
                               "verify_asan_link_order=0");
  env_.set("VANDREL_STAND_IN_LINES", simLineSocket(sim));
  for (const auto &[name, value] : setting) {
    env_.set("VANDREL_STAND_IN_" + name, value);
  }
}

struct termios usbSerialDefaults() {
  struct termios settings {};
  settings.c_iflag = ICRNL | IXON;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
  settings.c_lflag =
      ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  settings.c_cc[VINTR] = 3;
  settings.c_cc[VEOF] = 4;
  settings.c_cc[VMIN] = 1;
  cfsetspeed(&settings, B9600);
  return settings;
}

bool writeStandInTty(const std::string &path, const struct termios &settings) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(&settings), sizeof settings);
  return out.good();
}

std::optional<struct termios> readStandInTty(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  struct termios settings {};
  if (!in.read(reinterpret_cast<char *>(&settings), sizeof settings)) {
    return std::nullopt;
  }
  return settings;
}

std::vector<std::string> standInReport(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vandrel::test
