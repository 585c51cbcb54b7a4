// What only the host layer has to get right: links, special files,
// permissions, absolute paths, the working directory and the cost of its
// kept listings. The shared promises are in file_system_conformance_test.
#include "platform/posix_file_system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/kept_tree.h"
#include "platform/posix/staged_output.h"
#include "support/case_table.h"
#include "support/search_all.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;
using testing::forEachCase;
using testing::TempDir;
using testing::writeHostFile;

using testing::Found;
using testing::searchAll;

std::string hostBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program path for a host path: "\" separators and a drive in front.
std::string programPath(const fs::path& host) {
  std::string path = "C:" + host.string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class PosixFileSystemTest : public ::testing::Test {
 protected:
  TempDir directory_{TempDir::Entered::kYes};
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, LinksTakeTheKindOfTheirTargetButNoPlainDirectory) {
  writeHostFile("d/file.txt", "");
  fs::create_directory("d/real");
  fs::create_symlink("file.txt", "d/tofile.txt");
  fs::create_directory_symlink("real", "d/todir");
  fs::create_directory_symlink(".", "d/loop");  // a cycle
  fs::create_symlink("missing", "d/dangling.txt");

  EXPECT_EQ((Found{{"file.txt", 0x20}, {"tofile.txt", 0x20}}),
            searchAll(files_, "D\\*.*", 0));
  const Found all = searchAll(files_, "D\\*.*", 0x10);
  for (const char* link : {"todir", "loop"}) {
    SCOPED_TRACE(link);
    const auto found =
        std::find_if(all.begin(), all.end(),
                     [&](const auto& match) { return match.first == link; });
    ASSERT_NE(all.end(), found);
    EXPECT_NE(0x10, found->second);
    EXPECT_NE(0, found->second & 0x10);
  }
  const auto real = std::find(all.begin(), all.end(),
                              std::pair<std::string, int>{"real", 0x10});
  EXPECT_NE(all.end(), real);
  EXPECT_EQ(all.end(),
            std::find_if(all.begin(), all.end(), [](const auto& match) {
              return match.first == "dangling.txt";
            }));
}

TEST_F(PosixFileSystemTest, FifosAreNeverYielded) {
  fs::create_directory("d");
  if (std::system("mkfifo d/pipe.txt") != 0) GTEST_SKIP() << "no mkfifo";
  writeHostFile("d/plain.txt", "");
  EXPECT_EQ((Found{{"plain.txt", 0x20}}), searchAll(files_, "D\\*.TXT", 0));
  EXPECT_EQ((Found{{"plain.txt", 0x20}}), searchAll(files_, "D\\*.TXT", 0x10));
  // Named outright, it opens without waiting for a writer.
  EXPECT_NE(nullptr, files_.openInput("D\\PIPE.TXT", 0));
}

// The recursion enters such a directory, and its own search says why it
// finds nothing (the whole runs as nobody are in tests/process).
TEST_F(PosixFileSystemTest, DirectoryThatCannotBeEnteredTellsWhyItsSearchFindsNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root may enter any directory";
  fs::create_directories("d/closed");
  fs::create_directories("d/unreadable");
  fs::permissions("d/closed", fs::perms::owner_exec, fs::perm_options::remove);
  fs::permissions("d/unreadable", fs::perms::owner_read,
                  fs::perm_options::remove);
  for (const auto& match : searchAll(files_, "D\\*.*", 0x10)) {
    if (match.first == "." || match.first == "..") continue;
    SCOPED_TRACE(match.first);
    EXPECT_EQ(0x10, match.second);
    const auto inner = files_.startSearch("D\\" + match.first + "\\*.*", 0);
    ASSERT_EQ(1u, inner->passedBy().size());
    EXPECT_EQ(PassedBy::Reason::kUnreadable, inner->passedBy()[0].reason);
    EXPECT_EQ("Permission denied", inner->passedBy()[0].cause);
  }
}

TEST_F(PosixFileSystemTest, ReadOnlyFollowsTheWriteBitsThatApplyToTheUser) {
  writeHostFile("shared.txt", "");
  fs::permissions("shared.txt", fs::perms::owner_read | fs::perms::group_read |
                                    fs::perms::group_write |
                                    fs::perms::others_read);
  // The owner may not write it; root may, having a write bit to go by.
  const int expected = geteuid() == 0 ? 0x20 : 0x21;
  EXPECT_EQ((Found{{"shared.txt", expected}}), searchAll(files_, "*.TXT", 0));
}

// The freshness test takes an input's time from its opening: it must be
// the time of last change the host tells for the path, to the nanosecond,
// also where the path reaches the file through a link.
TEST_F(PosixFileSystemTest, AnOpenedInputTellsTheTimeOfItsPath) {
  fs::create_directory("d");
  writeHostFile("d/a.txt", "x");
  const auto past = fs::last_write_time("d/a.txt") - std::chrono::hours(50) -
                    std::chrono::nanoseconds(123456789);
  fs::last_write_time("d/a.txt", past);
  fs::create_symlink("a.txt", "d/link.txt");
  for (const char* path : {"D\\A.TXT", "D\\LINK.TXT"}) {
    SCOPED_TRACE(path);
    const std::unique_ptr<TextInput> input = files_.openInput(path, 0);
    ASSERT_NE(nullptr, input);
    ASSERT_TRUE(input->modified().has_value());
    EXPECT_EQ(*files_.modificationTime(path), *input->modified());
    EXPECT_EQ(*files_.modificationTime("D\\A.TXT"), *input->modified());
  }
}

TEST_F(PosixFileSystemTest, DrivePrefixIsDropped) {
  writeHostFile("doc/a.txt", "");
  const fs::path absolute = fs::current_path() / "doc";
  struct Case {
    std::string path;
    bool exists;
  };
  const Case kCases[] = {
      {"C:DOC\\A.TXT", true},
      {programPath(absolute / "a.txt"), true},
      {programPath(absolute / "A.TXT"), true},
      {programPath(absolute / "b.txt"), false},
      {programPath(fs::current_path()) + "\\DOC\\A.TXT", true},
  };
  forEachCase(kCases, &Case::path, [&](const Case& c) {
    EXPECT_EQ(c.exists, files_.exists(c.path));
  });
  EXPECT_EQ((Found{{"a.txt", 0x20}}),
            searchAll(files_, programPath(absolute) + "\\*.TXT", 0));
}

// Guards the cost of folding: one read per directory, not one per file.
// Past its bound the host layer lets listings go, the least recently used
// first, and resolves as if it had kept them: a twin-free folder by the
// bytes of its names, a folder with case twins by the spellings its paths
// have reached, which are never let go.
TEST_F(PosixFileSystemTest, ListingsLetGoResolveAsIfKept) {
  constexpr int kFolders = 60;
  constexpr int kFiles = 60;
  for (int i = 0; i < kFolders; ++i) {
    for (int f = 0; f < kFiles; ++f) {
      writeHostFile("t/d" + std::to_string(i) + "/f" + std::to_string(f) + ".txt", "");
    }
  }
  writeHostFile("t/d0/a.txt", "lower");
  writeHostFile("t/d0/A.TXT", "upper");
  // Past the 16 folders used last; a folder of 60 names takes about 1.7 KB.
  constexpr std::size_t kBudget = 60000;
  constexpr std::size_t kFolderBytes = 4096;
  files_.keptTree().setListingBudget(kBudget);
  // The lower-case twin is reached first: from now on it is the one.
  ASSERT_TRUE(files_.exists("t\\d0\\a.txt"));
  for (int i = 0; i < kFolders; ++i) {
    EXPECT_EQ(kFiles + (i == 0 ? 1u : 0u),
              searchAll(files_, "T\\D" + std::to_string(i) + "\\*.TXT", 0).size())
        << i;
    // One folder over at most.
    EXPECT_LE(files_.keptTree().keptBytes(), kBudget + kFolderBytes) << i;
  }
  // d0 and d1 were let go long ago.
  const std::unique_ptr<TextInput> twin = files_.openInput("T\\D0\\A.TXT", 0);
  ASSERT_NE(nullptr, twin);
  std::string bytes;
  for (int c; (c = twin->get()) != TextInput::kEnd;) bytes += static_cast<char>(c);
  EXPECT_EQ("lower", bytes);
  const Found again = searchAll(files_, "T\\D0\\A*.TXT", 0);
  EXPECT_EQ((Found{{"a.txt", 0x20}}), again);
  // Its own bytes need no listing; another spelling reads the folder once.
  const std::uint64_t reads = files_.keptTree().directoryReads();
  for (int f = 0; f < kFiles; ++f) {
    EXPECT_TRUE(files_.exists("t\\d1\\f" + std::to_string(f) + ".txt"));
  }
  EXPECT_EQ(reads, files_.keptTree().directoryReads());
  for (int f = 0; f < kFiles; ++f) {
    EXPECT_TRUE(files_.exists("T\\D1\\F" + std::to_string(f) + ".TXT"));
  }
  EXPECT_EQ(reads + 1, files_.keptTree().directoryReads());
  const std::unique_ptr<OutputFile> out = files_.createOutput("T\\D2\\F0.TXT", 0);
  ASSERT_NE(nullptr, out);
  out->write("replaced");
  ASSERT_TRUE(out->commit());
  EXPECT_EQ("replaced", hostBytes("t/d2/f0.txt"));
  EXPECT_FALSE(fs::exists("t/d2/F0.TXT"));
}

// A recursion's paths spell the folders it found in capitals, and a tree of
// many folders has let their listings go by the time its files are opened:
// each folder is found again by the node its search made, not by a failed
// stat of the capitals and a new reading.
TEST_F(PosixFileSystemTest, FoldersLetGoAreFoundInOtherLettersByTheirNodes) {
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) {
    writeHostFile("t/d" + std::to_string(i) + "/sub/f.txt", std::to_string(i));
  }
  // Nothing kept but the last few used.
  files_.keptTree().setListingBudget(1);
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ((Found{{"f.txt", 0x20}}),
              searchAll(files_, "T\\D" + std::to_string(i) + "\\SUB\\*.TXT", 0));
  }
  const std::uint64_t reads = files_.keptTree().directoryReads();
  for (int i = 0; i < kFolders; ++i) {
    const std::unique_ptr<TextInput> input =
        files_.openInput("T\\D" + std::to_string(i) + "\\SUB\\f.txt", 0);
    ASSERT_NE(nullptr, input) << i;
    std::string bytes;
    for (int c; (c = input->get()) != TextInput::kEnd;) bytes += static_cast<char>(c);
    EXPECT_EQ(std::to_string(i), bytes);
  }
  EXPECT_EQ(reads, files_.keptTree().directoryReads());
  // A file in other letters is opened all the same, through a reading.
  const std::unique_ptr<TextInput> folded = files_.openInput("T\\D1\\SUB\\F.TXT", 0);
  ASSERT_NE(nullptr, folded);
  EXPECT_EQ('1', folded->get());
  EXPECT_EQ(nullptr, files_.openInput("T\\D1\\SUB\\G.TXT", 0));
  // A twin made behind the tree's back is found once the folder is read
  // again, as where its listing is kept: until then every spelling reaches
  // the folder searched.
  fs::create_directory("t/d0/SUB");
  for (const char* path : {"T\\D0\\Sub\\f.txt", "T\\D0\\SUB\\f.txt"}) {
    EXPECT_EQ("t/d0/sub/f.txt", files_.hostSpelling(path)) << path;
  }
}

