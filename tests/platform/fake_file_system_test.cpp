// The test controls of the fake, and the in-memory host that hands it in.
// Its file services and search are checked against the host's in
// file_system_conformance_test.
#include "support/case_table.h"
#include "support/fake_file_system.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "support/memory_host.h"

namespace kestrune::testing {
namespace {

using platform::FileTime;
using platform::FoundEntry;
using platform::kBinaryMode;
using platform::kTruncate;

// Names come back in the order the search yields them, unsorted, because some tests here check
// that order itself.
std::vector<std::string> searchInOrder(platform::FileSystem& fs,
                                       std::string_view pattern,
                                       std::uint16_t mask) {
  std::vector<std::string> names;
  const auto search = fs.startSearch(pattern, mask);
  FoundEntry entry;
  while (search->next(entry)) names.push_back(entry.name);
  return names;
}

TEST(FakeFileSystemTest, TickMakesWhatFollowsStrictlyNewer) {
  FakeFileSystem fs;
  fs.addFile("DOC\\A.TXT", "text");
  fs.addFile("DOC\\A.KE", "old");
  // Without a tick between them, two additions share one time, so a strict "newer" comparison
  // needs tick() first.
  EXPECT_EQ(*fs.modificationTime("DOC\\A.TXT"), *fs.modificationTime("DOC\\A.KE"));
  fs.tick();
  const auto out = fs.createOutput("DOC\\B.KE", kTruncate);
  ASSERT_NE(nullptr, out);
  ASSERT_TRUE(out->commit());
  EXPECT_TRUE(*fs.modificationTime("DOC\\A.TXT") < *fs.modificationTime("DOC\\B.KE"));
  fs.tick();
  // Adding over an existing name replaces its contents and stamps it with the current time.
  fs.addFile("DOC\\A.TXT", "edited");
  EXPECT_TRUE(*fs.modificationTime("DOC\\B.KE") < *fs.modificationTime("DOC\\A.TXT"));
  EXPECT_EQ("edited", fs.contents("doc\\a.txt"));
  // An output is stamped with the time it takes its name.
  const auto later = fs.createOutput("DOC\\B.KE", kTruncate);
  // The clock moves between opening and commit. B.KE was opened at the time A.TXT was edited, so a
  // stamp taken at opening would be equal, not newer, and the check below would fail.
  fs.tick();
  later->write("x");
  ASSERT_TRUE(later->commit());
  EXPECT_TRUE(*fs.modificationTime("DOC\\A.TXT") < *fs.modificationTime("DOC\\B.KE"));
  fs.setTime("DOC\\B.KE", FileTime{5, 7});
  EXPECT_EQ((FileTime{5, 7}), *fs.modificationTime("doc\\b.ke"));
}

TEST(FakeFileSystemTest, FailingWritesFailTheCommitAndLeaveTheNameAlone) {
  struct Case {
    std::uint16_t flags;
    std::size_t fits;  // counted after translation
    bool whole;
  };
  // The text written below is 6 bytes as given. In text mode each of its 3 newlines gains a
  // carriage return, making 9. Each mode is tried with a limit that just fits and one a byte
  // short.
  const Case kCases[] = {
      {kBinaryMode, 6, true},
      {kBinaryMode, 5, false},
      {0, 9, true},
      {0, 8, false},
  };
  forEachCase(kCases, &Case::fits, [&](const Case& c) {
    FakeFileSystem fs;
    fs.addFile("OUT\\A.KE", "previous");
    fs.failWritesTo("OUT\\A.KE", c.fits);
    // The path differs in case from the one given to failWritesTo, so the limit must be found by
    // folded name. Even with kTruncate, the old contents have to survive a failed commit.
    const auto out = fs.createOutput("out\\a.ke", c.flags | kTruncate);
    ASSERT_NE(nullptr, out);
    // The write itself is not checked here; a limit that was exceeded shows in the result of
    // commit().
    out->write("a\nb\nc\n");
    EXPECT_EQ(c.whole, out->commit());
    EXPECT_EQ(c.whole ? (c.flags == 0 ? "a\r\nb\r\nc\r\n" : "a\nb\nc\n") : "previous",
              fs.contents("OUT\\A.KE"));
    // Other outputs are not affected.
    const auto other = fs.createOutput("OUT\\B.KE", c.flags);
    other->write("a\nb\nc\n");
    EXPECT_TRUE(other->commit());
  });
}

TEST(FakeFileSystemTest, OutputsEnterTheTreeWhenCommitted) {
  FakeFileSystem fs;
  const auto out = fs.createOutput("A.KE", kBinaryMode);
  out->write("abc");
  // A successful flush does not publish the name; only the commit does.
  ASSERT_TRUE(out->flush());
  EXPECT_FALSE(fs.exists("A.KE"));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ("abc", fs.contents("A.KE"));
  EXPECT_EQ((std::vector<std::string>{"A.KE"}), fs.names(""));
  // A directory that took the name meanwhile is not replaced.
  const auto late = fs.createOutput("B.KE", kBinaryMode);
  // The directory appears after the output was opened, so the clash can only be noticed at commit.
  fs.addDirectory("B.KE");
  EXPECT_FALSE(late->commit());
  EXPECT_FALSE(fs.contents("B.KE").has_value());
}

TEST(FakeFileSystemTest, InjectedFailuresHitTheirPathOnly) {
  FakeFileSystem fs;
  fs.addFile("DOC\\A.TXT", "a");
  fs.addFile("DOC\\B.TXT", "b");
  // Only the time query fails; the file itself still exists.
  fs.failModificationTime("doc\\a.txt");
  EXPECT_FALSE(fs.modificationTime("DOC\\A.TXT").has_value());
  EXPECT_TRUE(fs.exists("DOC\\A.TXT"));
  EXPECT_TRUE(fs.modificationTime("DOC\\B.TXT").has_value());

  fs.failReadsOf("DOC\\B.TXT");
  const auto in = fs.openInput("DOC\\B.TXT", 0);
  ASSERT_NE(nullptr, in);
  // The one stored byte is delivered before the failure. The end that follows looks like a normal
  // one, so a reader must ask readError() to tell them apart.
  EXPECT_EQ('b', in->get());
  EXPECT_EQ(platform::TextInput::kEnd, in->get());
  EXPECT_TRUE(in->readError());
  const auto good = fs.openInput("DOC\\A.TXT", 0);
  good->get();
  EXPECT_EQ(platform::TextInput::kEnd, good->get());
  EXPECT_FALSE(good->readError());
}

TEST(FakeFileSystemTest, RemoveOnOpenMakesTheInputVanishOnce) {
  FakeFileSystem fs;
  fs.addFile("DOC\\A.TXT", "a");
  fs.removeOnOpen("DOC\\A.TXT");
  // The search still lists the file, as when an input disappears between being found and being
  // opened.
  EXPECT_EQ((std::vector<std::string>{"A.TXT"}),
            searchInOrder(fs, "DOC\\*.TXT", 0));
  EXPECT_EQ(nullptr, fs.openInput("doc\\a.txt", 0));
  EXPECT_FALSE(fs.exists("DOC\\A.TXT"));
  // The removal is spent after one open, so a file added again under that name opens normally.
  fs.addFile("DOC\\A.TXT", "back");
  EXPECT_NE(nullptr, fs.openInput("DOC\\A.TXT", 0));
}

TEST(FakeFileSystemTest, ReadOnlyFileRefusesAnOutput) {
  FakeFileSystem fs;
  fs.addFile("A.KE", "keep");
  fs.setReadOnly("a.ke");
  // The refusal comes when the output is created, before there is anything to write or commit.
  EXPECT_EQ(nullptr, fs.createOutput("A.KE", kTruncate));
  EXPECT_EQ("keep", fs.contents("A.KE"));
}

TEST(FakeFileSystemTest, SearchOrderIsTheOrderOfAdding) {
  FakeFileSystem fs;
  // Adding D\sub\x creates sub on the way, between a.txt and b.txt, which is its place in the
  // listing with directories below.
  for (const char* name : {"D\\c.txt", "D\\a.txt", "D\\sub\\x", "D\\b.txt"}) {
    fs.addFile(name, "");
  }
  EXPECT_EQ((std::vector<std::string>{"c.txt", "a.txt", "b.txt"}),
            searchInOrder(fs, "D\\*.*", 0));
  EXPECT_EQ((std::vector<std::string>{".", "..", "c.txt", "a.txt", "sub", "b.txt"}),
            searchInOrder(fs, "D\\*.*", 0x10));
  // A renamed entry goes to the end, as a newly made one would.
  ASSERT_TRUE(fs.rename("D\\C.TXT", "D\\E.TXT"));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "E.TXT"}),
            searchInOrder(fs, "D\\*.*", 0));
}

