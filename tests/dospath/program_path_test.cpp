#include "dospath/program_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_table.h"

namespace kestrune::dospath {
namespace {

using kestrune::testing::forEachCase;

TEST(ProgramPathTest, SplitsAtSeparatorsThatStartACharacter) {
  struct Case {
    std::string path;
    bool absolute;
    bool trailing;
    std::vector<std::string> components;
  };
  const Case kCases[] = {
      {"DOC\\A.TXT", false, false, {"DOC", "A.TXT"}},
      {"DOC/A.TXT", false, false, {"DOC", "A.TXT"}},
      {"C:\\DOC", true, false, {"DOC"}},
      {"C:A.TXT", false, false, {"A.TXT"}},
      {"c:", false, false, {}},
      {"\\", true, false, {}},
      {"", false, false, {}},
      {"DOC\\", false, true, {"DOC"}},
      {"DOC\\\\A", false, false, {"DOC", "A"}},
      // A drive needs a letter: "1:" is a name.
      {"1:A", false, false, {"1:A"}},
      // 0x5C after a lead byte is its trail, no separator.
      {"\x83\x5C\\A.TXT", false, false, {"\x83\x5C", "A.TXT"}},
      {"\x83\x5C", false, false, {"\x83\x5C"}},
      // A lead byte at the very end keeps its place in the last name.
      {"DOC\\\x83", false, false, {"DOC", "\x83"}},
  };
  forEachCase(kCases, &Case::path, [&](const Case& c) {
    const std::optional<ProgramPath> split = splitProgramPath(c.path);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(c.absolute, split->absolute);
    EXPECT_EQ(c.trailing, split->trailingSeparator);
    const std::vector<std::string> got(split->components.begin(),
                                       split->components.end());
    EXPECT_EQ(c.components, got);
  });
}

TEST(ProgramPathTest, RefusesAZeroByte) {
  EXPECT_FALSE(splitProgramPath(std::string("A\0B", 3)).has_value());
}

TEST(ProgramPathTest, FoldsAsciiLettersAtCharacterStartsOnly) {
  EXPECT_EQ("ABC.TXT", foldNameCase("abc.Txt"));
  EXPECT_EQ("\x83\x61Z", foldNameCase("\x83\x61z"));
  EXPECT_EQ("\xE0\x7A\x81", foldNameCase("\xE0\x7A\x81"));
  EXPECT_EQ("\xA0X", foldNameCase("\xA0x"));  // half-width kana: one byte
}

}  // namespace
}  // namespace kestrune::dospath