// The status of a path below folders that nothing has asked for yet is
// taken with one question for the whole path where it is there as written;
// it must be what the path's status is once each folder is known.
TEST_F(PosixFileSystemTest, StatusBelowFoldersNotKnownYetIsTheStatusOnceKnown) {
  writeHostFile("out/CARDS/001/FILES/A.KE", "a");
  writeHostFile("low/cards/001/files/a.ke", "a");
  writeHostFile("file/CARDS", "");
  fs::create_directories("made/CARDS/001/A.KE");
  writeHostFile("real/001/A.KE", "a");
  fs::create_directory_symlink("../real", "out/LINK");
  writeHostFile("out/TARGET.TXT", "target");
  fs::create_symlink("../../TARGET.TXT", "out/CARDS/001/TOFILE.KE");
  fs::create_symlink("missing", "out/CARDS/001/DANGLING.KE");
  // Their times apart, so that one answer in place of another shows.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time("out/CARDS/001/FILES/A.KE", now - std::chrono::hours(1));
  fs::last_write_time("low/cards/001/files/a.ke", now - std::chrono::hours(2));
  fs::last_write_time("real/001/A.KE", now - std::chrono::hours(3));
  fs::last_write_time("out/TARGET.TXT", now - std::chrono::hours(4));

  const char* const paths[] = {
      "OUT\\CARDS\\001\\FILES\\A.KE",  // as written
      "LOW\\CARDS\\001\\FILES\\A.KE",  // the folders in small letters
      "OUT\\CARDS\\001\\FILES\\B.KE",  // no such file
      "OUT\\CARDS\\002\\FILES\\A.KE",  // no such folder
      "FILE\\CARDS\\001\\A.KE",        // a file where a folder should be
      "MADE\\CARDS\\001\\A.KE",        // a folder of the output's name
      "OUT\\LINK\\001\\A.KE",          // through a link to a folder
      "OUT\\CARDS\\001\\TOFILE.KE",    // a link to a file: what it leads to
      "OUT\\CARDS\\001\\DANGLING.KE",  // a link that leads nowhere
      "OUT\\CARDS\\001\\FILES\\A.KE\\X.KE",  // below a file
  };
  // Shift-JIS 0x95 0x5C (its trail byte a backslash), in UTF-8 on the host.
  writeHostFile("utf/\xe8\xa1\xa8/A.KE", "a");
  struct Case {
    std::string path;
    bool utf8Names;
  };
  std::vector<Case> cases;
  for (const char* path : paths) cases.push_back({path, false});
  cases.push_back({"UTF\\\x95\x5c\\A.KE", true});
  cases.push_back({"OUT\\\x95\x5c\\A.KE", true});
  forEachCase(cases, &Case::path, [&](const Case& c) {
    // Nothing known beforehand, or the first folder only.
    for (const bool firstKnown : {false, true}) {
      PosixFileSystem known(c.utf8Names);
      std::string prefix;
      for (std::size_t at = 0; at < c.path.size(); ++at) {
        // A trail byte 0x5C is no separator.
        if (c.path[at] == '\\' && !(at > 0 && static_cast<unsigned char>(c.path[at - 1]) == 0x95)) {
          known.isDirectory(prefix);
        }
        prefix += c.path[at];
      }
      PosixFileSystem fresh(c.utf8Names);
      if (firstKnown) fresh.isDirectory(c.path.substr(0, c.path.find('\\')));
      const std::optional<EntryStatus> expected = known.status(c.path);
      const std::optional<EntryStatus> got = fresh.status(c.path);
      ASSERT_EQ(expected.has_value(), got.has_value()) << "first folder known " << firstKnown;
      if (!got) continue;
      EXPECT_EQ(expected->directory, got->directory);
      EXPECT_EQ(expected->modified.seconds, got->modified.seconds);
      EXPECT_EQ(expected->modified.nanoseconds, got->modified.nanoseconds);
    }
  });
  EXPECT_TRUE(PosixFileSystem(true).status("UTF\\\x95\x5c\\A.KE"));
  // The folders of an output seen so are not made again, and nothing is
  // made beside them.
  PosixFileSystem files;
  ASSERT_TRUE(files.status("OUT\\CARDS\\001\\FILES\\A.KE"));
  EXPECT_FALSE(files.makeDirectory("OUT\\CARDS\\001"));
  EXPECT_FALSE(files.makeDirectory("OUT\\CARDS\\001\\FILES"));
  EXPECT_FALSE(files.makeDirectory("LOW\\CARDS"));
  EXPECT_FALSE(fs::exists("LOW"));
  EXPECT_FALSE(fs::exists("low/CARDS"));
}

