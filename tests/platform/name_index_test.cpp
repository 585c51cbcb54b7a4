#include "platform/name_index.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dospath/program_path.h"
#include "support/case_table.h"
#include "support/seeded_random.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::forEachCase;

std::vector<std::string> inOrder(const NameIndex& index) {
  std::vector<std::string> names;
  index.forEach([&](const std::string& name) { names.push_back(name); });
  return names;
}

TEST(NameIndexTest, FindsExactBytesFirstThenTheFirstFoldedInByteOrder) {
  NameIndex index;
  for (const char* name : {"readme.TXT", "README.txt", "Readme.txt", "x"}) {
    index.add(name);
  }
  struct Case {
    const char* component;
    std::optional<std::string> found;
  };
  const Case kCases[] = {
      {"Readme.txt", "Readme.txt"},
      {"readme.TXT", "readme.TXT"},
      {"README.TXT", "README.txt"},  // "README.txt" < "Readme.txt" < "readme..."
      {"X", "x"},
      {"y", std::nullopt},
  };
  forEachCase(kCases, &Case::component, [&](const Case& c) {
    EXPECT_EQ(c.found, index.find(c.component));
  });
}

TEST(NameIndexTest, RemovingTheFirstFoldedMatchFallsToTheNext) {
  NameIndex index;
  index.add("b.txt");
  index.add("B.TXT");
  EXPECT_EQ("B.TXT", index.find("B.Txt"));
  EXPECT_TRUE(index.remove("B.TXT"));
  EXPECT_FALSE(index.remove("B.TXT"));
  EXPECT_EQ("b.txt", index.find("B.Txt"));
  EXPECT_TRUE(index.remove("b.txt"));
  EXPECT_EQ(std::nullopt, index.find("B.Txt"));
  EXPECT_FALSE(index.contains("b.txt"));
}

TEST(NameIndexTest, KnowsWhetherTwoNamesDifferOnlyInCase) {
  NameIndex index;
  struct Step {
    bool add;
    const char* name;
    bool twins;
  };
  const Step kSteps[] = {
      {true, "a.txt", false}, {true, "b.txt", false},  {true, "A.TXT", true},
      {true, "B.txt", true},  {false, "a.txt", true},  {false, "b.txt", false},
      {true, "a.Txt", true},  {false, "A.TXT", false}, {false, "x", false},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::string(step.add ? "+" : "-") + step.name);
    if (step.add) {
      index.add(step.name);
    } else {
      index.remove(step.name);
    }
    EXPECT_EQ(step.twins, index.hasTwins());
  }
}

TEST(NameIndexTest, KeepsTheOrderOfAddingThroughRemovalsAndCompaction) {
  NameIndex index;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "n" + std::to_string(199 - i);
    ASSERT_TRUE(index.add(name));
    if (i % 4 == 3) expected.push_back(name);
  }
  EXPECT_FALSE(index.add("n0"));
  // Removing three in four forces the order to be rebuilt on the way.
  for (int i = 0; i < 200; ++i) {
    if (i % 4 != 3) {
      ASSERT_TRUE(index.remove("n" + std::to_string(199 - i)));
    }
  }
  index.add("late");
  expected.push_back("late");
  EXPECT_EQ(expected, inOrder(index));
  EXPECT_EQ(expected.size(), index.size());
  // Positions survived the rebuild: a later removal still finds its slot.
  ASSERT_TRUE(index.remove(expected.front()));
  expected.erase(expected.begin());
  EXPECT_EQ(expected, inOrder(index));
}

// A few names are found by a scan, many through a hash table: the same
// answers either way, through adds, removals and rebuilds, with twins.
TEST(NameIndexTest, ManyNamesAnswerAsFewDo) {
  const std::vector<std::string> names = {"a.txt", "A.TXT", "a.Txt", "b.txt", "B.TXT",
                                          "\x83\x61.txt", "\x83\x41.TXT", "c"};
  NameIndex few;
  NameIndex many;
  for (int i = 0; i < 300; ++i) many.add("filler" + std::to_string(i));
  testing::SeededRandom random(3);
  for (int step = 0; step < 3000; ++step) {
    const std::string& name = random.pick(names);
    const bool add = random.below(2) != 0;
    SCOPED_TRACE(std::to_string(step) + (add ? " +" : " -") + name);
    if (add) {
      ASSERT_EQ(few.add(name), many.add(name));
    } else {
      ASSERT_EQ(few.remove(name), many.remove(name));
    }
    if (step % 7 == 0) {  // removals of fillers rebuild the table now and then
      many.remove("filler" + std::to_string(step % 300));
      many.add("filler" + std::to_string(step % 300));
    }
    ASSERT_EQ(few.hasTwins(), many.hasTwins());
    ASSERT_EQ(few.size() + 300, many.size());
    for (const std::string& probe : names) {
      ASSERT_EQ(few.find(probe), many.find(probe)) << probe;
      ASSERT_EQ(few.contains(probe), many.contains(probe)) << probe;
    }
  }
}

// Against the rule itself, by brute force: exact bytes, else the least in
// byte order of the names whose folded forms are equal. The names mix the
// bytes that folding must tell apart: small and capital letters as
// characters and as trail bytes, a trail 0x5C, a lead byte at the end.
TEST(NameIndexTest, FindsWhatFoldingEveryNameWouldFind) {
  const std::vector<std::string> pieces = {"a", "A", "b", "\x83" "a", "\x83" "A", "\x83\\",
                                           "\xE0" "b", "."};
  testing::SeededRandom random(11);
  const auto randomName = [&] {
    std::string name;
    const std::size_t length = 1 + random.below(3);
    for (std::size_t i = 0; i < length; ++i) name += random.pick(pieces);
    if (random.below(8) == 0) name += '\x83';  // a lead byte without its trail
    return name;
  };
  for (const std::size_t fillers : {0, 40}) {
    SCOPED_TRACE(fillers);
    NameIndex index;
    std::vector<std::string> model;
    for (std::size_t i = 0; i < fillers; ++i) {
      index.add("filler" + std::to_string(i));
      model.push_back("filler" + std::to_string(i));
    }
    for (int step = 0; step < 2000; ++step) {
      const std::string name = randomName();
      const auto at = std::find(model.begin(), model.end(), name);
      if (random.below(3) != 0) {
        ASSERT_EQ(index.add(name), at == model.end()) << name;
        if (at == model.end()) model.push_back(name);
      } else {
        ASSERT_EQ(index.remove(name), at != model.end()) << name;
        if (at != model.end()) model.erase(at);
      }
      const std::string probe = randomName();
      std::optional<std::string> expected;
      bool twins = false;
      for (const std::string& held : model) {
        const std::string fold = dospath::foldNameCase(held);
        for (const std::string& other : model) {
          twins = twins || (&other != &held && dospath::foldNameCase(other) == fold);
        }
        if (fold != dospath::foldNameCase(probe)) continue;
        if (!expected || held < *expected) expected = held;
      }
      if (std::find(model.begin(), model.end(), probe) != model.end()) expected = probe;
      ASSERT_EQ(index.find(probe), expected) << probe;
      ASSERT_EQ(index.contains(probe), expected == probe) << probe;
      ASSERT_EQ(index.hasTwins(), twins);
    }
  }
}

}  // namespace
}  // namespace kestrune::platform
