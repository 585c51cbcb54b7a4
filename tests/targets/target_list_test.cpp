#include "targets/target_list.h"

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/tool_profile.h"
#include "dospath/path_helpers.h"
#include "output/conversion_job.h"
#include "output/output_job.h"
#include "output/run_profile.h"
#include "platform/file_system.h"
#include "report/fatal.h"
#include "report/reporter.h"
#include "support/case_table.h"
#include "support/fake_file_system.h"
#include "support/memory_streams.h"
#include "support/null_file_system.h"
#include "support/process_runner.h"
#include "support/seeded_random.h"
#include "targets/target_processing.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::forEachCase;
using testing::SeededRandom;
using testing::StringOutput;

// For lists whose searches pass nothing by: a notice would go nowhere.
Reporter& unheard() {
  static StringOutput sink;
  static Reporter report(sink);
  return report;
}

// The list in processing order, a subdirectory entry followed by its own
// list in braces: "A.TXT M\*.TXT{M\B.TXT} Z.TXT".
std::string describe(const TargetList& list, const std::string& directory) {
  std::string out;
  for (const TargetEntry& entry : list) {
    if (!out.empty()) out += ' ';
    out += directory;
    out += list.name(entry);
    if (entry.nestedList != nullptr) {
      std::string nested = directory + std::string(list.subdirectoryPart(entry));
      dospath::upperCasePath(nested.data());
      out += '{' + describe(*entry.nestedList, nested) + '}';
    }
  }
  return out;
}

std::string describe(const TargetList& list) {
  return describe(list, std::string(list.directory()));
}

TEST(TargetListTest, OrderAndNesting) {
  struct Case {
    const char* name;
    const char* target;
    bool recursive;
    std::int8_t sort;
    const char* expected;
  };
  // Found in this host order: Z.TXT, A.TXT, M.TXT, then the directory M
  // with N.TXT and B.TXT, then the empty directory E.
  const Case kCases[] = {
      {"files only", "*.TXT", false, 0, "Z.TXT A.TXT M.TXT"},
      {"unsorted: files, then subdirectories", "*.TXT", true, 0,
       "Z.TXT A.TXT M.TXT M\\*.TXT{M\\N.TXT M\\B.TXT} E\\*.TXT{}"},
      // "." sorts before "\": the file M.TXT comes before the entry M\*.TXT.
      {"ascending, subtree at its place", "*.TXT", true, 1,
       "A.TXT E\\*.TXT{} M.TXT M\\*.TXT{M\\B.TXT M\\N.TXT} Z.TXT"},
      {"descending, nested lists too", "*.TXT", true, -1,
       "Z.TXT M\\*.TXT{M\\N.TXT M\\B.TXT} M.TXT E\\*.TXT{} A.TXT"},
      {"lower-case target: directory part upper-cased", "m\\*.txt", false, 0,
       "M\\N.TXT M\\B.TXT"},
      {"drive prefix", "C:*.TXT", true, 1,
       "C:A.TXT C:E\\*.TXT{} C:M.TXT C:M\\*.TXT{C:M\\B.TXT C:M\\N.TXT} C:Z.TXT"},
      {"root", "\\*.TXT", false, 1, "\\A.TXT \\M.TXT \\Z.TXT"},
      {"no wildcard, recursive", "N.TXT", true, 0, "M\\N.TXT{M\\N.TXT} E\\N.TXT{}"},
      {"nothing matches", "*.DOC", false, 0, ""},
      {"missing directory", "NOWHERE\\*.TXT", true, 0, ""},
  };
  FakeFileSystem fs;
  fs.addFile("Z.TXT", "");
  fs.addFile("A.TXT", "");
  fs.addFile("M.TXT", "");
  fs.addFile("M\\N.TXT", "");
  fs.addFile("M\\B.TXT", "");
  fs.addDirectory("E");
  forEachCase(kCases, [&](const Case& c) {
    const TargetList list(fs, unheard(), c.target, c.recursive, c.sort);
    EXPECT_EQ(c.expected, describe(list));
    EXPECT_EQ(*c.expected == '\0', list.empty());
  });
}