// An input in folders that searches have listed, with what they keep, is
// the file that an instance that has listed nothing opens, and is refused
// for the same cause, but where the searches fixed a spelling among twins.
TEST_F(PosixFileSystemTest, InputInListedFoldersIsTheOneAResolutionOpens) {
  for (const char* file : {"in/cards/001/a.txt", "in/cards/001/Mixed.Txt", "in/twin/Doc/a.txt",
                           "in/twin/DOC/a.txt", "in/twin/doc/a.txt", "in/dup/b.txt",
                           "in/dup/B.TXT", "in/\xe8\xa1\xa8/c.txt", "in/dir.txt/x"}) {
    writeHostFile(file, file);
  }
  fs::create_symlink("a.txt", "in/cards/001/link.txt");
  fs::create_symlink("missing", "in/cards/001/dangling.txt");
  writeHostFile("in/shut/s.txt", "s");
  fs::permissions("in/shut/s.txt", fs::perms::none);
  // Where searches fixed a spelling among twins, the file it names;
  // elsewhere what an instance that has listed nothing opens or refuses.
  struct Case {
    const char* path;
    const char* twinOpened;
  };
  const Case cases[] = {
      {"IN\\CARDS\\001\\A.TXT", nullptr},  // folded folders and name
      {"in\\cards\\001\\a.txt", nullptr},  // as the host spells them
      {"IN\\CARDS\\001\\MIXED.TXT", nullptr},
      {"IN\\CARDS\\001\\LINK.TXT", nullptr},  // a link to a file
      {"IN\\CARDS\\001\\DANGLING.TXT", nullptr},
      {"IN\\CARDS\\001\\NONE.TXT", nullptr},
      {"IN\\\x95\x5c\\C.TXT", nullptr},  // a trail byte 0x5C, UTF-8 on the host
      {"IN\\DIR.TXT", nullptr},              // a folder
      {"IN\\SHUT\\S.TXT", nullptr},        // a file that may not be read
      // The searches fixed the first spelling in byte order, which every
      // spelling reaches from then on, its own bytes too.
      {"IN\\TWIN\\doc\\A.TXT", "in/twin/DOC/a.txt"},
      {"IN\\TWIN\\Doc\\A.TXT", "in/twin/DOC/a.txt"},
      {"IN\\DUP\\b.txt", "in/dup/B.TXT"},
      {"IN\\DUP\\B.TXT", "in/dup/B.TXT"},
  };
  const auto opened = [](PosixFileSystem& files, const std::string& path) {
    Refusal why;
    const std::unique_ptr<TextInput> input = files.openInput(path, kBinaryMode, &why);
    if (input == nullptr) return "refused " + std::to_string(why.missing) + " " + why.cause;
    std::string bytes;
    for (int c = input->get(); c != TextInput::kEnd; c = input->get()) {
      bytes += static_cast<char>(c);
    }
    return bytes;
  };
  for (const bool utf8 : {false, true}) {
    PosixFileSystem listed(utf8);
    for (const char* folder : {"IN\\*.*", "IN\\CARDS\\*.*", "IN\\CARDS\\001\\*.*",
                               "IN\\TWIN\\*.*", "IN\\TWIN\\DOC\\*.*", "IN\\DUP\\*.*",
                               "IN\\\x95\x5c\\*.*", "IN\\SHUT\\*.*"}) {
      searchAll(listed, folder, 0x10);
    }
    forEachCase(cases, &Case::path, [&](const Case& c) {
      PosixFileSystem fresh(utf8);
      const std::string expected = c.twinOpened != nullptr ? c.twinOpened : opened(fresh, c.path);
      EXPECT_EQ(expected, opened(listed, c.path)) << "utf8 " << utf8;
    });
  }
}

