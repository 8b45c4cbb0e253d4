// SPDX-License-Identifier: MIT
// Images that cannot be written whole, and a device path that cannot be
// stored whole, end the call before anything reaches the MCU: the simulated
// MCU keeps the firmware it had, and its trace shows that no line moved and
// no loader frame came.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/paths.h"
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
  // The reader's own refusal line names this line of the file and this word
  // (nothing to name when the word is empty; no line when it is 0).
  int line = 0;
  std::string word = {};
  // The image is this peer image cut short; the row skips without it.
  std::string peerCut = {};
  std::vector<std::string> simArgs = {};
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

const std::string kReader = "bslMachineTaskStep: imageStatus == kStatusSuccess";
const std::string kNoBytes = "bslMachineTaskStep: imageBytes != 0";
const std::string kPastTop = "bslMachineTaskStep: imageEnd <= kAddressSpaceEnd";
// A file that cannot be opened is refused when it is registered, before the
// job starts.
const std::string kNotRegistered = "Vandrel_internal: status";
const std::string kOutsideFlash = "bslMachineTaskStep: imageInFlash";

std::string lineOf(int values, int first = 0) {
  std::string line;
  for (int i = 0; i < values; ++i) {
    char value[4];
    snprintf(value, sizeof value, "%02X ", (first + i) & 0xFF);
    line += value;
  }
  return line;
}

