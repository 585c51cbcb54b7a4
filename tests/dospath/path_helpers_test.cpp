#include "dospath/path_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/case_table.h"

namespace kestrune::dospath {
namespace {

using kestrune::testing::forEachCase;

// A heap copy of exactly the path and its terminator, so that a scan that
// runs past the terminator is caught by the address sanitizer.
std::unique_ptr<char[]> exactCopy(const std::string& path) {
  auto copy = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(copy.get(), path.c_str(), path.size() + 1);
  return copy;
}

std::string hexOf(const std::string& bytes) {
  std::string out;
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    out += ' ';
  }
  return out;
}

TEST(PathHelpersTest, ScansPassOverTrailBytes) {
  struct Case {
    std::string path;
    std::string upper;
    int firstSeparator, lastSeparator, firstDot, lastDot, directoryPart;
  };
  const Case kCases[] = {
      // docソ\aッb.txt: ソ is 83 5C, ッ is 83 62.
      {"doc\x83\x5C\\a\x83\x62" "b.txt", "DOC\x83\x5C\\A\x83\x62" "B.TXT", 5, 5, 10, 10, 6},
      {"doc\\sub\\a.b.txt", "DOC\\SUB\\A.B.TXT", 3, 7, 9, 11, 8},
      {"c:", "C:", -1, -1, -1, -1, 2},
      {"c:a.txt", "C:A.TXT", -1, -1, 3, 3, 2},
      {"\\a.txt", "\\A.TXT", 0, 0, 2, 2, 1},
      {"a.txt", "A.TXT", -1, -1, 1, 1, 0},
      {"doc\\", "DOC\\", 3, 3, -1, -1, 4},
      {"", "", -1, -1, -1, -1, 0},
      // A lead byte last: its trail would be the terminator.
      {"a\x83", "A\x83", -1, -1, -1, -1, 0},
      {"a\\\x83\x5C", "A\\\x83\x5C", 1, 1, -1, -1, 2},
      // 0xFF is a character of its own; after 0x80, 0xFD, 0xFE a byte is passed over.
      {"\xFF\\a", "\xFF\\A", 1, 1, -1, -1, 2},
      {"\x80\\a", "\x80\\A", -1, -1, -1, -1, 0},
      {"\xFD" "a\\b", "\xFD" "a\\B", 2, 2, -1, -1, 3},
      {"\xFE.a.", "\xFE.A.", -1, -1, 3, 3, 0},
  };
  forEachCase(kCases, [](const Case& c) { return hexOf(c.path); }, [&](const Case& c) {
    auto path = exactCopy(c.path);
    EXPECT_EQ(c.firstSeparator, findFirstByte(path.get(), '\\'));
    EXPECT_EQ(c.lastSeparator, findLastByte(path.get(), '\\'));
    EXPECT_EQ(c.firstDot, findFirstByte(path.get(), '.'));
    EXPECT_EQ(c.lastDot, findLastByte(path.get(), '.'));
    EXPECT_EQ(c.directoryPart, measureDirectoryPart(path.get()));
    EXPECT_EQ(c.path, std::string(path.get())) << "measuring alone changes nothing";

    upperCasePath(path.get());
    EXPECT_EQ(hexOf(c.upper), hexOf(path.get()));

    // A path handed as a piece of a longer text is measured on the piece:
    // the bytes after it are no part of it.
    const std::string text = c.path + "\\X:Y";
    const std::string_view piece(text.data(), c.path.size());
    EXPECT_EQ(c.directoryPart, measureDirectoryPart(piece));
    EXPECT_EQ(piece.substr(static_cast<std::size_t>(c.directoryPart)), namePart(piece));
  });
}

TEST(PathHelpersTest, FindByteFromStepsFromSeparatorToSeparator) {
  // ソ\ソ\a: each ソ carries a 5C trail that is no separator.
  const auto path = exactCopy("\x83\x5C\\\x83\x5C\\a");
  struct Case {
    int start;
    int found;
  };
  const Case kCases[] = {
      {0, 2}, {3, 5}, {6, -1},
      {7, -1},   // at the terminator
      {8, -1},   // past it: nothing is read there
      {-1, -1},
  };
  forEachCase(kCases, &Case::start, [&](const Case& c) {
    EXPECT_EQ(c.found, findByteFrom(path.get(), c.start, '\\'));
  });
}

TEST(PathHelpersTest, SlashesAtCharacterStartsBecomeBackslashes) {
  struct Case {
    std::string typed;
    std::string taken;
  };
  const Case kCases[] = {
      {"doc/sub/*.txt", "doc\\sub\\*.txt"},
      {"/a", "\\a"},
      {"c:/out/", "c:\\out\\"},
      {"\x83/a/b", "\x83/a\\b"},  // a 2F trail byte stays
      {"", ""},
  };
  forEachCase(kCases, [](const Case& c) { return hexOf(c.typed); }, [&](const Case& c) {
    auto path = exactCopy(c.typed);
    slashesToBackslashes(path.get());
    EXPECT_EQ(hexOf(c.taken), hexOf(path.get()));
  });
}

}  // namespace
}  // namespace kestrune::dospath