// Everything a search tells, in its order: each match with its
// attribute (less the read-only bit, for a search of kinds only), then
// each thing passed by.
std::vector<std::string> told(DirectorySearch& search, bool readOnlyBit = true) {
  std::vector<std::string> seen;
  FoundEntry entry;
  while (search.next(entry)) {
    const int attribute = readOnlyBit ? entry.attribute : entry.attribute & ~kReadOnly;
    seen.push_back(entry.name + ":" + std::to_string(attribute));
  }
  for (const PassedBy& passed : search.passedBy()) {
    seen.push_back("-" + std::to_string(static_cast<int>(passed.reason)) + " " + passed.name +
                   " " + passed.cause + " " + passed.reached + (passed.directory ? "/" : ""));
  }
  return seen;
}

// Guards the one reading that serves a file search and the search for
// subdirectories: each tells what it would tell alone, the spellings the
// first fixes hold for the second, and a pair that names two directories
// (twins of one folded name), one without wildcards or one of another
// depth is answered by two searches. Searches of kinds only (kKindOnly)
// tell the same but for the read-only bit, also in a folder that may be
// read but not entered, where every entry is passed by.
TEST_F(PosixFileSystemTest, SearchPairTellsWhatTwoSearchesTell) {
  for (const char* path : {"d/a.txt", "d/A.TXT", "d/b.dat", "d/ro.txt", "d/sub/in.txt",
                           "d/x/1.txt", "d/X/2.txt", "d/\xc3\xa9.txt", "t/t.txt",
                           "T/T.TXT", "T/sub/s.txt"}) {
    writeHostFile(path, "");
  }
  fs::create_directory("d/\xc3\xbc");
  fs::permissions("d/ro.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory_symlink("sub", "d/todir");
  fs::create_symlink("missing", "d/dangling.txt");
  writeHostFile("shut/a.txt", "");
  fs::create_directory("shut/in");
  fs::permissions("shut", fs::perms::owner_read);
  struct Case {
    const char* first;
    std::uint16_t firstMask;
    const char* second;
  };
  const Case kCases[] = {
      {"d\\*.txt", 0, "D\\*.*"},     {"D\\*.*", 0x10, "D\\*.*"},
      {"d\\A*.*", 0, "d\\*.*"},      {"t\\*.txt", 0, "T\\*.*"},
      {"d\\a.txt", 0, "D\\*.*"},     {"d\\*.txt", 0, "D\\SUB\\*.*"},
      {"nope\\*.txt", 0, "NOPE\\*.*"}, {".\\d\\*.txt", 0, "D\\.\\*.*"},
      {"shut\\*.txt", 0, "SHUT\\*.*"},
  };
  for (const bool utf8 : {false, true}) {
    for (const std::uint16_t kinds : {std::uint16_t{0}, kKindOnly}) {
      const auto label = [&](const Case& c) {
        return ::testing::Message() << c.first << " " << c.second << " utf8 " << utf8
                                    << " kinds " << kinds;
      };
      forEachCase(kCases, label, [&](const Case& c) {
        PosixFileSystem paired(utf8);
        PosixFileSystem alone(utf8);
        // A spelling reached before the searches is kept by both.
        ASSERT_TRUE(paired.exists("d\\x\\1.txt"));
        ASSERT_TRUE(alone.exists("d\\x\\1.txt"));
        auto [first, second] = paired.startSearchPair(c.first, c.firstMask | kinds, c.second,
                                                      0x10 | kinds);
        const std::unique_ptr<DirectorySearch> firstAlone = alone.startSearch(c.first, c.firstMask);
        const std::unique_ptr<DirectorySearch> secondAlone = alone.startSearch(c.second, 0x10);
        EXPECT_EQ(told(*firstAlone, kinds == 0), told(*first, kinds == 0));
        EXPECT_EQ(told(*secondAlone, kinds == 0), told(*second, kinds == 0));
        // What each fixed, seen by later searches.
        for (const char* later : {"D\\*.*", "T\\*.*", "d\\X\\*.*"}) {
          EXPECT_EQ(told(*alone.startSearch(later, 0x10)), told(*paired.startSearch(later, 0x10)))
              << later;
        }
      });
    }
  }
  fs::permissions("shut", fs::perms::owner_all);
}

// Guards what a thread remembers of its walks: a path walked before
// reaches what a fresh walk reaches once the directories on the way have
// changed through this object (a folder renamed, another spelling made).
TEST_F(PosixFileSystemTest, RememberedWalksFollowChangedDirectories) {
  writeHostFile("d/sub/a.txt", "old");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(files_.exists("D\\SUB\\A.TXT"));
  ASSERT_TRUE(files_.rename("D\\SUB", "D\\OLD"));
  ASSERT_TRUE(files_.makeDirectory("D\\Sub"));
  EXPECT_FALSE(files_.exists("D\\SUB\\A.TXT"));
  const std::unique_ptr<OutputFile> out = files_.createOutput("D\\SUB\\A.TXT", 0);
  ASSERT_NE(nullptr, out);
  out->write("new");
  ASSERT_TRUE(out->commit());
  EXPECT_EQ("new", hostBytes("d/Sub/A.TXT"));
  EXPECT_EQ("old", hostBytes("d/OLD/a.txt"));
  EXPECT_TRUE(files_.exists("D\\SUB\\A.TXT"));
}

TEST_F(PosixFileSystemTest, ReadsALargeDirectoryOnce) {
  constexpr int kFiles = 10000;
  fs::create_directory("big");
  const auto name = [](const char* format, int i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, i);
    return std::string(buffer);
  };
  for (int i = 0; i < kFiles; ++i) {
    writeHostFile(name("big/f%05d.txt", i), "");
  }
  // Names with their stored bytes need no listing at all.
  PosixFileSystem exact;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(exact.exists(name("big\\f%05d.txt", i))) << i;
  }
  EXPECT_EQ(0u, exact.keptTree().directoryReads());

  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(files_.exists(name("BIG\\F%05d.TXT", i))) << i;
  }
  // The working directory (for "big") and big itself.
  EXPECT_EQ(2u, files_.keptTree().directoryReads());

  for (int i = 0; i < kFiles; ++i) {
    const std::unique_ptr<OutputFile> out =
        files_.createOutput(name("BIG\\F%05d.KE", i), kTruncate);
    ASSERT_NE(nullptr, out);
    ASSERT_TRUE(out->commit());
  }
  for (int i = 0; i < kFiles; i += 97) {
    EXPECT_TRUE(files_.exists(name("big\\f%05d.ke", i))) << i;
  }
  // A directory made here is known to be empty.
  ASSERT_TRUE(files_.makeDirectory("BIG\\SUB"));
  const std::unique_ptr<OutputFile> inSub = files_.createOutput("BIG\\SUB\\A.KE", 0);
  ASSERT_NE(nullptr, inSub);
  ASSERT_TRUE(inSub->commit());
  EXPECT_EQ(2u, files_.keptTree().directoryReads());
  EXPECT_TRUE(fs::exists(name("big/F%05d.KE", 0)));
  EXPECT_TRUE(fs::exists("big/SUB/A.KE"));
}

