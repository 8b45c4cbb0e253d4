// SPDX-License-Identifier: MIT
#include "common/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_registry.h"

namespace {

using vandrel::common::EntryHandle;
using vandrel::common::ObjectHandle;
using vandrel::common::registryEntryFromPath;
using vandrel::common::registryLiveHandles;
using vandrel::test::TempRegistry;

class Registry : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(registryLiveHandles(), 0u); }

  std::string nameOf(const char *path) {
    const EntryHandle entry(registryEntryFromPath(path));
    EXPECT_TRUE(entry) << path;
    char name[128];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(vandrel::common::registryEntryGetName(entry.get(), name), 0);
    return name;
  }

  TempRegistry registry;
};

// Each path would reach an existing directory if it were taken literally.
class RefusedPath : public Registry,
                    public testing::WithParamInterface<const char *> {};

TEST_P(RefusedPath, GivesNoEntry) {
  registry.makeEntry("NxService/secret");
  registry.makeEntry("NxDeviceTree/arm-io");
  EXPECT_EQ(registryEntryFromPath(GetParam()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(OutsideInput, RefusedPath,
                         testing::Values("NxDeviceTree:/../NxService/secret",
                                         "NxDeviceTree:/arm-io/../../NxService",
                                         "NxDeviceTree:/arm-io/..",
                                         "NxDeviceTree:/../..", "..:/",
                                         ".:/NxService", "NxDeviceTree/arm-io",
                                         "NxDeviceTree:arm-io",
                                         ":/NxDeviceTree",
                                         "NxDeviceTree:/missing", "", nullptr));

TEST_F(Registry, PathsNameDirectoriesOfTheirPlane) {
  registry.makeEntry("NxDeviceTree/arm-io/mcu0");
  registry.writeProperty("NxDeviceTree/arm-io", "compatible", "x");
  EXPECT_EQ(nameOf("NxDeviceTree:/"), "NxDeviceTree");
  EXPECT_EQ(nameOf("NxDeviceTree:/arm-io/mcu0"), "mcu0");
  EXPECT_EQ(nameOf("NxDeviceTree://arm-io/./mcu0/"), "mcu0");
  // A property is not an entry.
  EXPECT_EQ(registryEntryFromPath("NxDeviceTree:/arm-io/compatible"), nullptr);
}

TEST_F(Registry, NamePropertyLosesTrailingNulAndNewline) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"R57AP", "R57AP"},
      {std::string("R57AP\0", 6), "R57AP"},
      {"R57AP\n", "R57AP"},
      {std::string("R57AP\n\0", 7), "R57AP"},
      {std::string("R5\0junk", 7), "R5"},
      {"", ""},
  };
  for (const auto &[bytes, expected] : cases) {
    registry.writeRootName(bytes);
    EXPECT_EQ(nameOf("NxService:/"), expected);
  }
}

TEST_F(Registry, LongNameIsCutToTheBuffer) {
  registry.writeRootName(std::string(127, 'a') + "\n");
  EXPECT_EQ(nameOf("NxService:/"), std::string(127, 'a'));
  registry.writeRootName(std::string(300, 'b'));
  EXPECT_EQ(nameOf("NxService:/"), std::string(127, 'b'));
}

TEST_F(Registry, NameFailsWithoutEntry) {
  char name[128];
  EXPECT_NE(vandrel::common::registryEntryGetName(nullptr, name), 0);
}

TEST_F(Registry, GetPropertyReadsNoMoreThanBufferOrFile) {
  registry.writeProperty("NxDeviceTree/options", "boot-args", "abcdef");
  const EntryHandle entry(registryEntryFromPath("NxDeviceTree:/options"));
  ASSERT_TRUE(entry);

  struct Case {
    uint32_t capacity;
    uint32_t stored;
  };
  for (const Case c : {Case{0, 0}, Case{4, 4}, Case{6, 6}, Case{32, 6}}) {
    std::vector<char> buffer(40, '#');
    uint32_t size = c.capacity;
    ASSERT_EQ(vandrel::common::registryEntryGetProperty(
                  entry.get(), "boot-args", buffer.data(), &size),
              0);
    EXPECT_EQ(size, c.stored);
    EXPECT_EQ(std::string(buffer.data(), c.stored),
              std::string("abcdef").substr(0, c.stored));
    EXPECT_EQ(std::string(buffer.begin() + c.stored, buffer.end()),
              std::string(40 - c.stored, '#'))
        << "capacity " << c.capacity;
  }
}

TEST_F(Registry, GetPropertyFailsForWhatIsNoProperty) {
  registry.makeEntry("NxDeviceTree/options/sub");
  registry.writeProperty("NxDeviceTree", "secret", "s");
  const EntryHandle entry(registryEntryFromPath("NxDeviceTree:/options"));
  ASSERT_TRUE(entry);
  for (const char *property : {"missing", "sub", "../secret", "..", ""}) {
    char buffer[8];
    uint32_t size = sizeof buffer;
    EXPECT_NE(vandrel::common::registryEntryGetProperty(entry.get(), property,
                                                        buffer, &size),
              0)
        << property;
  }
  char buffer[8];
  uint32_t size = sizeof buffer;
  EXPECT_NE(vandrel::common::registryEntryGetProperty(nullptr, "boot-args",
                                                      buffer, &size),
            0);
}

