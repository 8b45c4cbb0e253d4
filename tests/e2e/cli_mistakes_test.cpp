// SPDX-License-Identifier: MIT
// Everyday mistakes with the files vandrel reads and writes, against the
// simulated MCU: a password file that is no image of the MCU's vector
// table, a `read -o` that cannot be written, a --log that names the image,
// a `setup` that fails half-way. Each is refused or undone before it costs
// the MCU or an existing file anything.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/cli_process.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::test;
using Args = std::vector<std::string>;
using std::chrono::seconds;

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

int countOf(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// What reached the simulator: line changes and received bytes. (The
// trace's notes of the host opening and closing the port come late.)
int activity(const SimProcess &sim) {
  const std::string trace = sim.trace();
  return countOf(trace, " line ") + countOf(trace, " rx ");
}

// Password frames the simulator received.
int passwords(const SimProcess &sim) {
  return countOf(sim.trace(), "rx frame 80 10 ");
}

struct CliRun {
  std::optional<int> exitCode;
  std::string output;  // stdout and stderr in the order written
};

// vandrel with `args`, optionally behind a shell line that sets a limit
// first ("ulimit -f 1", "umask 000"); at most 60 s.
CliRun runCli(const Args &args, const std::string &registry,
              const std::string &shellFirst = "") {
  ChildProcess::Launch launch;
  if (!shellFirst.empty()) {
    launch.argv = {"sh", "-c", shellFirst + "; exec \"$@\"", "sh"};
  }
  launch.argv.push_back(kCliPath);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = {{"VANDREL_REGISTRY", registry}};
  ChildProcess child(launch);
  CliRun run;
  if (!child.started()) return run;
  child.readToEnd(ChildProcess::Clock::now() + seconds(60));
  child.wait(ChildProcess::Clock::now() + seconds(5));
  run.exitCode = child.exitCode();
  run.output = child.output();
  return run;
}

// A simulator that erases its flash on a wrong password, as some F2xx
// loaders do, flashed with the sample image.
class FlashedSim {
 public:
  FlashedSim() {
    const CliRun flash = runCli({"--image", sampleImage(), "--device",
                                 sim_.devicePath(), "--no-verify"},
                                sim_.registryDir());
    EXPECT_EQ(flash.exitCode, 0) << flash.output;
    // The simulator notes the client's last line changes and its close a
    // little after the client has gone; under load, later than a test's
    // first look at the trace. The close is the flash's last note.
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (!endsWithTheClose(sim_.trace()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(endsWithTheClose(sim_.trace())) << sim_.trace();
  }
  SimProcess &sim() { return sim_; }
  CliRun run(const Args &args, const std::string &shellFirst = "") {
    Args all = args;
    all.insert(all.end(), {"--device", sim_.devicePath()});
    return runCli(all, sim_.registryDir(), shellFirst);
  }
  // The sample image's first byte and reset vector are still there.
  void expectFlashKept() {
    const std::vector<uint8_t> flash = sim_.dumpNow();
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash[0xC000], 0x31);
    EXPECT_EQ(flash[0xFFFE], 0x00);
    EXPECT_EQ(flash[0xFFFF], 0xC0);
  }

 private:
  static bool endsWithTheClose(std::string trace) {
    while (!trace.empty() && trace.back() == '\n') trace.pop_back();
    return trace.ends_with("host closed the line");
  }

  SimProcess sim_{{"--fault", "password-erase"}};
};

// --password names a file that is not an image of the whole vector table:
// refused before the port opens, naming what is wrong; a file that could
// block the open (a FIFO without a writer) is refused, not waited on.
struct PasswordCase {
  const char *name;
  // Makes the file in `dir` and gives its path.
  std::function<std::string(const std::string &dir)> make;
  std::optional<int> exitCode;  // unset: any failure
  const char *says;
};

std::string textFile(const std::string &dir, const std::string &text) {
  const std::string path = dir + "/password.txt";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A section of `count` bytes 0xFF from `first`, as TI-TXT lines.
std::string vectors(uint32_t first, size_t count) {
  char head[16];
  std::snprintf(head, sizeof head, "@%04X\n", first);
  std::string text = head;
  for (size_t i = 0; i < count; ++i) {
    text += "FF";
    text += i % 16 == 15 || i + 1 == count ? "\n" : " ";
  }
  return text;
}

void PrintTo(const PasswordCase &row, std::ostream *out) { *out << row.name; }

const PasswordCase kPasswordCases[] = {
    {"Fifo",
     [](const std::string &dir) {
       const std::string path = dir + "/fifo";
       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     14, "is not a regular file; nothing was sent"},
    {"Device", [](const std::string &) { return std::string("/dev/zero"); }, 14,
     "/dev/zero is not a regular file; nothing was sent"},
    {"Directory", [](const std::string &dir) { return dir; }, std::nullopt,
     "is a directory; nothing was sent"},
    {"Missing",
     [](const std::string &dir) { return dir + "/no-such-image.txt"; }, 14,
     "no-such-image.txt does not exist; nothing was sent"},
    {"EmptyFile", [](const std::string &dir) { return textFile(dir, ""); },
     std::nullopt, "--password: "},
    {"ATypo",
     [](const std::string &dir) {
       return textFile(dir, vectors(0xFFE0, 32) + "@C000\n31 4O\nq\n");
     },
     13, "line 5: \"4O\" is not a hex byte value"},
    {"NoVectors",
     [](const std::string &dir) {
       return textFile(dir, "@C000\n31 40 00 0A\nq\n");
     },
     19, "gives no byte at 0xFFE0-0xFFFF of the vector table"},
    {"NoResetVector",
     [](const std::string &dir) {
       return textFile(dir, vectors(0xFFE0, 30) + "q\n");
     },
     19, "gives no byte at 0xFFFE-0xFFFF of the vector table"},
    {"Holes",
     [](const std::string &dir) {
       return textFile(dir, vectors(0xFFE0, 16) + vectors(0xFFF2, 13) + "q\n");
     },
     19, "gives no byte at 0xFFF0-0xFFF1, 0xFFFF"},
};

class PasswordFile : public testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordFile, IsRefusedBeforeThePortOpens) {
  const TempDir dir("vandrel-password");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = GetParam().make(dir.path());
  FlashedSim board;
  const int before = activity(board.sim());
  for (const char *command : {"read", "info"}) {
    SCOPED_TRACE(command);
    Args args = {command, "--yes", "--password", path};
    if (std::string(command) == "read") {
      args.insert(args.end(), {"-o", dir.path() + "/out.txt"});
    }
    const CliRun run = board.run(args);
    ASSERT_TRUE(run.exitCode.has_value()) << "it hung";
    if (GetParam().exitCode) {
      EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
    } else {
      EXPECT_NE(run.exitCode, 0) << run.output;
    }
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(dir.path() + "/out.txt"));
  }
  // Not a line moved and not a byte was sent since the flash.
  EXPECT_EQ(activity(board.sim()), before);
  board.expectFlashKept();
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordFile, testing::ValuesIn(kPasswordCases),
                         [](const testing::TestParamInfo<PasswordCase> &info) {
                           return info.param.name;
                         });

// `read -o`: the output is checked before anything is sent, and an existing
// file is replaced only with --force and only by a whole new one.
struct OutputCase {
  const char *name;
  // Makes what the row needs in `dir` and gives the -o path.
  std::function<std::string(const std::string &dir)> make;
  bool force;
  const char *shellFirst;  // a limit set before vandrel starts
  int exitCode;
  const char *says;
  bool sent;  // the password went out (the read was made)
  // What the -o path holds afterwards: its start; nullptr: nothing there.
  const char *holds;
};

std::string oldFile(const std::string &dir) {
  const std::string path = dir + "/out.txt";
  std::ofstream(path) << "old\n";
  chmod(path.c_str(), 0640);
  return path;
}

void PrintTo(const OutputCase &row, std::ostream *out) { *out << row.name; }

const OutputCase kOutputCases[] = {
    {"MissingFolder",
     [](const std::string &dir) { return dir + "/none/out.txt"; }, false, "", 1,
     "/none of ", false, nullptr},
    {"AFolder", [](const std::string &dir) { return dir; }, true, "", 1,
     "is a folder; nothing was sent", false, nullptr},
    {"ExistingWithoutForce", oldFile, false, "", 1,
     "already exists; --force replaces it; nothing was sent", false, "old\n"},
    {"ExistingWithForce", oldFile, true, "", 0, "vandrel: read 1024 bytes",
     true, "@C000\n31 40 00 0A"},
    {"ADevice", [](const std::string &) { return std::string("/dev/null"); },
     true, "", 1, "/dev/null is not a regular file", false, nullptr},
    {"ALinkToAFile",
     [](const std::string &dir) {
       oldFile(dir);
       const std::string link = dir + "/link.txt";
       fs::create_symlink(dir + "/out.txt", link);
       return link;
     },
     true, "", 0, "vandrel: read 1024 bytes", true, "@C000\n31 40 00 0A"},
    {"AFileSizeLimit", oldFile, true, "ulimit -f 1", 1,
     "File too large; nothing was written to", true, "old\n"},
};

class ReadOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ReadOutput, IsCheckedFirstAndReplacedWhole) {
  const OutputCase &row = GetParam();
  const TempDir dir("vandrel-output");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = row.make(dir.path());
  FlashedSim board;
  const int before = passwords(board.sim());
  // 1 KiB: its TI-TXT text is more than a 512-byte file size limit.
  Args args = {"read",    "--yes",     "--password", sampleImage(),
               "--range", "C000-C3FF", "-o",         path};
  if (row.force) args.push_back("--force");
  const CliRun run = board.run(args, row.shellFirst);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
  EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
  EXPECT_EQ(passwords(board.sim()), before + (row.sent ? 1 : 0));
  if (row.holds != nullptr) {
    EXPECT_EQ(contents(path).rfind(row.holds, 0), 0u) << contents(path);
  } else if (path.rfind(dir.path(), 0) == 0 && path != dir.path()) {
    EXPECT_FALSE(fs::exists(path));
  }
  // A replaced file keeps its mode, and a link its being a link; no
  // temporary file is left beside it.
  if (row.exitCode == 0) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
  }
  if (std::string(row.name) == "ALinkToAFile") {
    EXPECT_TRUE(fs::is_symlink(path));
  }
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "out.txt" && name != "link.txt") left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  board.expectFlashKept();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOutput, testing::ValuesIn(kOutputCases),
                         [](const testing::TestParamInfo<OutputCase> &info) {
                           return info.param.name;
                         });