// A list keeps only its entries' names; the walk puts each file's path
// together as its search found it: the directories upper-cased, as the
// nested patterns are searched, the names as the host spells them.
TEST(TargetListTest, FilesWalkGivesThePathsTheSearchesFound) {
  struct Case {
    const char* name;
    const char* target;
    std::int8_t sort;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"lower-case tree", "doc\\*.txt", 0,
       {"DOC\\b.txt", "DOC\\a.txt", "DOC\\SUB\\c.txt", "DOC\\SUB\\DEEP\\d.txt",
        "DOC\\MIXED\\e.txt"}},
      // Sorted by the paths as found: Mixed\ before a.txt before sub\ (bytes).
      {"sorted, with a drive", "c:doc\\*.txt", 1,
       {"C:DOC\\MIXED\\e.txt", "C:DOC\\a.txt", "C:DOC\\b.txt", "C:DOC\\SUB\\c.txt",
        "C:DOC\\SUB\\DEEP\\d.txt"}},
  };
  FakeFileSystem fs;
  fs.addFile("doc\\b.txt", "");
  fs.addFile("doc\\a.txt", "");
  fs.addFile("doc\\sub\\c.txt", "");
  fs.addFile("doc\\sub\\deep\\d.txt", "");
  fs.addFile("doc\\Mixed\\e.txt", "");
  forEachCase(kCases, [&](const Case& c) {
    const TargetList list(fs, unheard(), c.target, true, c.sort);
    std::vector<std::string> paths;
    TargetFiles files(list);
    while (const std::string* path = files.next()) paths.push_back(*path);
    EXPECT_EQ(c.expected, paths);
  });
}

TEST(TargetListTest, DirectoriesAreNeverFileEntries) {
  FakeFileSystem fs;
  fs.addFile("PLAIN\\A.TXT", "");
  fs.addFile("C.TXT\\A.TXT", "");  // a directory whose name matches *.TXT
  const TargetList files(fs, unheard(), "*.TXT", false, 1);
  EXPECT_EQ("", describe(files));
  const TargetList tree(fs, unheard(), "*.TXT", true, 1);
  EXPECT_EQ("C.TXT\\*.TXT{C.TXT\\A.TXT} PLAIN\\*.TXT{PLAIN\\A.TXT}", describe(tree));
}

// A subdirectory whose name ends in a lead byte (a Linux name can) would get
// the nested pattern T\D<0x83>\*.TXT, whose "\" is that lead's trail: the
// nested search would name T again and recurse until the stack ran out.
TEST(TargetListTest, SubdirectoryEndingInALeadByteIsPassedBy) {
  FakeFileSystem fs;
  fs.addFile("T\\A.TXT", "");
  fs.addDirectory("T\\D\x83");
  fs.addFile("T\\SUB\\B.TXT", "");
  const TargetList tree(fs, unheard(), "T\\*.TXT", true, 1);
  EXPECT_EQ("T\\A.TXT T\\SUB\\*.TXT{T\\SUB\\B.TXT}", describe(tree));
}

// A directory "X:" where the search begins would get the nested pattern
// X:\*.TXT, which reads as the drive X: and its root directory: on the
// host a recursion over the whole disk, here over the same tree again.
TEST(TargetListTest, SubdirectoryThatReadsAsADriveIsPassedBy) {
  FakeFileSystem fs;
  fs.addFile("A.TXT", "");
  fs.addFile("\\X:\\B.TXT", "");
  const TargetList tree(fs, unheard(), "*.TXT", true, 1);
  EXPECT_EQ("A.TXT", describe(tree));
}

// Answers each search from a script: the entries that a pattern and mask
// yield, in order; an unscripted search has ended at once. Nothing else is
// ever asked of it by a target list.
class ScriptedSearches final : public testing::NullFileSystem {
 public:
  std::map<std::pair<std::string, std::uint16_t>, std::vector<platform::FoundEntry>> script;

