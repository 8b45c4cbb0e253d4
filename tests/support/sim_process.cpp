#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  char tmpl[] = "/tmp/vsim-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    throw std::runtime_error(std::string("SimProcess: mkdtemp: ") +
                             std::strerror(errno));
  dir_ = tmpl;
  devicePath_ = dir_ + "/cu.mcu-bsl0";
  registryDir_ = dir_ + "/registry";
  dumpPath_ = dir_ + "/flash.bin";
  tracePath_ = dir_ + "/trace.txt";

  std::vector<std::string> args = {kSimPath,     "--link",     devicePath_,
                                   "--registry", registryDir_, "--dump",
                                   dumpPath_,    "--trace",    tracePath_};
  // The pipe on its standard input ends it if this process dies.
  args.push_back("--exit-with-stdin");
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("SimProcess: pipe failed");
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("SimProcess: pipe failed");
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  if (pid_ < 0) {
    close(stdinFd_);
    close(stdoutFd_);
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("SimProcess: fork failed");
  }

  std::string seen;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool ready = false;
  while (!ready) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{stdoutFd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[256];
    ssize_t got = read(stdoutFd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the simulator closed its output: it has failed
    seen.append(buf, static_cast<size_t>(got));
    ready = seen.find("ready\n") != std::string::npos;
  }
  if (!ready) {
    std::string why = "SimProcess: vandrel-mcu-sim did not say \"ready\"";
    if (!seen.empty()) why += " (it printed: \"" + seen + "\")";
    reap(0);
    if (status_ != -1 && WIFEXITED(status_))
      why += "; exit code " + std::to_string(WEXITSTATUS(status_));
    close(stdinFd_);
    close(stdoutFd_);
    std::filesystem::remove_all(dir_);
    throw std::runtime_error(why);
  }
}

SimProcess::~SimProcess() {
  reap(2000);
  if (stdinFd_ >= 0) close(stdinFd_);
  if (stdoutFd_ >= 0) close(stdoutFd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool SimProcess::running() const {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    pid_ = -1;
    return false;
  }
  return true;
}

// SIGTERM, then SIGKILL once graceMs have passed; always reaps.
void SimProcess::reap(int graceMs) {
  if (!running()) return;
  kill(pid_, graceMs > 0 ? SIGTERM : SIGKILL);
  const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
  while (running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!running()) return;
  kill(pid_, SIGKILL);
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  status_ = st;
  pid_ = -1;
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
  kill(pid_, SIGUSR1);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (std::filesystem::exists(dumpPath_, ec)) return readFile(dumpPath_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

void SimProcess::closeStdin() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
}

std::string SimProcess::trace() const {
  std::ifstream in(tracePath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vandrel::test