// --log: checked with the rest of the command line before anything is
// opened or truncated; a log that cannot be written is a failure of the
// run, not a silent loss.
struct LogCase {
  const char *name;
  // Gives the --log path; `image` is a copy of the sample image there.
  std::function<std::string(const std::string &dir, const std::string &image,
                            const SimProcess &sim)>
      make;
  Args extra;
  int exitCode;
  const char *says;
  bool flashed;
};

void PrintTo(const LogCase &row, std::ostream *out) { *out << row.name; }

const LogCase kLogCases[] = {
    {"TheImageThroughALink",
     [](const std::string &dir, const std::string &image, const SimProcess &) {
       fs::create_symlink(image, dir + "/flash.log");
       return dir + "/flash.log";
     },
     {},
     2,
     "names the image file",
     false},
    {"TheImageItself",
     [](const std::string &, const std::string &image, const SimProcess &) {
       return image;
     },
     {},
     2,
     "names the image file",
     false},
    {"TheDevice",
     [](const std::string &, const std::string &, const SimProcess &sim) {
       return sim.devicePath();
     },
     {},
     2,
     "names the serial device",
     false},
    {"AFullDisk",
     [](const std::string &, const std::string &, const SimProcess &) {
       return std::string("/dev/full");
     },
     {},
     1,
     "; the log file /dev/full could not be written: No space left on device",
     true},
    {"AUsageErrorAfterIt",
     [](const std::string &dir, const std::string &, const SimProcess &) {
       std::ofstream(dir + "/flash.log") << "kept\n";
       return dir + "/flash.log";
     },
     {"--lines", "modem", "--chip", "x"},
     2,
     "--chip is for --lines gpio",
     false},
};

