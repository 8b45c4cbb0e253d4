// SPDX-License-Identifier: MIT
#include "common/unique_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

using vandrel::UniqueStream;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueStream, AFileThatCannotBeOpenedLeavesItEmpty) {
  EXPECT_FALSE(UniqueStream::openFile("/nonexistent/dir/file", "r"));
}

TEST(UniqueStream, MovingPassesOwnershipAndClosesTheOneReplaced) {
  UniqueStream first = UniqueStream::openFile("/dev/null", "r");
  UniqueStream second = UniqueStream::openFile("/dev/null", "r");
  ASSERT_TRUE(first && second);
  const int firstFd = fileno(first.get());
  const int secondFd = fileno(second.get());

  UniqueStream moved(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(fileno(moved.get()), firstFd);

  moved = std::move(second);
  EXPECT_FALSE(isOpen(firstFd));
  EXPECT_EQ(fileno(moved.get()), secondFd);
  { const UniqueStream last(std::move(moved)); }
  EXPECT_FALSE(isOpen(secondFd));
}

}  // namespace
