// Images that cannot be written whole, and a device path that cannot be
// stored whole, end the call before anything reaches the MCU: the simulated
// MCU keeps the firmware it had, and its trace shows that no line moved and
// no loader frame came.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;

// Where the image path points.
enum class ImagePath { kWritten, kMissing, kDirectory };

struct RefusalCase {
  std::string name;
  std::string image;  // the file's text
  int status;
  std::vector<std::string> checks;  // "Function: text", lowest level first
  bool tooLongDevicePath = false;
  ImagePath imagePath = ImagePath::kWritten;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

const std::string kReader = "bslMachineTaskStep: imageStatus == kStatusSuccess";
const std::string kNoBytes = "bslMachineTaskStep: imageBytes != 0";
const std::string kPastTop = "bslMachineTaskStep: imageEnd <= kAddressSpaceEnd";
// A file that cannot be opened is refused when it is registered, before the
// job starts.
const std::string kNotRegistered = "Vandrel_internal: status";

std::string lineOf(int values, int first = 0) {
  std::string line;
  for (int i = 0; i < values; ++i) {
    char value[4];
    snprintf(value, sizeof value, "%02X ", (first + i) & 0xFF);
    line += value;
  }
  return line;
}

std::string sections(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char head[16];
    snprintf(head, sizeof head, "@%04X\n", 0xC000 + i * 0x100);
    text += head + lineOf(16) + "\n";
  }
  return text;
}

std::vector<RefusalCase> refusalCases() {
  const std::string valid = "@FFE0\n" + lineOf(32) + "\nq\n";
  return {
      {"LineOf255Characters",
       "@C000\n" + std::string(255, '0') + "\nq\n",
       5,
       {kReader}},
      {"DataLineOf50Values",
       "@C000\n" + lineOf(50) + "\nq\n",
       5,
       {"transferMSP430TXTFile: len < sizeof(data)", kReader}},
      {"EleventhSection",
       sections(11),
       3,
       {"transferMSP430TXTFile: chunkIdx<NUMELS(chunks)", kReader}},
      {"DataBeforeTheFirstSection",
       lineOf(4) + "\n" + valid,
       3,
       {"transferMSP430TXTFile: section_ >= 0", kReader}},
      {"IntelHex",
       ":10C00000214601360121470136007EFE09D2190140\n:00000001FF\n",
       9,
       {kNoBytes}},
      {"TextThatIsNoImage", "This is a README, not an image.\n", 9, {kNoBytes}},
      {"EmptyFile", "", 9, {kNoBytes}},
      {"SectionPastTheAddressSpace",
       "@C000\n" + lineOf(16) + "\n@10000\n" + lineOf(16) + "\nq\n",
       3,
       {kPastTop}},
      // Its last bytes would have gone to 0x0000 and up, where the MCU has
      // its special-function registers.
      {"LineCrossingTheTop", "@FFF0\n" + lineOf(20) + "\nq\n", 3, {kPastTop}},
      {"OverlappingSections",
       "@C000\n" + lineOf(16) + "\n@C008\n" + lineOf(2, 8) + "\n" + valid,
       3,
       {"bslMachineTaskStep: !sectionsOverlap"}},
      {"DevicePathTooLong",
       valid,
       14,
       {"Vandrel_internal: strlen(device) < sizeof(gSerialPortPath)"},
       true},
      {"MissingImage", "", 9, {kNotRegistered}, false, ImagePath::kMissing},
      {"ImageIsADirectory",
       "",
       9,
       {kNotRegistered},
       false,
       ImagePath::kDirectory},
  };
}

// A device path of `length` characters that names `device`: extra slashes
// after the directory change nothing for the kernel.
std::string spelledOut(const std::string &device, size_t length) {
  const size_t slash = device.rfind('/');
  std::string path = device.substr(0, slash);
  while (path.size() + device.size() - slash < length) path += '/';
  return path + device.substr(slash);
}

class RefusedBeforeTheMcu : public testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-refused"};
  const std::string &dir_ = temp_.path();
};

TEST_P(RefusedBeforeTheMcu, LeavesTheFlashAsItWas) {
  const RefusalCase &c = GetParam();

  // An MCU that already runs a firmware: a mass erase would show.
  std::vector<uint8_t> before;
  {
    SimProcess blank;
    before = blank.stop();
  }
  ASSERT_EQ(before.size(), 0x10000u);
  const std::vector<uint8_t> firmware = patternBytes(0x10000 - 0x1100, 11);
  std::copy(firmware.begin(), firmware.end(), before.begin() + 0x1100);
  const std::string load = dir_ + "/before.bin";
  std::ofstream(load, std::ios::binary)
      .write(reinterpret_cast<const char *>(before.data()), before.size());

  std::string image = dir_ + "/image.txt";
  if (c.imagePath == ImagePath::kWritten) {
    std::ofstream(image) << c.image;
  } else if (c.imagePath == ImagePath::kDirectory) {
    image = dir_;
  }

  SimProcess sim({"--load", load});
  std::string device = sim.devicePath();
  if (c.tooLongDevicePath) {
    // Cut to 199 characters, this path names the simulator's device.
    device = spelledOut(device, 199) + "/" + std::string(50, 'x');
    ASSERT_EQ(device.size(), 250u);
  }
  const ClientRecord run =
      runE2eClient({"--image", image, "--device", device}, sim.registryDir());
  const std::string trace = sim.trace();
  const std::vector<uint8_t> after = sim.stop();

  ASSERT_TRUE(run.finished) << run.dump();
  EXPECT_EQ(run.status, c.status) << run.dump();
  EXPECT_EQ(run.checks(), c.checks) << run.dump();
  EXPECT_EQ(run.count("Finding serial port..."), 0) << run.dump();
  EXPECT_TRUE(run.progress.empty()) << run.dump();
  EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();

  for (const char *event : {" line ", " rx ", "loader started"}) {
    EXPECT_EQ(trace.find(event), std::string::npos) << event << "\n" << trace;
  }
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the flash changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedBeforeTheMcu,
                         testing::ValuesIn(refusalCases()),
                         [](const testing::TestParamInfo<RefusalCase> &info) {
                           return info.param.name;
                         });

}  // namespace