class LogFile : public testing::TestWithParam<LogCase> {};

TEST_P(LogFile, IsCheckedBeforeItIsOpenedAndItsFailureCounts) {
  const LogCase &row = GetParam();
  const TempDir dir("vandrel-log");
  ASSERT_FALSE(dir.path().empty());
  const std::string image = dir.path() + "/image.txt";
  fs::copy_file(sampleImage(), image);
  const std::string original = contents(image);
  SimProcess sim;
  const std::string log = row.make(dir.path(), image, sim);
  const bool plainLog = fs::is_regular_file(log);
  const std::string logBefore = plainLog ? contents(log) : "";
  Args args = {"--image", image, "--device", sim.devicePath(), "--log", log};
  args.insert(args.end(), row.extra.begin(), row.extra.end());
  const CliRun run = runCli(args, sim.registryDir());
  EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
  EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("the MCU was flashed") != std::string::npos,
            row.flashed)
      << run.output;
  EXPECT_EQ(contents(image), original);
  if (!row.flashed && plainLog) {
    EXPECT_EQ(contents(log), logBefore) << "the log was opened";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFile, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase> &info) {
                           return info.param.name;
                         });

// `setup`: a new registry is swapped in whole or not at all, with the
// modes a registry needs whatever the umask, and what the old one holds
// that setup does not write is kept.
struct SetupCase {
  const char *name;
  bool oldRegistry;  // a socket registry with a boot-args link is there
  Args extra;        // beyond --lines modem --registry ROOT
  const char *shellFirst;
  int exitCode;
  const char *says;
  const char *transport;  // what NxService/VandrelIOCtrl/transport holds
};