TEST_F(PosixFileSystemTest, ChangesBehindItsBackAreSeenOnceReadAgain) {
  writeHostFile("doc/a.txt", "");
  struct Case {
    const char* how;
    void (*readAgain)(PosixFileSystem&);
  };
  const Case kCases[] = {
      {"search", [](PosixFileSystem& files) { searchAll(files, "DOC\\*.*", 0); }},
      {"forget", [](PosixFileSystem& files) { files.keptTree().forget(); }},
  };
  forEachCase(kCases, &Case::how, [&](const Case& c) {
    PosixFileSystem files;
    ASSERT_FALSE(files.exists("DOC\\B.TXT"));
    writeHostFile("doc/b.txt", "");
    // Exact bytes are found at once, whatever is kept.
    EXPECT_TRUE(files.exists("doc\\b.txt"));
    c.readAgain(files);
    EXPECT_TRUE(files.exists("DOC\\B.TXT"));
    fs::remove("doc/b.txt");
  });
}

// Guards the kept listings against a change of working directory, as when
// the tests of another suite each enter a directory of their own.
TEST_F(PosixFileSystemTest, FollowsTheWorkingDirectory) {
  writeHostFile("one/doc/a.txt", "1");
  writeHostFile("two/DOC/b.txt", "2");
  fs::current_path("one");
  EXPECT_TRUE(files_.exists("DOC\\A.TXT"));
  fs::current_path("../two");
  EXPECT_TRUE(files_.exists("DOC\\B.TXT"));
  EXPECT_FALSE(files_.exists("DOC\\A.TXT"));
  EXPECT_EQ((Found{{"b.txt", 0x20}}), searchAll(files_, "doc\\*.*", 0));
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd");
       it != fs::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

// Recursion keeps one search open per level, hundreds deep.
TEST_F(PosixFileSystemTest, OpenSearchesHoldNoDescriptors) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc";
  for (const char* path : {"d/a.txt", "d/b.txt", "d/c.txt"}) {
    writeHostFile(path, "");
  }
  const std::size_t before = openDescriptors();
  std::vector<std::unique_ptr<DirectorySearch>> searches;
  for (int i = 0; i < 300; ++i) {
    searches.push_back(files_.startSearch("D\\*.TXT", 0));
    FoundEntry entry;
    ASSERT_TRUE(searches.back()->next(entry));
  }
  EXPECT_EQ(before, openDescriptors());
}