  std::unique_ptr<platform::DirectorySearch> startSearch(std::string_view pattern,
                                                         std::uint16_t mask) override {
    const auto found = script.find({std::string(pattern), mask});
    return std::make_unique<testing::ListedSearch>(
        found == script.end() ? std::vector<platform::FoundEntry>{} : found->second);
  }
};

// Equal paths keep the order in which they were found, in both directions.
// No host yields two names that make one path, so the file search here
// yields the name D\*.TXT, whose path equals the nested pattern that the
// subdirectory D makes, found later; only the entry with a list says which
// is which.
TEST(TargetListTest, SortingKeepsEqualPathsInTheOrderFound) {
  ScriptedSearches fs;
  // The list asks for kinds only (kKindOnly).
  constexpr std::uint16_t kFiles = platform::kKindOnly;
  constexpr std::uint16_t kDirectories = platform::kDirectoryAttribute | platform::kKindOnly;
  fs.script[{"*.TXT", kFiles}] = {{"B.TXT", 0}, {"D\\*.TXT", 0}, {"A.TXT", 0}};
  fs.script[{"*.*", kDirectories}] = {
      {".", platform::kDirectoryAttribute},
      {"..", platform::kDirectoryAttribute},
      {"D", platform::kDirectoryAttribute}};
  fs.script[{"D\\*.TXT", kFiles}] = {{"N.TXT", 0}};
  struct Case {
    std::int8_t sort;
    const char* expected;
  };
  const Case kCases[] = {
      {0, "B.TXT D\\*.TXT A.TXT D\\*.TXT{D\\N.TXT}"},
      {1, "A.TXT B.TXT D\\*.TXT D\\*.TXT{D\\N.TXT}"},
      {-1, "D\\*.TXT D\\*.TXT{D\\N.TXT} B.TXT A.TXT"},
  };
  forEachCase(kCases, [](const Case& c) { return static_cast<int>(c.sort); }, [&](const Case& c) {
    EXPECT_EQ(c.expected, describe(TargetList(fs, unheard(), "*.TXT", true, c.sort)));
  });
}

// The notice of a directory that may not be read, built by iconv from the
// text a user reads.
std::string unreadable(const std::string& directory) {
  return testing::crlf(testing::toShiftJis(
      "ディレクトリ " + directory + " が読めません（Permission denied）。 Directory " +
      directory + " can't be read: Permission denied.\n"));
}

// What the searches pass by is told in the order one search after the
// other meets it, not in the order of the sorted list: a directory's own
// notices, then each subdirectory's tree in the order found.
TEST(TargetListTest, NoticesComeInTheOrderTheSearchesMeetThem) {
  FakeFileSystem fs;
  fs.addFile("Z\\DEEP\\A.TXT", "");
  fs.addFile("Z\\x.txt", "");
  fs.addFile("Z\\X.TXT", "");
  fs.addFile("A\\B.TXT", "");
  fs.addFile("M.TXT", "");
  fs.refuseListing("Z\\DEEP");
  fs.refuseListing("A");
  const std::string expected =
      testing::crlf(testing::toShiftJis(
          "Z\\x.txt は Z\\X.TXT と大文字小文字だけが違うので飛ばします。 Z\\x.txt is passed "
          "by: it differs from Z\\X.TXT only in case.\n")) +
      unreadable("Z\\DEEP") + unreadable("A");
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    StringOutput error;
    Reporter report(error);
    const TargetList list(fs, report, "*.TXT", true, 1, threads);
    EXPECT_EQ("A\\*.TXT{} M.TXT Z\\*.TXT{Z\\DEEP\\*.TXT{} Z\\X.TXT}", describe(list));
    EXPECT_EQ(expected, error.str());
  }
}

// Answers searches from a fake tree, but runs out of memory at one.
class ExhaustedAt final : public testing::NullFileSystem {
 public:
  ExhaustedAt(FakeFileSystem& tree, std::string pattern)
      : tree_(tree), pattern_(std::move(pattern)) {}
  std::unique_ptr<platform::DirectorySearch> startSearch(std::string_view pattern,
                                                         std::uint16_t mask) override {
    if (pattern == pattern_) throw std::bad_alloc();
    return tree_.startSearch(pattern, mask);
  }