void PrintTo(const SetupCase &row, std::ostream *out) { *out << row.name; }

const SetupCase kSetupCases[] = {
    {"FreshUnderAnOpenUmask",
     false,
     {},
     "umask 000",
     0,
     "Wrote the registry at",
     "modem"},
    {"ForcedKeepsTheLinks",
     true,
     {"--force"},
     "",
     0,
     "NxDeviceTree/options/boot-args -> /proc/cmdline kept as it was",
     "modem"},
    {"NotForced",
     true,
     {},
     "",
     1,
     "already holds a registry; nothing was "
     "written (--force replaces it)",
     "socket"},
    {"AFailedWriteLeavesTheOldOne",
     true,
     {"--force"},
     "ulimit -f 0",
     1,
     "was left as it was",
     "socket"},
};

class Setup : public testing::TestWithParam<SetupCase> {};

TEST_P(Setup, SwapsAWholeRegistryInOrNone) {
  const SetupCase &row = GetParam();
  const TempDir dir("vandrel-setup");
  ASSERT_FALSE(dir.path().empty());
  const std::string root = dir.path() + "/registry";
  const std::string service = root + "/NxService/VandrelIOCtrl";
  if (row.oldRegistry) {
    fs::create_directories(service);
    fs::create_directories(root + "/NxDeviceTree/options");
    std::ofstream(service + "/class") << "VandrelIOCtrl";
    std::ofstream(service + "/transport") << "socket";
    std::ofstream(service + "/socket") << "/run/lines";
    fs::create_symlink("/proc/cmdline",
                       root + "/NxDeviceTree/options/boot-args");
    fs::create_symlink("/run/extra", service + "/extra");
  }
  Args args = {"setup", "--lines", "modem", "--registry", root};
  args.insert(args.end(), row.extra.begin(), row.extra.end());
  const CliRun run = runCli(args, "/nonexistent/registry", row.shellFirst);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
  EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
  EXPECT_EQ(contents(service + "/transport"), row.transport);
  if (row.oldRegistry) {
    // The link to the kernel's command line still switches re-flashing.
    const fs::path bootArgs = root + "/NxDeviceTree/options/boot-args";
    ASSERT_TRUE(fs::is_symlink(bootArgs));
    EXPECT_EQ(fs::read_symlink(bootArgs), "/proc/cmdline");
    EXPECT_TRUE(fs::is_symlink(service + "/extra"));
    EXPECT_EQ(fs::exists(service + "/socket"), row.exitCode != 0);
  }
  for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".vandrel-setup", 0),
              std::string::npos)
        << entry.path();
    if (entry.is_symlink()) continue;
    const fs::perms mode = entry.status().permissions() & fs::perms::all;
    if (entry.is_directory() && entry.path() != root) {
      EXPECT_EQ(mode, fs::perms(0755)) << entry.path();
    } else if (entry.is_regular_file() && row.exitCode == 0) {
      EXPECT_EQ(mode, fs::perms(0644)) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Setup, testing::ValuesIn(kSetupCases),
                         [](const testing::TestParamInfo<SetupCase> &info) {
                           return info.param.name;
                         });

// A registry is read only through the library's bounded reader of regular
// files: a FIFO or a device in it is refused, not waited on or read
// without end.
TEST(RegistryRead, AFifoOrADeviceInTheTreeIsRefusedNotWaitedOn) {
  SimProcess sim;
  const std::string service = sim.registryDir() + "/NxService/VandrelIOCtrl";
  for (const char *property : {"transport", "socket"}) {
    SCOPED_TRACE(property);
    const TempDir dir("vandrel-registry");
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.path() + "/registry";
    fs::copy(sim.registryDir(), root, fs::copy_options::recursive);
    const std::string file = root + "/NxService/VandrelIOCtrl/" + property;
    fs::remove(file);
    if (std::string(property) == "transport") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", file);
    }
    const CliRun run = runCli(
        {"check", "--registry", root, "--device", sim.devicePath()}, root);
    ASSERT_TRUE(run.exitCode.has_value()) << "it hung";
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("vandrel: check failed: "), std::string::npos)
        << run.output;
  }
}

