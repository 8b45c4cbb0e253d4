// SPDX-License-Identifier: MIT
#include "support/sim_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/paths.h"
#include "support/temp_dir.h"

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extraArgs) {
  if (kSimPath[0] == '\0')
    throw std::runtime_error("SimProcess: vandrel-mcu-sim is not built");
  // A short directory name: the line socket lives in it and sun_path is
  // limited to 108 bytes.
  dir_ = makeTempDir("vsim");
  if (dir_.empty())
    throw std::runtime_error(std::string("SimProcess: mkdtemp: ") +
                             std::strerror(errno));
  devicePath_ = dir_ + "/cu.mcu-bsl0";
  registryDir_ = dir_ + "/registry";
  dumpPath_ = dir_ + "/flash.bin";
  tracePath_ = dir_ + "/trace.txt";

  ChildProcess::Launch launch;
  launch.argv = {kSimPath, "--link",  devicePath_, "--registry", registryDir_,
                 "--dump", dumpPath_, "--trace",   tracePath_};
  // The pipe on its standard input ends it if this process dies.
  launch.argv.push_back("--exit-with-stdin");
  launch.argv.insert(launch.argv.end(), extraArgs.begin(), extraArgs.end());
  launch.streams = ChildProcess::Streams::kInputAndOutputPipes;
  child_ = std::make_unique<ChildProcess>(launch);
  if (!child_->started()) {
    child_.reset();
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("SimProcess: cannot start vandrel-mcu-sim");
  }

  // The simulator closing its output before "ready" has failed.
  const bool ready = child_->readUntil(
      [](const std::string &seen) {
        return seen.find("ready\n") != std::string::npos;
      },
      Clock::now() + std::chrono::seconds(10));
  if (!ready) {
    std::string why = "SimProcess: vandrel-mcu-sim did not say \"ready\"";
    if (!child_->output().empty())
      why += " (it printed: \"" + child_->output() + "\")";
    child_->stop(SIGKILL, std::chrono::milliseconds(0));
    const std::optional<int> status = child_->waitStatus();
    if (status && WIFEXITED(*status))
      why += "; exit code " + std::to_string(WEXITSTATUS(*status));
    child_.reset();
    std::filesystem::remove_all(dir_);
    throw std::runtime_error(why);
  }
}

SimProcess::~SimProcess() {
  reap(2000);
  child_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

pid_t SimProcess::pid() const { return running() ? child_->pid() : -1; }

bool SimProcess::running() const { return child_ && child_->running(); }

int SimProcess::waitStatus() const {
  return child_ ? child_->waitStatus().value_or(-1) : -1;
}

// SIGTERM, then SIGKILL once graceMs have passed; always reaps.
void SimProcess::reap(int graceMs) {
  if (!child_) return;
  child_->stop(graceMs > 0 ? SIGTERM : SIGKILL,
               std::chrono::milliseconds(graceMs));
}

std::vector<uint8_t> SimProcess::stop() {
  reap(10000);
  return readFile(dumpPath_);
}

std::vector<uint8_t> SimProcess::dumpNow() {
  if (!running()) return readFile(dumpPath_);
  // The simulator writes the dump under another name and renames it, so the
  // file is complete once it exists.
  std::error_code ec;
  std::filesystem::remove(dumpPath_, ec);
  child_->signal(SIGUSR1);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (std::filesystem::exists(dumpPath_, ec)) return readFile(dumpPath_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

void SimProcess::closeStdin() {
  if (child_) child_->closeInput();
}

std::string SimProcess::trace() const {
  std::ifstream in(tracePath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vandrel::test
