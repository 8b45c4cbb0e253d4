// SPDX-License-Identifier: MIT
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

using vandrel::UniqueFd;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openNull() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFd, ClosesWhatItStillOwns) {
  const int fd = openNull();
  { const UniqueFd owner(fd); }
  EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOnOpen) {
  const int fd = openNull();
  {
    UniqueFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_TRUE(isOpen(fd));
  close(fd);
}

TEST(UniqueFd, MovingPassesOwnershipAndClosesTheOneReplaced) {
  const int first = openNull();
  const int second = openNull();
  {
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(b.get(), first);
    UniqueFd c(second);
    c = std::move(b);
    EXPECT_FALSE(isOpen(second)) << "the replaced descriptor leaks";
    EXPECT_EQ(c.get(), first);
    EXPECT_TRUE(isOpen(first));
  }
  EXPECT_FALSE(isOpen(first));
}

}  // namespace