TEST_F(PosixFileSystemTest, RenameByLinkRefusesAnExistingTarget) {
  writeHostFile("a", "one");
  writeHostFile("b", "two");
  EXPECT_FALSE(posix::renameByLink("a", "b"));
  EXPECT_EQ("one", hostBytes("a"));
  EXPECT_EQ("two", hostBytes("b"));
  ASSERT_TRUE(posix::renameByLink("a", "c"));
  EXPECT_FALSE(fs::exists("a"));
  EXPECT_EQ("one", hostBytes("c"));
  EXPECT_EQ(1u, fs::hard_link_count("c"));
}

}  // namespace
}  // namespace kestrune::platform

namespace kestrune::platform {
namespace {

// What a killed run left is swept before the first output into its
// directory; the file of a run that still lives is not touched, nor a name
// that merely looks alike. An output through a symbolic link replaces what
// the link leads to.
// A directory the run made answers for the names it does not hold without
// asking the host; a file another program puts there meanwhile under an
// output's name is its own, and stays: the output fails to take the name,
// and says so, whole still for a later commit, and from then on the
// directory's names are asked of the host. Dropped, it leaves nothing.
TEST(PosixStagingTest, AFileThatAppearsInAMadeDirectoryIsNotReplaced) {
  TempDir directory(TempDir::Entered::kYes);
  int made = 0;
  for (const auto staging : {PosixFileSystem::Staging::kUnnamedFirst,
                             PosixFileSystem::Staging::kNamed}) {
    for (const bool placed : {false, true}) {
      const std::string name = "MADE" + std::to_string(++made);
      SCOPED_TRACE(name);
      PosixFileSystem files(false, staging);
      ASSERT_TRUE(files.makeDirectory(name));
      const std::string path = name + "\\A.KE";
      ASSERT_FALSE(files.exists(path));
      std::unique_ptr<OutputFile> out;
      if (placed) {
        out = files.stageOutput(path, 0, 0666);
        ASSERT_NE(nullptr, out);
        ASSERT_TRUE(files.placeStaged(*out, path));
      } else {
        out = files.createOutput(path, 0);
        ASSERT_NE(nullptr, out);
      }
      out->write("ours\n");
      writeHostFile(name + "/A.KE", "theirs");
      EXPECT_FALSE(out->commit());
      EXPECT_TRUE(out->nameTaken());
      EXPECT_EQ("theirs", hostBytes(name + "/A.KE"));
      EXPECT_TRUE(files.exists(path));
      EXPECT_FALSE(files.exists(name + "\\B.KE"));
      writeHostFile(name + "/B.KE", "theirs too");
      EXPECT_TRUE(files.exists(name + "\\B.KE"));
      if (placed) {
        // Moved aside, as a backup would: the output takes the name.
        ASSERT_TRUE(files.rename(path, name + "\\A.$AA"));
        EXPECT_TRUE(out->commit());
        EXPECT_EQ("ours\r\n", hostBytes(name + "/A.KE"));
        EXPECT_EQ("theirs", hostBytes(name + "/A.$AA"));
        continue;
      }
      out.reset();
      EXPECT_EQ("theirs", hostBytes(name + "/A.KE"));
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(name)) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ((std::vector<std::string>{"A.KE", "B.KE"}), names);
    }
  }
}

// A run derives its outputs' paths in upper case, and the host's folders
// above them are seldom spelt so. Once resolved, such a folder is known to
// be there, and an output staged for a folder still to be made in it is
// staged in it, not in one further up, which may be on another file system.
TEST(PosixStagingTest, FoldersSpeltOtherwiseThanTheirPathsAreKnownAndStagedIn) {
  TempDir directory(TempDir::Entered::kYes);
  fs::create_directories("texts/out");
  PosixFileSystem files(false, PosixFileSystem::Staging::kNamed);
  ASSERT_TRUE(files.isDirectory("TEXTS\\OUT"));
  EXPECT_TRUE(files.directoryWrittenSo("TEXTS\\OUT\\A.KE"));
  EXPECT_FALSE(files.directoryWrittenSo("TEXTS\\OUT\\NEW\\A.KE"));
  const std::unique_ptr<OutputFile> staged =
      files.stageOutput("TEXTS\\OUT\\NEW\\A.KE", 0, 0666);
  ASSERT_NE(nullptr, staged);
  const auto namesIn = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  EXPECT_EQ(std::vector<std::string>{"texts"}, namesIn("."));
  EXPECT_EQ(std::vector<std::string>{"out"}, namesIn("texts"));
  const std::vector<std::string> staging = namesIn("texts/out");
  ASSERT_EQ(1U, staging.size());
  EXPECT_EQ(0U, staging[0].rfind(".kestrune-", 0)) << staging[0];
}

TEST(PosixStagingTest, LeftoversOfDeadRunsAreSweptAndLinksAreWrittenThrough) {
  TempDir directory(TempDir::Entered::kYes);
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
  const std::string deadLeftover = ".kestrune-" + std::to_string(dead) + "-3.tmp";
  const std::string liveOne = ".kestrune-" + std::to_string(getppid()) + "-1.tmp";
  for (const std::string& name :
       {deadLeftover, liveOne, std::string(".kestrune-x-1.tmp"), std::string("keep.tmp")}) {
    writeHostFile("out/" + name, "partial");
  }
  writeHostFile("elsewhere/target.ke", "old");
  fs::create_symlink("../elsewhere/target.ke", "out/LINKED.KE");

  for (const auto staging : {PosixFileSystem::Staging::kUnnamedFirst,
                             PosixFileSystem::Staging::kNamed}) {
    PosixFileSystem files(false, staging);
    const std::unique_ptr<OutputFile> out = files.createOutput("OUT\\NEW.KE", 0);
    ASSERT_NE(nullptr, out);
    out->write("new\n");
    ASSERT_TRUE(out->commit());
    const std::unique_ptr<OutputFile> linked = files.createOutput("OUT\\LINKED.KE", 0);
    ASSERT_NE(nullptr, linked);
    linked->write("through\n");
    ASSERT_TRUE(linked->commit());
  }
  EXPECT_FALSE(fs::exists("out/" + deadLeftover));
  EXPECT_TRUE(fs::exists("out/" + liveOne));
  EXPECT_TRUE(fs::exists("out/.kestrune-x-1.tmp"));
  EXPECT_TRUE(fs::exists("out/keep.tmp"));
  EXPECT_EQ("new\r\n", hostBytes("out/NEW.KE"));
  EXPECT_TRUE(fs::is_symlink("out/LINKED.KE"));
  EXPECT_EQ("through\r\n", hostBytes("elsewhere/target.ke"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("out")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{".kestrune-x-1.tmp", liveOne, "LINKED.KE", "NEW.KE",
                                    "keep.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names);
}

}  // namespace
}  // namespace kestrune::platform
