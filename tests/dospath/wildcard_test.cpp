#include "dospath/wildcard.h"

#include <string>

#include <gtest/gtest.h>

#include "support/case_table.h"

namespace kestrune::dospath {
namespace {

using kestrune::testing::forEachCase;

TEST(DosWildcardTest, MatchesFieldByField) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case kCases[] = {
      // Case never matters outside two-byte characters.
      {"readme.txt", "README.TXT", true},
      {"README.TXT", "readme.txt", true},
      {"README.TXT", "README.TX", false},
      // "*" takes the rest of its field only; what follows it is ignored.
      {"53194_ruby_44732.txt", "*.TXT", true},
      {"a.txt", "*", false},
      {"README", "*", true},
      {"b.txt", "*A.TXT", true},
      {"abcdef.txt", "A*.T*", true},
      // "*.*" finds everything, with or without an extension.
      {"README", "*.*", true},
      {"x.y.txt", "*.*", true},
      {".", "*.*", true},
      {"..", "*.*", true},
      // The last "." splits: the base may hold dots of its own.
      {"x.y.txt", "X.Y.*", true},
      {"x.y.txt", "X.*", false},
      {"chapter.one.txt", "*.ONE", false},
      // A pattern ending in "." wants no extension.
      {"README", "README.", true},
      {"README.TXT", "README.", false},
      {"README", "README.TXT", false},
      // "?" is one byte, or nothing once the name's field is over.
      {"a.txt", "?.TXT", true},
      {"ab.txt", "?.TXT", false},
      {"ab.txt", "???.TXT", true},
      {"abcd.txt", "???.TXT", false},
      {"a.t", "A.T??", true},
      {"a", "A.???", true},
      // Long names have no field limit either way.
      {"averyveryverylongname.textfile", "AVERYVERYVERYLONGNAME.TEXTFILE", true},
      {"averyveryverylongname.textfile", "AVERYVERY.TEXTFILE", false},
      // Two-byte characters: trail bytes are never folded, and "?" is a byte.
      {"\x83\x61.txt", "\x83\x61.TXT", true},
      {"\x83\x61.txt", "\x83\x41.TXT", false},
      {"\x83\x61.txt", "?.TXT", false},
      {"\x83\x61.txt", "??.TXT", true},
      // A trail "?" in the pattern is part of its character, no wildcard.
      {"\x83x.txt", "\x83?.TXT", false},
      {"\x83?.txt", "\x83?.TXT", true},
      // A trail "." splits nothing, in the name or the pattern.
      {"\x83.", "\x83.", true},
      {"\x83.", "*.", true},
      {"\x83.", "*.*", true},
  };
  const auto label = [](const Case& c) {
    return ::testing::Message() << "name " << c.name << " pattern " << c.pattern;
  };
  forEachCase(kCases, label, [&](const Case& c) {
    EXPECT_EQ(c.matches, matchesDosWildcard(c.name, c.pattern));
  });
}

// A hidden name is reached when typed whole; an unaddressable one never.
TEST(DosWildcardTest, HiddenAndUnreachableNamesAreNeverSearchable) {
  struct Case {
    std::string name;
    bool hidden;
    bool addressable;
  };
  const Case kCases[] = {
      {"a.txt", false, true},    {".", false, true},         {"..", false, true},
      {".hidden", true, true},   {"...", true, true},        {".txt", true, true},
      {"a\\b", false, false},    {"\x83\\b", false, true},   {"a.", false, true},
      {"\x83\\\\", false, false}, {".a\\b", true, false},    {"", false, false},
      // Read as a drive at the start of a path: a recursion into "x:" from
      // the working directory searched the host's root.
      {"x:", false, false},      {"C:notes.txt", false, false}, {"1:x", false, true},
      {"ab:c", false, true},     {"\x83:", false, true},
  };
  forEachCase(kCases, [&](const Case& c) {
    EXPECT_EQ(c.hidden, isHiddenName(c.name));
    EXPECT_EQ(c.addressable, isAddressableName(c.name));
    EXPECT_EQ(!c.hidden && c.addressable, isSearchableName(c.name));
  });
}

}  // namespace
}  // namespace kestrune::dospath