TEST_F(Registry, CopiedPropertyHoldsTheFileExactly) {
  const std::string bytes("\x03\x00\x00\x00\xff", 5);
  registry.writeProperty("NxDeviceTree/arm-io/mcu0", "board-rev", bytes);
  const EntryHandle entry(registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  ASSERT_TRUE(entry);
  const ObjectHandle object(
      vandrel::common::registryEntryCopyProperty(entry.get(), "board-rev"));
  ASSERT_TRUE(object);
  const auto copied = vandrel::common::registryObjectBytes(object.get());
  EXPECT_EQ(std::string(copied.begin(), copied.end()), bytes);
  EXPECT_EQ(vandrel::common::registryEntryCopyProperty(entry.get(), "missing"),
            nullptr);
}

TEST_F(Registry, PlaneMembershipFollowsTheRealPath) {
  registry.makeEntry("NxDeviceTree/real/mcu0");
  registry.makeEntry("Elsewhere/mcu0");
  registry.makeEntry("NxDeviceTreeCopy/mcu0");
  registry.symlink("NxDeviceTree/arm-io/inside", "../real/mcu0");
  registry.symlink("NxDeviceTree/arm-io/outside",
                   registry.root() + "/Elsewhere/mcu0");
  // Shares the plane's name as a prefix, but is another directory.
  registry.symlink("NxDeviceTree/arm-io/sibling",
                   registry.root() + "/NxDeviceTreeCopy/mcu0");

  const struct {
    const char *path;
    bool inPlane;
  } cases[] = {
      {"NxDeviceTree:/", true},
      {"NxDeviceTree:/real/mcu0", true},
      {"NxDeviceTree:/arm-io/inside", true},
      {"NxDeviceTree:/arm-io/outside", false},
      {"NxDeviceTree:/arm-io/sibling", false},
  };
  for (const auto &c : cases) {
    const EntryHandle entry(registryEntryFromPath(c.path));
    ASSERT_TRUE(entry) << c.path;
    EXPECT_EQ(
        vandrel::common::registryEntryInPlane(entry.get(), "NxDeviceTree"),
        c.inPlane)
        << c.path;
  }
  const EntryHandle entry(registryEntryFromPath("NxDeviceTree:/real/mcu0"));
  EXPECT_FALSE(vandrel::common::registryEntryInPlane(entry.get(), "NxService"));
  EXPECT_FALSE(vandrel::common::registryEntryInPlane(entry.get(), ".."));
}

TEST_F(Registry, PlaneMembershipHoldsWhenTheRootIsReachedThroughALink) {
  registry.makeEntry("tree/NxDeviceTree/arm-io/mcu0");
  registry.symlink("link", registry.root() + "/tree");
  setenv("VANDREL_REGISTRY", (registry.root() + "/link").c_str(), 1);
  const EntryHandle entry(registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(
      vandrel::common::registryEntryInPlane(entry.get(), "NxDeviceTree"));
}

// Files under /proc report a size of 0; the kernel command line must still
// be read whole when boot-args links to it.
TEST_F(Registry, PropertyLinkedToProcReadsItsContent) {
  std::ifstream file("/proc/cmdline", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (expected.empty()) GTEST_SKIP() << "no /proc/cmdline";
  registry.makeEntry("NxDeviceTree/options");
  registry.symlink("NxDeviceTree/options/boot-args", "/proc/cmdline");
  const EntryHandle entry(registryEntryFromPath("NxDeviceTree:/options"));
  ASSERT_TRUE(entry);
  std::vector<char> buffer(expected.size() + 16);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(vandrel::common::registryEntryGetProperty(entry.get(), "boot-args",
                                                      buffer.data(), &size),
            0);
  EXPECT_EQ(std::string(buffer.data(), size), expected);
}

TEST_F(Registry, RootEntryNeedsTheRegistryDirectory) {
  EXPECT_TRUE(EntryHandle(vandrel::common::registryGetRootEntry()));
  setenv("VANDREL_REGISTRY", (registry.root() + "/absent").c_str(), 1);
  EXPECT_EQ(vandrel::common::registryGetRootEntry(), nullptr);
  EXPECT_EQ(registryEntryFromPath("NxService:/"), nullptr);
}

std::string matchingServiceName(const char *className) {
  const EntryHandle entry(vandrel::common::registryGetMatchingService(
      vandrel::common::registryServiceMatching(className)));
  if (!entry) return "<none>";
  char name[128];
  EXPECT_EQ(vandrel::common::registryEntryGetName(entry.get(), name), 0);
  return name;
}

TEST_F(Registry, ServiceMatchingTakesTheFirstInSortedPathOrder) {
  // Written in reverse, so that creation order cannot pass for sorted order.
  registry.writeProperty("NxService/zeta", "class", "VandrelIOCtrl");
  registry.writeProperty("NxService/alpha/beta", "class", "VandrelIOCtrl\n");
  registry.writeProperty("NxService/alpha/beta", "name", "first");
  registry.writeProperty("NxService/alpha", "class", "VandrelIOCtrlX");
  registry.writeProperty("NxDeviceTree/aaa", "class", "VandrelIOCtrl");

  EXPECT_EQ(matchingServiceName("VandrelIOCtrl"), "first");
  EXPECT_EQ(matchingServiceName("VandrelIOCtrlX"), "alpha");
  EXPECT_EQ(matchingServiceName("VandrelIO"), "<none>");
  EXPECT_EQ(vandrel::common::registryGetMatchingService(nullptr), nullptr);
}

TEST_F(Registry, ServiceMatchingWithoutServicePlaneFindsNothing) {
  registry.writeProperty("NxDeviceTree/svc", "class", "VandrelIOCtrl");
  EXPECT_EQ(matchingServiceName("VandrelIOCtrl"), "<none>");
}

}  // namespace
