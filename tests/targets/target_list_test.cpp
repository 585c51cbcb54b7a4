#include "targets/target_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fatal.h"
#include "app/messages.h"
#include "app/run_profile.h"
#include "support/fake_file_system.h"
#include "support/standard_streams_capture.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::ScopedFileSystem;
using testing::StandardStreamsCapture;

// The list in processing order, a subdirectory entry followed by its own
// list in braces: "A.TXT M\*.TXT{M\B.TXT} Z.TXT".
std::string describe(const TargetList& list) {
  std::string out;
  if (list.empty()) return out;
  const TargetEntry* entry = list.head();
  do {
    if (!out.empty()) out += ' ';
    out += entry->path();
    if (auto* dir = dynamic_cast<const DirectoryTarget*>(entry)) {
      out += '{' + describe(dir->nestedList) + '}';
    }
    entry = entry->next;
  } while (entry != list.head());
  return out;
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
  ScopedFileSystem scoped(fs);
  fs.addFile("Z.TXT", "");
  fs.addFile("A.TXT", "");
  fs.addFile("M.TXT", "");
  fs.addFile("M\\N.TXT", "");
  fs.addFile("M\\B.TXT", "");
  fs.addDirectory("E");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TargetList list(c.target, c.recursive, c.sort);
    EXPECT_EQ(c.expected, describe(list));
  }
}

TEST(TargetListTest, DirectoriesAreNeverFileEntries) {
  FakeFileSystem fs;
  ScopedFileSystem scoped(fs);
  fs.addFile("PLAIN\\A.TXT", "");
  fs.addFile("C.TXT\\A.TXT", "");  // a directory whose name matches *.TXT
  TargetList files("*.TXT", false, 1);
  EXPECT_EQ("", describe(files));
  TargetList tree("*.TXT", true, 1);
  EXPECT_EQ("C.TXT\\*.TXT{C.TXT\\A.TXT} PLAIN\\*.TXT{PLAIN\\A.TXT}", describe(tree));
}

// Fault guarded: a subdirectory whose name ends in a lead byte (a Linux name
// can) got the nested pattern T\D<0x83>\*.TXT, whose "\" is that lead's
// trail; the nested search named T again and recursed until the stack ran out.
TEST(TargetListTest, SubdirectoryEndingInALeadByteIsPassedBy) {
  FakeFileSystem fs;
  ScopedFileSystem scoped(fs);
  fs.addFile("T\\A.TXT", "");
  fs.addDirectory("T\\D\x83");
  fs.addFile("T\\SUB\\B.TXT", "");
  TargetList tree("T\\*.TXT", true, 1);
  EXPECT_EQ("T\\A.TXT T\\SUB\\*.TXT{T\\SUB\\B.TXT}", describe(tree));
}

// Fault guarded: a directory "X:" where the search begins got the nested
// pattern X:\*.TXT, which reads as the drive X: and its root directory: on
// the host a recursion over the whole disk, here over the same tree again.
TEST(TargetListTest, SubdirectoryThatReadsAsADriveIsPassedBy) {
  FakeFileSystem fs;
  ScopedFileSystem scoped(fs);
  fs.addFile("A.TXT", "");
  fs.addFile("\\X:\\B.TXT", "");
  TargetList tree("*.TXT", true, 1);
  EXPECT_EQ("A.TXT", describe(tree));
}

TEST(TargetListTest, InsertKeepsEqualPathsInInsertionOrder) {
  FakeFileSystem fs;
  ScopedFileSystem scoped(fs);
  TargetList list("NOTHING\\*.*", false, 1);
  auto* first = new TargetEntry("B");
  auto* second = new TargetEntry("A");
  auto* third = new TargetEntry("B");
  list.insert(first);
  EXPECT_EQ(first, first->next);  // a one-entry ring
  list.insert(second);
  list.insert(third);
  EXPECT_EQ(second, list.head());
  EXPECT_EQ(first, second->next);
  EXPECT_EQ(third, first->next);
  EXPECT_EQ(third, list.tail());
}

class TargetProcessingTest : public ::testing::Test {
 protected:
  TargetProcessingTest() : scoped_(fs_) {
    activeProfile = toolProfile();
    wrapSettings = WrapSettings{};
  }
  ~TargetProcessingTest() override { activeProfile = RunProfile{}; }

  std::int64_t processTarget(std::string target, bool recursive, std::string pattern) {
    target_ = std::move(target);
    pattern_ = std::move(pattern);
    TargetList list(target_.c_str(), recursive, 1);
    OutputJob job;
    job.targetName = target_.data();
    job.outputPattern = pattern_.data();
    return processAll(list, job);
  }

  FakeFileSystem fs_;
  ScopedFileSystem scoped_;
  StandardStreamsCapture streams_;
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
    EXPECT_EQ(-1, e.code);
  }
  EXPECT_TRUE(fs_.contents("DOC\\A.KE").has_value());
  EXPECT_FALSE(fs_.contents("DOC\\C.KE").has_value());
  const std::string message = std::string(text::kNoFile1) + "DOC\\B.TXT" +
                              std::string(text::kNoFile2) + "DOC\\B.TXT" +
                              std::string(text::kNoFile3) + "\r\n";
  EXPECT_EQ(message, streams_.error().substr(streams_.error().size() - message.size()));
}

}  // namespace
}  // namespace kestrune
