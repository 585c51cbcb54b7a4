// Runs a test's table of cases, so that a failure names the case it came
// from: its place in the table, counted from 1, and a label.
//
//   forEachCase(kCases, [&](const Case& c) { EXPECT_EQ(c.out, f(c.in)); });
//   forEachCase(kCases, &Case::path, [&](const Case& c) { ... });
//
// Without a label the case's `name` field is the label; a label is a member
// pointer or a function of the case, and what it gives must be printable by
// ::testing::Message (a null `const char*` prints as "(null)").
//
// A fatal assertion ends the case it fails in, and the cases after it still
// run: one wrong case does not hide whether the others hold.
#ifndef KESTRUNE_TESTS_SUPPORT_CASE_TABLE_H_
#define KESTRUNE_TESTS_SUPPORT_CASE_TABLE_H_

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace kestrune::testing {

template <typename Cases, typename Label, typename Check>
void forEachCase(const Cases& cases, Label label, Check check) {
  std::size_t place = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << ++place << ": " << std::invoke(label, c));
    check(c);
  }
}

template <typename Cases, typename Check>
void forEachCase(const Cases& cases, Check check) {
  forEachCase(cases, [](const auto& c) -> const auto& { return c.name; }, check);
}

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_CASE_TABLE_H_