 private:
  FakeFileSystem& tree_;
  std::string pattern_;
};

// Memory that runs out in one search ends the list with std::bad_alloc,
// after what the searches before it passed by, as one search after the
// other would tell it; on several threads what is told is a beginning of
// that, and nothing after the failed search.
TEST(TargetListTest, MemoryRunningOutTellsWhatCameBeforeAndThrows) {
  FakeFileSystem fs;
  fs.addFile("A\\1.TXT", "");
  fs.addFile("B\\C\\2.TXT", "");
  fs.addFile("B\\D\\3.TXT", "");
  fs.addFile("E\\4.TXT", "");
  fs.refuseListing("A");
  fs.refuseListing("B\\C");
  fs.refuseListing("E");
  ExhaustedAt exhausted(fs, "B\\D\\*.TXT");
  const std::string before = unreadable("A") + unreadable("B\\C");
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    StringOutput error;
    Reporter report(error);
    EXPECT_THROW(TargetList(exhausted, report, "*.TXT", true, 1, threads), std::bad_alloc);
    if (threads == 1) {
      EXPECT_EQ(before, error.str());
    } else {
      EXPECT_EQ(0u, before.rfind(error.str(), 0)) << error.str();
    }
  }
}

// Searches side by side give the list and the notices of one search after
// the other, whatever the thread count and the sort: over random trees with
// case twins among files and directories, listings refused and listings
// that break midway, at every depth.
TEST(TargetListTest, SearchesSideBySideGiveWhatOneAfterTheOtherGives) {
  SeededRandom random(15);
  const auto next = [&random](std::uint32_t bound) { return random.below(bound); };
  std::size_t notices = 0;
  for (int tree = 0; tree < 40; ++tree) {
    SCOPED_TRACE(tree);
    FakeFileSystem fs;
    std::vector<std::string> directories = {""};
    for (int i = 0; i < 60; ++i) {
      const std::string& parent = directories[next(directories.size())];
      const std::string base = std::string(1, static_cast<char>('a' + next(4)));
      switch (next(6)) {
        case 0:
          directories.push_back(parent + (next(2) ? "D" : "d") + base + "\\");
          fs.addDirectory(directories.back());
          break;
        case 1:  // twins: two spellings of one name
          fs.addFile(parent + base + ".txt", "");
          fs.addFile(parent + "X" + base + ".TXT", "");
          fs.addFile(parent + "x" + base + ".txt", "");
          break;
        case 2:
          if (!parent.empty() && next(3) == 0) fs.refuseListing(parent);
          if (!parent.empty() && next(3) == 0) fs.failListingAfter(parent, next(4));
          break;
        default:
          fs.addFile(parent + base + std::to_string(next(30)) + (next(2) ? ".txt" : ".TXT"), "");
          break;
      }
    }
    for (const std::int8_t sort : {0, 1, -1}) {
      SCOPED_TRACE(static_cast<int>(sort));
      StringOutput oneError;
      Reporter one(oneError);
      const std::string alone = describe(TargetList(fs, one, "*.TXT", true, sort, 1));
      notices += oneError.str().size();
      for (const unsigned threads : {2u, 8u}) {
        StringOutput manyError;
        Reporter many(manyError);
        EXPECT_EQ(alone, describe(TargetList(fs, many, "*.TXT", true, sort, threads)));
        EXPECT_EQ(oneError.str(), manyError.str());
        EXPECT_EQ(one.passedBySome(), many.passedBySome());
      }
    }
  }
  EXPECT_GT(notices, 0u);  // the trees did pass things by
}

// Everything a target processor works with, in memory, with the profile
// this tool runs with.
class TargetProcessingTest : public ::testing::Test {
 protected:
  TargetProcessingTest() { error_.setWriteThrough(true); }