// An image whose bytes at `address` lie where the part has no flash: the
// refusal line names the range and what lives there. A valid flash image
// follows, so that nothing else is wrong with it.
RefusalCase outsideFlash(std::string name, const std::string &section,
                         std::string word,
                         std::vector<std::string> simArgs = {}) {
  return RefusalCase{std::move(name),
                     section + "@FF00\n" + lineOf(16) + "\nq\n",
                     3,
                     {kOutsideFlash},
                     false,
                     ImagePath::kWritten,
                     0,
                     std::move(word),
                     {},
                     std::move(simArgs)};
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

// A malformed image that the reader refuses at `line`, naming `word`.
RefusalCase malformed(std::string name, std::string text, int line,
                      std::string word, const std::string &rule) {
  return RefusalCase{std::move(name),
                     std::move(text),
                     3,
                     {"transferMSP430TXTFile: " + rule, kReader},
                     false,
                     ImagePath::kWritten,
                     line,
                     std::move(word)};
}

const std::string kValueRule = "isHexNumber(word)";
const std::string kDigitsRule = "word.size() <= kMaxValueDigits";
const std::string kAddressRule =
    "isHexNumber(digits) && digits.size() <= kMaxAddressDigits";
const std::string kKindRule = "isBlank(line[0]) || isHexDigit(line[0])";
const std::string kEndRule = "closingLineSeen";

// The first half of the largest peer image, cut inside a line, as a copy in
// progress leaves it: every line well-formed but the closing "q" missing.
const char *const kCutPeer = "NP34-np34-01.txt";

std::vector<RefusalCase> refusalCases() {
  const std::string valid = "@FFE0\n" + lineOf(32) + "\nq\n";
  const std::string head = "@C000\n" + lineOf(16) + "\n";
  RefusalCase cut = malformed("TruncatedPeerImage", "", 0, "\"q\"", kEndRule);
  cut.peerCut = kCutPeer;
  return {
      // Typos and what other tools allow but this loader cannot take: each
      // would have shifted, cut or moved bytes.
      malformed("LetterForADigit", head + "B2 4O " + lineOf(4) + "\n" + valid,
                3, "\"4O\"", kValueRule),
      malformed("ThreeDigitValue", head + "01 100\n" + valid, 3, "\"100\"",
                kDigitsRule),
      malformed("FiveDigitValue", head + "ABCDE\n" + valid, 3, "\"ABCDE\"",
                kDigitsRule),
      malformed("SignedValue", head + "01 -03\n" + valid, 3, "\"-03\"",
                kValueRule),
      malformed("Comment", head + "01 02 ; boot\n" + valid, 3, "\";\"",
                kValueRule),
      malformed("AddressOfNineDigits",
                "@10000C000\n" + lineOf(16) + "\n" + valid, 1, "\"@10000C000\"",
                kAddressRule),
      malformed("AddressAbove32Bits", head + "@100000000\n" + valid, 3,
                "\"@100000000\"", kAddressRule),
      malformed("BareAt", head + "@\n" + lineOf(4) + "\n" + valid, 3, "\"@\"",
                kAddressRule),
      malformed("LineOfNoKind", head + "zz\n" + valid, 3, "\"zz\"", kKindRule),
      malformed("NulByte", head + std::string("01 \0 02\n", 8) + valid, 3,
                "NUL", "!containsNul(line)"),
      malformed("ByteOrderMark", "\xEF\xBB\xBF" + valid, 1, "BOM",
                "!text.starts_with(kByteOrderMark)"),
      malformed("NoClosingLine", head + "@FFE0\n" + lineOf(32) + "\n", 4,
                "\"q\"", kEndRule),
      cut,
      {"LineOf255Characters",
       "@C000\n" + std::string(255, '0') + "\nq\n",
       5,
       {kReader}},
      {"DataLineOf50Values",
       "@C000\n" + lineOf(50) + "\nq\n",
       5,
       {"transferMSP430TXTFile: len < sizeof(data)", kReader}},
      {"EleventhSection",
       sections(11) + "q\n",
       3,
       {"transferMSP430TXTFile: chunkIdx<NUMELS(chunks)", kReader}},
      malformed("DataBeforeTheFirstSection", lineOf(4) + "\n" + valid, 1,
                "\"00\"", "section_ >= 0"),
      malformed("IntelHex",
                ":10C00000214601360121470136007EFE09D2190140\n:00000001FF\n", 1,
                "\":10C00000", kKindRule),
      malformed("TextThatIsNoImage", "This is a README, not an image.\n", 1,
                "\"This\"", kKindRule),
      malformed("EmptyFile", "", 0, "empty", kEndRule),
      {"SectionsWithoutBytes", "@C000\n@C100\nq\n", 9, {kNoBytes}},
      malformed("SectionPastTheAddressSpace",
                head + "@10000\n" + lineOf(16) + "\nq\n", 3, "\"@10000\"",
                kAddressRule),
      // Its last bytes would have gone to 0x0000 and up, where the MCU
      // has its special-function registers.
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
      // Bytes that the loader would write where the chip has no flash.
      outsideFlash("Watchdog", "@0120\n00 80\n",
                   "0x0120-0x0121: the watchdog control register"),
      outsideFlash("FlashController", "@0128\n00 A5\n",
                   "0x0128-0x0129: the flash controller's registers"),
      outsideFlash("ClockRegisters", "@0056\n80 8C\n",
                   "0x0056-0x0057: the clock system's registers"),
      outsideFlash("SpecialFunctionRegisters", "@0000\n" + lineOf(16) + "\n",
                   "0x0000-0x000F: the special function registers"),
      outsideFlash("LoaderStack", "@0200\n" + lineOf(16) + "\n",
                   "0x0200-0x020F: the loader's stack and variables"),
      outsideFlash("DataInRam", "@0400\n" + lineOf(16) + "\n",
                   "0x0400-0x040F: RAM"),
      outsideFlash("LoaderRom", "@0C00\n" + lineOf(16) + "\n",
                   "0x0C00-0x0C0F: the loader's ROM"),
      outsideFlash("VacantBelowMainFlash", "@2100\n" + lineOf(16) + "\n",
                   "0x2100-0x210F: not memory on an F2370"),
      // The same bytes fit a part whose main flash starts lower, and an
      // F2330's RAM ends before 0x0800.
      outsideFlash("BelowAnF2330sFlash", "@C000\n" + lineOf(16) + "\n",
                   "0xC000-0xC00F: not memory on an F2330",
                   {"--part", "F2330"}),
      outsideFlash("PastAnF2330sRam", "@0800\n" + lineOf(16) + "\n",
                   "0x0800-0x080F: not memory on an F2330",
                   {"--part", "F2330"}),
      {"MissingImage", "", 9, {kNotRegistered}, false, ImagePath::kMissing},
      {"ImageIsADirectory",
       "",
       9,
       {kNotRegistered},
       false,
       ImagePath::kDirectory},
  };
}

// Whether `text` names "line N", and not a longer number that starts so.
bool namesLine(const std::string &text, int line) {
  const std::string named = "line " + std::to_string(line);
  const size_t at = text.find(named);
  return at != std::string::npos &&
         (at + named.size() == text.size() ||
          std::isdigit(static_cast<unsigned char>(text[at + named.size()])) ==
              0);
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
  const std::vector<uint8_t> firmware = patternBytes(0x10000 - 0x8000, 11);
  std::copy(firmware.begin(), firmware.end(), before.begin() + 0x8000);
  const std::string load = dir_ + "/before.bin";
  std::ofstream(load, std::ios::binary)
      .write(reinterpret_cast<const char *>(before.data()), before.size());

  std::string text = c.image;
  int line = c.line;
  if (!c.peerCut.empty()) {
    const std::string peer = std::string(kPeerImagesDir) + "/" + c.peerCut;
    std::ifstream in(peer, std::ios::binary);
    if (!in) GTEST_SKIP() << peer << " is absent";
    text.assign(std::istreambuf_iterator<char>(in), {});
    // Half way, and then inside the line there: a cut that keeps the line
    // ends it has would leave a well-formed last line.
    text.resize(text.size() / 2);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    line = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string image = dir_ + "/image.txt";
  if (c.imagePath == ImagePath::kWritten) {
    std::ofstream(image, std::ios::binary) << text;
  } else if (c.imagePath == ImagePath::kDirectory) {
    image = dir_;
  }

  std::vector<std::string> simArgs = c.simArgs;
  simArgs.insert(simArgs.end(), {"--load", load});
  if (!c.simArgs.empty()) {
    // What this part's map keeps of the loaded contents.
    SimProcess loaded(simArgs);
    before = loaded.stop();
  }
  SimProcess sim(simArgs);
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
  if (!c.word.empty()) {
    // The reader's refusal says where and what, in its own line.
    const auto refusal = std::find_if(
        run.logs.begin(), run.logs.end(),
        [](const auto &log) { return log.rfind("Image refused: ", 0) == 0; });
    ASSERT_NE(refusal, run.logs.end()) << run.dump();
    EXPECT_NE(refusal->find(c.word), std::string::npos) << *refusal;
    if (line > 0) {
      EXPECT_TRUE(namesLine(*refusal, line)) << *refusal;
    }
  }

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
