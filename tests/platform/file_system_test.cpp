#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"

namespace kestrune::platform {
namespace {

TEST(FileTimeTest, OrdersBySecondsThenNanoseconds) {
  struct Case {
    FileTime a;
    FileTime b;
    bool less;
    bool equal;
  };
  const Case kCases[] = {
      {{1, 0}, {1, 0}, false, true},
      {{1, 0}, {1, 1}, true, false},
      {{1, 999999999}, {2, 0}, true, false},
      {{2, 0}, {1, 999999999}, false, false},
      {{-1, 5}, {0, 0}, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.a.seconds << "." << c.a.nanoseconds
                                      << " vs " << c.b.seconds << "."
                                      << c.b.nanoseconds);
    EXPECT_EQ(c.less, c.a < c.b);
    EXPECT_EQ(c.equal, c.a == c.b);
    EXPECT_EQ(!c.less, c.a >= c.b);
  }
}

TEST(FileSystemInForceTest, IsTheHostsUnlessReplaced) {
  FileSystem& host = fileSystem();
  EXPECT_NE(nullptr, dynamic_cast<PosixFileSystem*>(&host));
  EXPECT_EQ(&host, &fileSystem());

  PosixFileSystem other;
  EXPECT_EQ(&host, replaceFileSystem(&other));
  EXPECT_EQ(&other, &fileSystem());
  EXPECT_EQ(&other, replaceFileSystem(nullptr));
  EXPECT_EQ(&host, &fileSystem());
}

}  // namespace
}  // namespace kestrune::platform