  std::int64_t processTarget(std::string target, bool recursive, std::string pattern) {
    target_ = std::move(target);
    pattern_ = std::move(pattern);
    TargetList list(fs_, report_, target_.c_str(), recursive, 1);
    return processor_.processAll(list, OutputJob(target_, pattern_));
  }

  FakeFileSystem fs_;
  StringOutput output_;
  StringOutput error_;
  Reporter report_{error_};
  RunProfile profile_ = toolProfile();
  WrapSettings settings_;
  ConversionJob conversion_{fs_, output_, report_, profile_, settings_};
  TargetProcessor processor_{fs_, conversion_, report_, profile_.inputOpenMode};
  std::string target_, pattern_;
};

TEST_F(TargetProcessingTest, CountsEveryFileOfTheTreeConvertedOrUpToDate) {
  fs_.addFile("DOC\\A.TXT", "a");
  fs_.addFile("DOC\\B.TXT", "b");
  fs_.addFile("DOC\\C.TXT", "c");
  fs_.addFile("DOC\\SUB\\D.TXT", "d");
  fs_.addFile("DOC\\SUB\\E.TXT", "e");
  fs_.addDirectory("DOC\\EMPTY");
  fs_.tick();
  fs_.addFile("DOC\\C.KE", "up to date");
  EXPECT_EQ(5, processTarget("DOC\\*.TXT", true, "*.KE"));
  EXPECT_EQ("d\r\n", fs_.contents("DOC\\SUB\\D.KE").value_or(""));
  EXPECT_EQ("up to date", *fs_.contents("DOC\\C.KE"));
  EXPECT_EQ(0, processTarget("DOC\\*.DOC", true, "*.KE"));
}

TEST_F(TargetProcessingTest, InputsAreConvertedInListOrder) {
  fs_.addFile("DOC\\B.TXT", "b");
  fs_.addFile("DOC\\A.TXT", "a");
  fs_.addFile("DOC\\SUB\\C.TXT", "c");
  EXPECT_EQ(3, processTarget("DOC\\*.TXT", true, "*.KE"));
  EXPECT_EQ(testing::crlf("from DOC\\A.TXT to DOC\\A.KE\n"
                          "from DOC\\B.TXT to DOC\\B.KE\n"
                          "from DOC\\SUB\\C.TXT to DOC\\SUB\\C.KE\n"),
            error_.str());
}

TEST_F(TargetProcessingTest, EveryInputStartsFromTheDriversJob) {
  // A pattern without wildcards gives every input the same output; each
  // derivation must still begin from the job as the driver made it.
  fs_.addFile("DOC\\A.TXT", "a");
  fs_.addFile("DOC\\SUB\\B.TXT", "b");
  EXPECT_EQ(2, processTarget("DOC\\*.TXT", true, "OUT\\*.KE"));
  EXPECT_TRUE(fs_.contents("DOC\\OUT\\A.KE").has_value());
  EXPECT_TRUE(fs_.contents("DOC\\OUT\\SUB\\B.KE").has_value());
}

TEST_F(TargetProcessingTest, VanishedInputEndsTheRunNamingItsPathTwice) {
  fs_.addFile("DOC\\A.TXT", "a");
  fs_.addFile("DOC\\B.TXT", "b");
  fs_.addFile("DOC\\C.TXT", "c");
  fs_.removeOnOpen("DOC\\B.TXT");
  try {
    processTarget("DOC\\*.TXT", false, "*.KE");
    FAIL() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_EQ(-1, e.status);
  }
  EXPECT_TRUE(fs_.contents("DOC\\A.KE").has_value());
  EXPECT_FALSE(fs_.contents("DOC\\C.KE").has_value());
  // Built by iconv from the text a user reads, not by the program.
  const std::string message = testing::crlf(testing::toShiftJis(
      "ファイル DOC\\B.TXT がありません。 There is no file DOC\\B.TXT on the disk.\n"));
  EXPECT_EQ(testing::crlf("from DOC\\A.TXT to DOC\\A.KE\n") + message, error_.str());
}

}  // namespace
}  // namespace kestrune
