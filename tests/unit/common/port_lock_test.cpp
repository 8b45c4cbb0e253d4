// SPDX-License-Identifier: MIT
// The port lock: the second taker is refused, and the holder is found both
// through a descriptor and by path without opening the device, also through
// the symbolic link a udev rule gives a port. A plain file stands in for the
// device: the lock and /proc/locks treat every inode alike.
#include "common/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "common/unique_fd.h"
#include "support/temp_dir.h"

namespace {

using vandrel::UniqueFd;
using vandrel::common::lockPort;
using vandrel::common::portLockHolder;
using vandrel::common::portPathLocked;

// Named by its command line: this test program and the filter it runs with.
std::string thisProcess() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(cmdline)),
                   std::istreambuf_iterator<char>());
  for (char &c : line) c = c == '\0' ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > 100) line = line.substr(0, 97) + "...";
  return "process " + std::to_string(getpid()) + " (" + line + ")";
}

TEST(PortLock, TheSecondTakerIsRefusedAndFindsTheHolder) {
  const vandrel::test::TempDir dir("vandrel-lock");
  ASSERT_FALSE(dir.path().empty());
  const std::string device = dir.path() + "/ttyUSB0";
  const std::string link = dir.path() + "/cu.mcu-bsl0";
  { std::ofstream(device).put('\0'); }
  ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);

  std::string holder = "stale";
  EXPECT_FALSE(portPathLocked(link.c_str(), holder));
  EXPECT_EQ(holder, "");

  UniqueFd first(open(device.c_str(), O_RDWR | O_CLOEXEC));
  UniqueFd second(open(link.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_NE(first.get(), -1);
  ASSERT_NE(second.get(), -1);
  ASSERT_EQ(lockPort(first.get()), 0);
  errno = 0;
  EXPECT_EQ(lockPort(second.get()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(portLockHolder(second.get()), thisProcess());
  for (const std::string &path : {device, link}) {
    EXPECT_TRUE(portPathLocked(path.c_str(), holder)) << path;
    EXPECT_EQ(holder, thisProcess()) << path;
  }

  // The lock goes with the holder's close.
  first = UniqueFd();
  EXPECT_FALSE(portPathLocked(link.c_str(), holder));
  EXPECT_EQ(portLockHolder(second.get()), "");
  EXPECT_EQ(lockPort(second.get()), 0);
}

TEST(PortLock, APathThatDoesNotExistIsNotHeld) {
  std::string holder;
  EXPECT_FALSE(portPathLocked("/nonexistent/ttyUSB0", holder));
  EXPECT_FALSE(portPathLocked(nullptr, holder));
}

}  // namespace
