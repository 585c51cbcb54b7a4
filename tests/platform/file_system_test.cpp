/*
 * Checks how two FileTime values compare, running each table row through <, == and >=.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "support/case_table.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::forEachCase;

TEST(FileTimeTest, OrdersBySecondsThenNanoseconds) {
  struct Case {
    FileTime a;
    FileTime b;
    bool less;
    bool equal;
  };
  // The nanoseconds decide only between equal seconds: {1, 999999999} comes before {2, 0}, and
  // {-1, 5} before {0, 0}, where comparing nanoseconds first would fail.
  const Case kCases[] = {
      {{1, 0}, {1, 0}, false, true},
      {{1, 0}, {1, 1}, true, false},
      {{1, 999999999}, {2, 0}, true, false},
      {{2, 0}, {1, 999999999}, false, false},
      {{-1, 5}, {0, 0}, true, false},
  };
  const auto label = [](const Case& c) {
    return ::testing::Message() << c.a.seconds << "." << c.a.nanoseconds << " vs "
                                << c.b.seconds << "." << c.b.nanoseconds;
  };
  forEachCase(kCases, label, [&](const Case& c) {
    EXPECT_EQ(c.less, c.a < c.b);
    EXPECT_EQ(c.equal, c.a == c.b);
    // Equal times must satisfy >= too, as the first row requires.
    EXPECT_EQ(!c.less, c.a >= c.b);
  });
}

}  // namespace
}  // namespace kestrune::platform