TEST(FakeFileSystemTest, BuildsNamesExactlyAndRecordsDirectoriesMade) {
  FakeFileSystem fs;
  // The add functions take names byte for byte, so DOC and doc become two directories.
  // makeDirectory folds case instead: "out" is refused once OUT exists.
  fs.addFile("DOC\\A.TXT", "upper");
  fs.addFile("doc\\a.txt", "lower");
  EXPECT_EQ((std::vector<std::string>{"DOC", "doc"}), fs.names(""));
  EXPECT_THROW(fs.addFile("DOC\\A.TXT\\X", ""), std::invalid_argument);
  EXPECT_THROW(fs.addDirectory("doc\\a.txt"), std::invalid_argument);
  EXPECT_THROW(fs.setTime("MISSING", FileTime{}), std::invalid_argument);

  EXPECT_TRUE(fs.makeDirectory("OUT"));
  EXPECT_FALSE(fs.makeDirectory("out"));
  EXPECT_TRUE(fs.makeDirectory("out\\Sub"));
  // Only successful makeDirectory calls are recorded, with the path as the caller spelled it; the
  // directories that addFile created are absent.
  EXPECT_EQ((std::vector<std::string>{"OUT", "out\\Sub"}), fs.directoriesMade);
  EXPECT_EQ((std::vector<std::string>{"Sub"}), fs.names("OUT"));
}

// Code under test finds the fake only through the host it is handed.
TEST(MemoryHostTest, HandsInTheFakeAndCollectsTheStreams) {
  MemoryHost memory("in\r\nput");
  memory.files.addFile("DOC\\A.TXT", "text");
  const platform::Host host = memory.host();
  // Comparing addresses shows that the host refers to this very fake, so files added through
  // either are seen by both.
  EXPECT_EQ(&memory.files, &host.files);
  EXPECT_TRUE(host.files.exists("doc\\a.txt"));

  std::string input;
  for (int c; (c = host.streams.input.get()) != platform::TextInput::kEnd;) {
    input += static_cast<char>(c);
  }
  EXPECT_EQ("in\nput", input) << "standard input is in text mode";

  host.streams.error.write("e\n");
  host.streams.output.write("o\n");
  // Both output streams are in text mode too, so each newline is collected as a carriage return
  // and newline.
  EXPECT_EQ("e\r\n", memory.error());
  EXPECT_EQ("o\r\n", memory.output());
}

}  // namespace
}  // namespace kestrune::testing