// The smaller things a careless run showed, one case each.
TEST(ReadAndInfo, TakeLineOptionsAndSayTheLibrarysReason) {
  SimProcess sim;
  const std::string socket = sim.devicePath() + ".lines";
  const TempDir dir("vandrel-read");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(runCli({"--image", sampleImage(), "--device", sim.devicePath(),
                    "--no-verify"},
                   sim.registryDir())
                .exitCode,
            0);
  // Described by --lines, with no registry at all; -q leaves the final
  // line alone.
  const std::string out = dir.path() + "/out.txt";
  const CliRun quiet =
      runCli({"read", "-q", "--yes", "--password", sampleImage(), "--range",
              "C000-C001", "-o", out, "--device", sim.devicePath(), "--lines",
              "socket", "--socket", socket},
             "/nonexistent/registry");
  EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(quiet.output, "vandrel: read 2 bytes from " + sim.devicePath() +
                              " into " + out + "\n");
  const CliRun info = runCli(
      {"info", "--device", sim.devicePath(), "--registry", sim.registryDir()},
      "/nonexistent/registry");
  EXPECT_EQ(info.exitCode, 0) << info.output;

  // A device that does not open: the library's reason is in the final
  // line, which comes after the lines written before it.
  const CliRun missing = runCli(
      {"read", "--yes", "--password", sampleImage(), "-o",
       dir.path() + "/none.txt", "--device", dir.path() + "/no-such-tty"},
      sim.registryDir());
  EXPECT_EQ(missing.exitCode, 24) << missing.output;
  const size_t sending = missing.output.find("vandrel: sending the vector");
  const size_t failed = missing.output.find(
      "vandrel: read failed with kStatusNoPort (14) while entering the "
      "loader: ");
  ASSERT_NE(failed, std::string::npos) << missing.output;
  EXPECT_LT(sending, failed) << missing.output;
  EXPECT_NE(missing.output.find("No such file or directory", failed),
            std::string::npos)
      << missing.output;

  // Eleven ranges make eleven sections: more than a flash takes.
  Args ranges = {"read",       "--yes",
                 "--password", sampleImage(),
                 "-o",         dir.path() + "/ranges.txt",
                 "--device",   sim.devicePath()};
  for (int i = 0; i < 11; ++i) {
    char range[16];
    std::snprintf(range, sizeof range, "%04X-%04X", 0xC000 + 4 * i,
                  0xC001 + 4 * i);
    ranges.insert(ranges.end(), {"--range", range});
  }
  const CliRun eleven = runCli(ranges, sim.registryDir());
  EXPECT_EQ(eleven.exitCode, 0) << eleven.output;
  EXPECT_NE(eleven.output.find("it holds 11 sections, more than the 10 a "
                               "flash takes"),
            std::string::npos)
      << eleven.output;
}

TEST(Check, VerboseShowsTheLibrarysLinesAsLines) {
  SimProcess sim;
  const CliRun run =
      runCli({"check", "-v", "--device", sim.devicePath()}, sim.registryDir());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("\\x0A"), std::string::npos) << run.output;
  // Its own way of reaching the library's log is no error of the user's.
  EXPECT_EQ(run.output.find("Can't open file \"\""), std::string::npos)
      << run.output;
  // No application answers on a fresh MCU: the library's failed check is
  // a line of its own.
  EXPECT_NE(run.output.find("\nAssertion Failed at CalibrateDCO()"),
            std::string::npos)
      << run.output;
}

TEST(Check, TriesOtherWiringsUnderALongTmpdir) {
  // The socket lines' proxy lives in the private registry under TMPDIR;
  // a path too long for a socket address moves it to a short one.
  SimProcess sim({"--fault", "dead-rx"});
  const TempDir tmp("vandrel-tmp");
  ASSERT_FALSE(tmp.path().empty());
  const std::string deep =
      tmp.path() + "/" + std::string(60, 'd') + "/" + std::string(40, 'e');
  fs::create_directories(deep);
  const ScopedEnv env("TMPDIR", deep);
  const CliRun run =
      runCli({"check", "--device", sim.devicePath()}, sim.registryDir());
  EXPECT_EQ(run.exitCode, 11) << run.output;
  EXPECT_NE(run.output.find("trying the other wirings"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("no other wiring tried"), std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
