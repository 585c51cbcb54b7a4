// The same checks on the in-memory fake and on the host's file system in a
// fresh temporary directory, so that the two cannot drift apart.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "support/fake_file_system.h"
#include "support/search_all.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

// A backend gives the suite a file system over an empty tree, and ways to
// build and inspect that tree by stored names: "/"-separated, the bytes
// exactly as the host would store them.
class FakeBackend {
 public:
  // BackendNames reads this to label the suite's instances.
  static constexpr const char* kName = "Fake";

  FileSystem& fileSystem() { return fake_; }
  void writeFile(const std::string& path, const std::string& bytes) {
    fake_.addFile(path, bytes);
  }
  void makeDirectory(const std::string& path) { fake_.addDirectory(path); }
  void makeHardLink(const std::string& path, const std::string& existing) {
    fake_.addLink(path, existing);
  }
  // The bytes of the entry stored with exactly this name.
  std::optional<std::string> storedBytes(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "" : path.substr(0, slash);
    const std::vector<std::string> names = fake_.names(parent);
    if (std::find(names.begin(), names.end(), path.substr(slash + 1)) ==
        names.end()) {
      return std::nullopt;
    }
    return fake_.contents(path);
  }
  // Sorted, without "." and "..".
  std::vector<std::string> storedNames(const std::string& directory) {
    std::vector<std::string> names = fake_.names(directory);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Some fixed whole second plus the offset.
  void setTime(const std::string& path, std::int64_t seconds,
               std::int32_t nanoseconds) {
    fake_.setTime(path, FileTime{1000 + seconds, nanoseconds});
  }
  void makeReadOnly(const std::string& path) { fake_.setReadOnly(path); }

 private:
  testing::FakeFileSystem fake_;
};

template <PosixFileSystem::Staging kStaging>
class PosixBackendOf {
 public:
  static constexpr const char* kName =
      kStaging == PosixFileSystem::Staging::kNamed ? "PosixNamedStaging" : "Posix";

  FileSystem& fileSystem() { return host_; }
  void writeFile(const std::string& path, const std::string& bytes) {
    testing::writeHostFile(path, bytes);
  }
  void makeDirectory(const std::string& path) {
    fs::create_directories(path);
  }
  void makeHardLink(const std::string& path, const std::string& existing) {
    fs::create_hard_link(existing, path);
  }
  std::optional<std::string> storedBytes(const std::string& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> storedNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(directory.empty() ? "." : directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void setTime(const std::string& path, std::int64_t seconds,
               std::int32_t nanoseconds) {
    // A whole second of the file clock is a whole second of the host's.
    const auto base = std::chrono::time_point_cast<std::chrono::seconds>(
                          fs::file_time_type::clock::now()) -
                      std::chrono::hours(1);
    fs::last_write_time(path, base + std::chrono::seconds(seconds) +
                                  std::chrono::nanoseconds(nanoseconds));
  }
  void makeReadOnly(const std::string& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read |
                              fs::perms::others_read);
  }

 private:
  // Declared before host_, so the directory is there before the file system is built and goes away
  // only after it is destroyed. The relative paths used in this class depend on it.
  testing::TempDir directory_{testing::TempDir::Entered::kYes};
  PosixFileSystem host_{false, kStaging};
};

// Hosts without O_TMPFILE stage every output under a hidden name.
using PosixBackend = PosixBackendOf<PosixFileSystem::Staging::kUnnamedFirst>;
using PosixNamedBackend = PosixBackendOf<PosixFileSystem::Staging::kNamed>;

// The test framework calls GetName for each type, so that results carry the backend's name in
// place of a bare index.
struct BackendNames {
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};

// The framework builds a new fixture for each test, so each one starts with an empty tree. Tests
// must write this-> to reach the members, because the base class depends on a template parameter.
template <typename Backend>
class FileSystemConformanceTest : public ::testing::Test {
 protected:
  FileSystem& files() { return backend.fileSystem(); }
  Backend backend;
};

using Backends = ::testing::Types<FakeBackend, PosixBackend, PosixNamedBackend>;
TYPED_TEST_SUITE(FileSystemConformanceTest, Backends, BackendNames);

// Gives an empty optional both when the file cannot be opened and when reading breaks off, so a
// partial text never passes for the whole. An empty file gives an empty string.
std::optional<std::string> readAll(FileSystem& files, std::string_view path,
                                   std::uint16_t flags = 0) {
  const std::unique_ptr<TextInput> in = files.openInput(path, flags);
  if (!in) return std::nullopt;
  std::string bytes;
  for (int c; (c = in->get()) != TextInput::kEnd;) {
    bytes += static_cast<char>(c);
  }
  // This has to follow the loop: kEnd also marks a failed read, and only now can the two be told
  // apart.
  if (in->readError()) return std::nullopt;
  return bytes;
}

// False means either that no output could be made or that the commit failed. Writes are not
// checked one by one, since a failed write makes the commit fail.
bool writeAll(FileSystem& files, std::string_view path,
              std::string_view bytes, std::uint16_t flags = 0) {
  const std::unique_ptr<OutputFile> out = files.createOutput(path, flags);
  if (!out) return false;
  out->write(bytes);
  return out->commit();
}

using testing::Found;
using testing::searchAll;

// Drops the attributes and keeps the order, for tests that care about names alone.
std::vector<std::string> namesOf(const Found& found) {
  std::vector<std::string> names;
  for (const auto& match : found) names.push_back(match.first);
  return names;
}

TYPED_TEST(FileSystemConformanceTest, FindsStoredNamesWithoutRegardToCase) {
  this->backend.writeFile("doc/a.txt", "text");
  // The stored name is all lower case. The spellings vary the case, the separator, a drive prefix
  // without a separator, and "." components, and each must reach the same file.
  for (const char* path : {"DOC\\A.TXT", "doc\\a.txt", "Doc\\a.Txt",
                           "C:DOC\\A.TXT", "DOC/A.TXT", ".\\DOC\\.\\A.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(this->files().exists(path));
    EXPECT_EQ("text", readAll(this->files(), path));
    EXPECT_TRUE(this->files().modificationTime(path).has_value());
  }
  // A directory is found with a trailing separator or a dot component as well.
  for (const char* path : {"DOC", "doc\\.", "DOC\\..", "DOC\\"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(this->files().exists(path));
  }
  // A trailing separator asks for a directory, so it fails on a file. An empty path or a bare
  // drive names no entry.
  for (const char* path : {"DOC\\B.TXT", "DOC\\A.TXT\\", "", "C:"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(this->files().exists(path));
  }
  // The path exists, as checked above, but its last component is "." and not a name that could be
  // changed.
  EXPECT_FALSE(this->files().rename("DOC\\.", "OTHER"));

  // Only the last component of a new name is taken as given.
  ASSERT_TRUE(writeAll(this->files(), "DOC\\A.KE", "out"));
  // DOC was resolved to the stored doc, so no second directory appeared, while the new file kept
  // its upper-case name.
  EXPECT_EQ((std::vector<std::string>{"doc"}), this->backend.storedNames(""));
  EXPECT_EQ((std::vector<std::string>{"A.KE", "a.txt"}),
            this->backend.storedNames("doc"));
  EXPECT_EQ("out", this->backend.storedBytes("doc/A.KE"));
}

// Each case is the first path of a run, on a tree of its own.
TYPED_TEST(FileSystemConformanceTest, ExactBytesWinOverAFoldedMatch) {
  struct Case {
    const char* path;
    const char* contents;
  };
  // In x\F the folder matches exactly and only the file is folded, which leads to x/f and not X/f.
  // An exact match thus counts for each component by itself.
  const Case kCases[] = {
      {"DOC\\A.TXT", "upper"},
      {"DOC\\a.txt", "lower"},
      {"DOC\\a.TXT", "upper"},  // neither exact: "A.TXT" sorts first
      {"x\\F", "x"},
      {"X\\F", "X"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // A tree shared by all cases would fail: the first path fixes which spelling is reached, and
    // later paths would follow it.
    TypeParam tree;
    tree.writeFile("doc/A.TXT", "upper");
    tree.writeFile("doc/a.txt", "lower");
    tree.writeFile("X/f", "X");
    tree.writeFile("x/f", "x");
    EXPECT_EQ(c.contents, readAll(tree.fileSystem(), c.path));
  }
}

// Fault guarded: the run took a target's folders as typed, while the
// upper-cased paths derived from them resolved elsewhere, so doc\a.txt was
// converted into Doc\A.KE and judged by the time of Doc\A.KE. Once a
// spelling has reached an entry, every spelling of its folded name reaches
// that entry, its exact bytes too, until the entry is gone.
TYPED_TEST(FileSystemConformanceTest, TheSpellingThatReachedAnEntryKeepsReachingIt) {
  this->backend.writeFile("doc/a.txt", "doc lower");
  this->backend.writeFile("doc/A.TXT", "doc upper");
  this->backend.writeFile("Doc/a.txt", "Doc");
  this->backend.writeFile("DOC/a.txt", "DOC");
  FileSystem& files = this->files();
  EXPECT_EQ("doc lower", readAll(files, "doc\\a.txt"));
  for (const char* path : {"DOC\\A.TXT", "Doc\\a.Txt", "doc\\A.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ("doc lower", readAll(files, path));
  }
  ASSERT_TRUE(writeAll(files, "DOC\\A.KE", "out"));
  EXPECT_EQ("out", this->backend.storedBytes("doc/A.KE"));
  EXPECT_EQ((std::vector<std::string>{"A.KE", "A.TXT", "a.txt"}),
            this->backend.storedNames("doc"));
  // A backup moves the reached entry: its old name is free again.
  ASSERT_TRUE(files.rename("DOC\\A.TXT", "DOC\\A.$AA"));
  EXPECT_EQ("doc lower", this->backend.storedBytes("doc/A.$AA"));
  EXPECT_EQ("doc upper", readAll(files, "DOC\\A.TXT"));
  ASSERT_TRUE(files.rename("doc\\a.txt", "DOC\\A.$AB"));
  EXPECT_EQ("doc upper", this->backend.storedBytes("doc/A.$AB"));
  EXPECT_EQ(std::nullopt, this->backend.storedBytes("doc/A.TXT"));
  EXPECT_FALSE(files.exists("DOC\\A.TXT"));
}

// What one search gives and passes by, sorted: "name" for a match,
// "-name=reached" (with "/" for a directory) for a spelling passed by.
template <typename Backend>
std::vector<std::string> spellings(FileSystem& files, const char* pattern,
                                   std::uint16_t mask) {
  const std::unique_ptr<DirectorySearch> search = files.startSearch(pattern, mask);
  std::vector<std::string> seen;
  FoundEntry entry;
  while (search->next(entry)) seen.push_back(entry.name);
  for (const PassedBy& passed : search->passedBy()) {
    // Entries passed by for other reasons are left out, so the expected lists speak of case twins
    // only.
    if (passed.reason != PassedBy::Reason::kCaseTwin) continue;
    seen.push_back("-" + passed.name + (passed.directory ? "/" : "") + "=" + passed.reached);
  }
  // The backends may list in different orders. In byte order "-" comes before "." and the letters,
  // so entries passed by stand first.
  std::sort(seen.begin(), seen.end());
  return seen;
}

// Of the names that differ only in case, a search yields the one that the
// program's paths reach, and passes each other by, naming the one reached:
// the upper-case spelling where there is one, which derived paths name
// outright, else the first in byte order, unless a path reached another
// first.
TYPED_TEST(FileSystemConformanceTest, SearchYieldsTheSpellingThatPathsReach) {
  struct Case {
    const char* first;  // resolved before the searches; null: nothing
    std::vector<std::string> files, directories, all;
  };
  // With nothing resolved before, A.TXT wins as the all upper-case spelling. The folders have no
  // DOC, so Doc wins by byte order. The path doc\x names no file, but looking for it goes through
  // doc and fixes that folder. Asking for a.txt fixes the lower-case file even against A.TXT.
  const Case kCases[] = {
      {nullptr,
       {"-a.txt=A.TXT", "A.TXT", "b.txt"},
       {"-a.txt=A.TXT", "-doc/=Doc", ".", "..", "A.TXT", "Doc", "b.txt"},
       {"A.TXT"}},
      {"doc\\x",
       {"-a.txt=A.TXT", "A.TXT", "b.txt"},
       {"-Doc/=doc", "-a.txt=A.TXT", ".", "..", "A.TXT", "b.txt", "doc"},
       {"A.TXT"}},
      {"a.txt",
       {"-A.TXT=a.txt", "a.txt", "b.txt"},
       {"-A.TXT=a.txt", "-doc/=Doc", ".", "..", "Doc", "a.txt", "b.txt"},
       {"a.txt"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first == nullptr ? "(none)" : c.first);
    // Each case needs a tree on which no path has been resolved yet.
    TypeParam tree;
    tree.writeFile("a.txt", "lower");
    tree.writeFile("A.TXT", "upper");
    tree.writeFile("b.txt", "");
    tree.makeDirectory("doc");
    tree.makeDirectory("Doc");
    FileSystem& files = tree.fileSystem();
    // The answer does not matter; the call is made because looking up a path fixes the spelling it
    // reaches.
    if (c.first != nullptr) files.exists(c.first);
    // Without the directory bit, folders are neither given nor reported as passed by, so doc and
    // Doc are absent from this list.
    EXPECT_EQ(c.files, spellings<TypeParam>(files, "*.*", 0));
    EXPECT_EQ(c.directories, spellings<TypeParam>(files, "*.*", kDirectoryAttribute));
    // A name without wildcards goes to the spelling the searches fixed,
    // with no listing and nothing to pass by.
    EXPECT_EQ(c.all, spellings<TypeParam>(files, "a.TXT", 0));
  }
}

// Searches from several threads at once, each of its own folder and of
// folders that share their parents, with case twins among files and
// folders: each gives what it gives when the same searches come one after
// the other.
TYPED_TEST(FileSystemConformanceTest, SearchesFromSeveralThreadsGiveWhatEachGivesAlone) {
  constexpr int kFolders = 24;
  for (int i = 0; i < kFolders; ++i) {
    // Four folders share each parent: number 7 becomes top/f1/g7, beside g1, g13 and g19. Threads
    // therefore meet in the same parents while each searches a folder of its own.
    const std::string folder = "top/f" + std::to_string(i % 6) + "/g" + std::to_string(i);
    this->backend.writeFile(folder + "/a.txt", "");
    this->backend.writeFile(folder + "/b" + std::to_string(i) + ".txt", "");
    // The file twins come in every third folder and the directory twins in every fourth, so folder
    // 0 has both and serves for the fixed check at the end.
    if (i % 3 == 0) this->backend.writeFile(folder + "/A.TXT", "");
    if (i % 4 == 0) this->backend.makeDirectory(folder + "/Sub");
    if (i % 4 == 0) this->backend.makeDirectory(folder + "/sub");
  }
  FileSystem& files = this->files();
  std::vector<std::string> patterns;
  for (int i = 0; i < kFolders; ++i) {
    // The patterns are in upper case and the folders in lower case, so each component has to be
    // folded and parents are looked up by several threads at once.
    patterns.push_back("TOP\\F" + std::to_string(i % 6) + "\\G" + std::to_string(i) + "\\*.*");
  }
  using Seen = std::vector<std::vector<std::string>>;
  const auto searchEach = [&](Seen& seen, unsigned threads) {
    // The list gets its full size before any thread starts, and each slot is written by one thread
    // only, so no lock is needed. Slot 2i holds the files of folder i, and slot 2i + 1 the result
    // with directories.
    seen.assign(patterns.size() * 2, {});
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) {
      // The thread number is captured by value, because the loop goes on changing t while the
      // thread runs.
      running.emplace_back([&, t] {
        // Each thread takes every threads-th pattern: of 8 threads over 24 patterns, number 3
        // takes 3, 11 and 19.
        for (std::size_t i = t; i < patterns.size(); i += threads) {
          seen[2 * i] = spellings<TypeParam>(files, patterns[i].c_str(), 0);
          seen[2 * i + 1] =
              spellings<TypeParam>(files, patterns[i].c_str(), kDirectoryAttribute);
        }
      });
    }
    // All threads must end before the results are read and before the captured references go out
    // of scope.
    for (std::thread& thread : running) thread.join();
  };
  Seen together;
  // The threaded run has to come first, while no name has been resolved. After a run on one thread
  // the spellings would be settled already, and the threads would have nothing to compete for.
  searchEach(together, 8);
  Seen alone;
  searchEach(alone, 1);
  EXPECT_EQ(alone, together);
  // Equal runs could both be wrong, so folder 0 is also held against a fixed list. It has no SUB,
  // so Sub wins over sub by byte order.
  EXPECT_EQ((std::vector<std::string>{"-a.txt=A.TXT", "A.TXT", "b0.txt"}), alone[0]);
  EXPECT_EQ((std::vector<std::string>{"-a.txt=A.TXT", "-sub/=Sub", ".", "..", "A.TXT",
                                      "Sub", "b0.txt"}),
            alone[1]);
}

TYPED_TEST(FileSystemConformanceTest, TrailBytesAreNeitherSeparatorsNorLetters) {
  // 0x83 0x5C and 0x83 0x61 are each one two-byte character.
  this->backend.writeFile("\x83\x5C/a.txt", "5c");
  // The second byte of this name equals the letter a, and that of the other folder equals the
  // backslash, so a scan byte by byte would misread both.
  this->backend.writeFile("\x83\x61/b.txt", "61");
  // The first 0x5C belongs to the folder's name and only the one after it separates.
  EXPECT_EQ("5c", readAll(this->files(), "\x83\x5C\\A.TXT"));
  EXPECT_EQ("61", readAll(this->files(), "\x83\x61\\B.TXT"));
  // Upper-casing byte by byte would turn 0x61 into 0x41 and make this path reach the folder. It
  // must not.
  EXPECT_FALSE(this->files().exists("\x83\x41\\B.TXT"));
  EXPECT_EQ((Found{{"a.txt", 0x20}}),
            searchAll(this->files(), "\x83\x5C\\*.TXT", 0));
  // The new directory must go inside the folder, which shows that the split is right for names
  // being made too.
  ASSERT_TRUE(this->files().makeDirectory("\x83\x5C\\NEW"));
  EXPECT_EQ((std::vector<std::string>{"NEW", "a.txt"}),
            this->backend.storedNames("\x83\x5C"));
}

TYPED_TEST(FileSystemConformanceTest, RenameRefusesAnExistingTarget) {
  this->backend.writeFile("a.txt", "one");
  this->backend.writeFile("b.txt", "two");
  this->backend.makeDirectory("sub");
  // The targets are another file by folded and by exact name, the source itself in another case,
  // and a directory. A rename that changes only the case is therefore refused as well.
  for (const char* target : {"B.TXT", "b.txt", "A.TXT", "SUB"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(this->files().rename("A.TXT", target));
  }
  EXPECT_FALSE(this->files().rename("SUB", "B.TXT"));
  EXPECT_FALSE(this->files().rename("MISSING.TXT", "C.TXT"));
  // The target's folder is missing, and a rename does not make it.
  EXPECT_FALSE(this->files().rename("A.TXT", "NOPE\\C.TXT"));
  EXPECT_EQ("one", this->backend.storedBytes("a.txt"));
  EXPECT_EQ("two", this->backend.storedBytes("b.txt"));

  // A rename can also move an entry into another directory, where it takes the last component as
  // given.
  ASSERT_TRUE(this->files().rename("A.TXT", "SUB\\A.$AA"));
  EXPECT_EQ("one", this->backend.storedBytes("sub/A.$AA"));
  EXPECT_FALSE(this->files().exists("A.TXT"));
  ASSERT_TRUE(this->files().rename("SUB", "MOVED"));
  // The file went along with its directory and is found under the new name in any case.
  EXPECT_EQ("one", readAll(this->files(), "moved\\a.$aa"));
  EXPECT_EQ((std::vector<std::string>{"MOVED", "b.txt"}),
            this->backend.storedNames(""));
}

TYPED_TEST(FileSystemConformanceTest, NamesOfOneFileShareItsIdUntilOneTakesAnother) {
  this->backend.writeFile("a.txt", "one");
  this->backend.writeFile("b.txt", "two");
  this->backend.makeDirectory("sub");
  this->backend.makeHardLink("sub/link.txt", "a.txt");
  const std::optional<FileId> a = this->files().fileId("A.TXT");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, this->files().fileId("SUB\\LINK.TXT"));
  EXPECT_NE(a, this->files().fileId("b.txt"));
  EXPECT_NE(a, this->files().fileId("SUB"));
  EXPECT_FALSE(this->files().fileId("MISSING.TXT"));
  // A rename moves the file with its id; a committed output is a file of
  // its own, whatever the name held.
  ASSERT_TRUE(this->files().rename("SUB\\LINK.TXT", "SUB\\LINK.$AA"));
  EXPECT_EQ(a, this->files().fileId("SUB\\LINK.$AA"));
  std::unique_ptr<OutputFile> out = this->files().createOutput("A.TXT", kBinaryMode);
  ASSERT_NE(nullptr, out);
  out->write("new");
  ASSERT_TRUE(out->commit());
  EXPECT_NE(a, this->files().fileId("A.TXT"));
  EXPECT_EQ(a, this->files().fileId("SUB\\LINK.$AA"));
  EXPECT_EQ("one", this->backend.storedBytes("sub/LINK.$AA"));
}

TYPED_TEST(FileSystemConformanceTest, MakeDirectoryFailsWhereTheNameIsTaken) {
  this->backend.writeFile("doc/a.txt", "");
  ASSERT_TRUE(this->files().makeDirectory("DOC\\NEW"));
  EXPECT_TRUE(this->files().exists("doc\\new"));
  // NEW has no extension, and a pattern ending in ".*" matches it all the same.
  EXPECT_EQ((Found{{"NEW", 0x10}}), searchAll(this->files(), "DOC\\N*.*", 0x10));
  // In turn: the name is taken in the same or another case, by an older folder or by a file; the
  // parent is missing or is a file; and the path has no name to make.
  for (const char* path : {"DOC\\NEW", "doc\\new", "DOC", "DOC\\A.TXT",
                           "NOPE\\SUB", "DOC\\A.TXT\\SUB", "", "C:", "\\"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(this->files().makeDirectory(path));
  }
  // None of the refused calls left an entry behind.
  EXPECT_EQ((std::vector<std::string>{"NEW", "a.txt"}),
            this->backend.storedNames("doc"));
}

// A directory made through the file system holds what was made in it
// since, by every road in and out.
TYPED_TEST(FileSystemConformanceTest, AMadeDirectoryTellsWhatWasMadeInIt) {
  ASSERT_TRUE(this->files().makeDirectory("MADE"));
  EXPECT_FALSE(this->files().exists("MADE\\A.KE"));
  EXPECT_FALSE(this->files().status("MADE\\A.KE"));
  ASSERT_TRUE(writeAll(this->files(), "MADE\\A.KE", "a"));
  EXPECT_TRUE(this->files().exists("made\\a.ke"));
  EXPECT_TRUE(this->files().status("MADE\\A.KE"));
  ASSERT_TRUE(this->files().rename("MADE\\A.KE", "MADE\\A.$AA"));
  EXPECT_FALSE(this->files().exists("MADE\\A.KE"));
  EXPECT_TRUE(this->files().modificationTime("MADE\\A.$AA"));
  ASSERT_TRUE(this->files().makeDirectory("MADE\\SUB"));
  EXPECT_TRUE(this->files().isDirectory("MADE\\SUB"));
  ASSERT_TRUE(this->files().removeDirectory("MADE\\SUB"));
  EXPECT_FALSE(this->files().exists("MADE\\SUB"));
  ASSERT_TRUE(this->files().rename("MADE\\A.$AA", "A.$AA"));
  EXPECT_FALSE(this->files().exists("MADE\\A.$AA"));
  EXPECT_EQ(std::vector<std::string>{}, this->backend.storedNames("MADE"));
  // An output that never took its name leaves none.
  {
    const std::unique_ptr<OutputFile> out = this->files().createOutput("MADE\\B.KE", 0);
    ASSERT_NE(nullptr, out);
    out->write("never named");
  }
  EXPECT_FALSE(this->files().exists("MADE\\B.KE"));
  EXPECT_FALSE(this->files().status("MADE\\B.KE"));
}

TYPED_TEST(FileSystemConformanceTest, ModificationTimesKeepFullResolution) {
  for (const char* name : {"a", "b", "c"}) this->backend.writeFile(name, "");
  this->backend.setTime("a", 0, 123456789);
  this->backend.setTime("b", 0, 123456790);
  this->backend.setTime("c", 1, 0);
  const std::optional<FileTime> a = this->files().modificationTime("A");
  const std::optional<FileTime> b = this->files().modificationTime("B");
  const std::optional<FileTime> c = this->files().modificationTime("C");
  ASSERT_TRUE(a && b && c);
  const auto nanos = [](FileTime t) {
    return t.seconds * 1000000000 + t.nanoseconds;
  };
  EXPECT_EQ(1, nanos(*b) - nanos(*a));
  // The second file time is a whole second later, so the difference is 1000000000 - 123456789 =
  // 876543211 nanoseconds.
  EXPECT_EQ(876543211, nanos(*c) - nanos(*a));
  // The last part checks that the order is strict and does not hold both ways for times one
  // nanosecond apart.
  EXPECT_TRUE(*a < *b && *b < *c && !(*b < *a));
  EXPECT_EQ(*a, *this->files().modificationTime("a"));
  EXPECT_FALSE(this->files().modificationTime("MISSING").has_value());
}

TYPED_TEST(FileSystemConformanceTest, TextModeTranslatesUnlessBinary) {
  // In text mode the byte 0x1A ends the input, so "after" is not read. The literal is split
  // because the a and f that follow would otherwise be taken as more hex digits.
  this->backend.writeFile("in.txt", "a\r\nb\r\n\x1A" "after");
  EXPECT_EQ("a\nb\n", readAll(this->files(), "IN.TXT"));
  // Binary mode gives back every byte, the carriage returns and the 0x1A included.
  EXPECT_EQ("a\r\nb\r\n\x1A" "after",
            readAll(this->files(), "IN.TXT", kBinaryMode));

  ASSERT_TRUE(writeAll(this->files(), "TEXT.KE", "l1\nl2\n"));
  EXPECT_EQ("l1\r\nl2\r\n", this->backend.storedBytes("TEXT.KE"));
  ASSERT_TRUE(writeAll(this->files(), "BIN.KE", "l1\nl2\n", kBinaryMode));
  EXPECT_EQ("l1\nl2\n", this->backend.storedBytes("BIN.KE"));
}

// The name holds the old file, or nothing, until the new one is whole; then
// the new one alone, under the name it was found by. An output given up (or
// whose writes failed) leaves no trace.
TYPED_TEST(FileSystemConformanceTest, OutputsTakeTheirNameOnlyWhenCommitted) {
  this->backend.writeFile("old.ke", "0123456789");
  {
    const std::unique_ptr<OutputFile> out = this->files().createOutput("OLD.KE", kBinaryMode);
    ASSERT_NE(nullptr, out);
    out->write("ab");
    ASSERT_TRUE(out->flush());
    // The new bytes have been flushed, yet the name still shows the old file in full.
    EXPECT_EQ("0123456789", this->backend.storedBytes("old.ke"));
    ASSERT_TRUE(out->commit());
    // An output can take its name once; a second commit reports failure and changes nothing, as
    // the check below shows.
    EXPECT_FALSE(out->commit());
  }
  // The new text is shorter than the old. Writing over the old file in place would have left
  // "ab23456789". The entry also keeps its stored lower-case name, although the output was opened
  // as OLD.KE.
  EXPECT_EQ("ab", this->backend.storedBytes("old.ke"));
  {
    const std::unique_ptr<OutputFile> out = this->files().createOutput("NEW.KE", kTruncate);
    ASSERT_NE(nullptr, out);
    out->write("never named");
    ASSERT_TRUE(out->flush());
    EXPECT_FALSE(this->files().exists("NEW.KE"));
  }
  EXPECT_FALSE(this->files().exists("NEW.KE"));
  // This reads the raw directory, so a staging file left behind by the abandoned output would show
  // up here.
  EXPECT_EQ((std::vector<std::string>{"old.ke"}), this->backend.storedNames(""));
}

TYPED_TEST(FileSystemConformanceTest, StreamsRefuseDirectoriesAndMissingNames) {
  this->backend.makeDirectory("sub");
  EXPECT_EQ(nullptr, this->files().openInput("SUB", 0));
  EXPECT_EQ(nullptr, this->files().createOutput("SUB", kTruncate));
  EXPECT_EQ(nullptr, this->files().openInput("MISSING.TXT", 0));
  // An output does not make missing folders; it is refused when it is created.
  EXPECT_EQ(nullptr, this->files().createOutput("NOPE\\A.KE", 0));
  EXPECT_EQ(nullptr, this->files().openInput("", 0));
  // The refusals must not leave a staging file or an empty entry.
  EXPECT_EQ((std::vector<std::string>{"sub"}), this->backend.storedNames(""));
}

TYPED_TEST(FileSystemConformanceTest, DirectoriesAreToldFromFiles) {
  this->backend.makeDirectory("doc/sub");
  this->backend.writeFile("doc/a.txt", "");
  struct Case {
    const char* path;
    bool directory;
  };
  const Case kCases[] = {
      {"DOC", true}, {"doc\\SUB", true}, {"DOC\\SUB\\", true},
      {"DOC\\A.TXT", false}, {"DOC\\MISSING", false}, {"MISSING\\SUB", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.directory, this->files().isDirectory(c.path)) << c.path;
    const std::optional<EntryStatus> status = this->files().status(c.path);
    // A file and a missing path both give false here: the first has a status that says so, the
    // second has none.
    EXPECT_EQ(c.directory, status && status->directory) << c.path;
    if (status) {
      // The time can be had by two calls, and they must agree for files and directories alike.
      EXPECT_EQ(*this->files().modificationTime(c.path), status->modified);
    }
  }
}

TYPED_TEST(FileSystemConformanceTest, RemoveDirectoryRemovesEmptyDirectoriesOnly) {
  this->backend.makeDirectory("new/sub");
  this->backend.writeFile("new/sub/a.ke", "");
  EXPECT_FALSE(this->files().removeDirectory("NEW\\SUB"));
  EXPECT_FALSE(this->files().removeDirectory("NEW\\SUB\\A.KE"));
  ASSERT_TRUE(this->files().rename("NEW\\SUB\\A.KE", "A.KE"));
  EXPECT_FALSE(this->files().removeDirectory("NEW"));
  ASSERT_TRUE(this->files().removeDirectory("new\\sub"));
  EXPECT_FALSE(this->files().exists("NEW\\SUB"));
  ASSERT_TRUE(this->files().removeDirectory("NEW"));
  EXPECT_FALSE(this->files().exists("NEW"));
  // Made again where it was: nothing of the old one is remembered.
  EXPECT_TRUE(this->files().makeDirectory("NEW"));
  EXPECT_TRUE(this->files().isDirectory("NEW"));
}

TYPED_TEST(FileSystemConformanceTest, SearchMatchesByTheWildcardRules) {
  const std::vector<std::string> kNames = {
      "a.txt",   "B.TXT",      "53194_ruby_44732.txt", "README",
      "ab",      "notes.text", "x.y.txt",              "abc.t",
      ".hidden.txt"};
  for (const std::string& name : kNames) {
    this->backend.writeFile("doc/" + name, "");
  }
  this->backend.makeDirectory("doc/sub.txt");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const std::vector<Case> kCases = {
      {"DOC\\*.TXT", {"53194_ruby_44732.txt", "B.TXT", "a.txt", "x.y.txt"}},
      {"doc\\*.*",
       {"53194_ruby_44732.txt", "B.TXT", "README", "a.txt", "ab", "abc.t",
        "notes.text", "x.y.txt"}},
      {"DOC\\README.", {"README"}},
      {"DOC\\README", {"README"}},
      {"DOC\\readme.txt", {}},
      {"DOC\\*", {"README", "ab"}},
      {"DOC\\?.TXT", {"B.TXT", "a.txt"}},
      {"DOC\\??.*", {"B.TXT", "a.txt", "ab"}},
      {"DOC\\A*.T?T", {"a.txt"}},
      {"DOC\\*.T*",
       {"53194_ruby_44732.txt", "B.TXT", "a.txt", "abc.t", "notes.text",
        "x.y.txt"}},
      {"DOC\\X.Y.*", {"x.y.txt"}},
      {"DOC\\B.TXT", {"B.TXT"}},
      {"C:DOC\\b.txt", {"B.TXT"}},
      // Typed whole, a hidden name is found; wildcards pass it by.
      {"DOC\\.HIDDEN.TXT", {".hidden.txt"}},
      {"DOC\\.hidden.txt", {".hidden.txt"}},
      {"DOC\\.HIDDEN.*", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    const Found found = searchAll(this->files(), c.pattern, 0);
    EXPECT_EQ(c.names, namesOf(found));
    for (const auto& match : found) EXPECT_EQ(0x20, match.second);
  }
}

// Fault guarded: a name that a program path would read as a drive was
// left out of a search without a word, so a run over its folder looked
// complete. It is passed by, as a file or a folder as the mask would have
// yielded it.
TYPED_TEST(FileSystemConformanceTest, SearchPassesByTheNamesThatNoPathReaches) {
  this->backend.writeFile("doc/a.txt", "");
  this->backend.writeFile("doc/x:a.txt", "");
  this->backend.writeFile("doc/x:b.doc", "");
  this->backend.writeFile("doc/.x:c.txt", "");
  this->backend.makeDirectory("doc/y:sub");
  struct Case {
    const char* pattern;
    std::uint16_t mask;
    std::vector<std::string> seen;  // yielded; "-" passed by, "/" a folder
  };
  const Case kCases[] = {
      {"DOC\\*.TXT", 0, {"-x:a.txt", "a.txt"}},
      {"DOC\\*.*", 0, {"-x:a.txt", "-x:b.doc", "a.txt"}},
      {"DOC\\*.*", kDirectoryAttribute,
       {"-x:a.txt", "-x:b.doc", "-y:sub/", ".", "..", "a.txt"}},
      {"DOC\\Y*", kDirectoryAttribute, {"-y:sub/"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.pattern << " mask " << c.mask);
    const std::unique_ptr<DirectorySearch> search = this->files().startSearch(c.pattern, c.mask);
    std::vector<std::string> seen;
    FoundEntry entry;
    while (search->next(entry)) seen.push_back(entry.name);
    for (const PassedBy& passed : search->passedBy()) {
      EXPECT_EQ(PassedBy::Reason::kUnaddressable, passed.reason);
      seen.push_back("-" + passed.name + (passed.directory ? "/" : ""));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(c.seen, seen);
  }
}

TYPED_TEST(FileSystemConformanceTest, SearchGivesAttributesByMask) {
  this->backend.writeFile("sub/a.txt", "");
  this->backend.writeFile("sub/ro.txt", "");
  // The read-only bit 0x01 joins 0x20, so this file is given as 0x21.
  this->backend.makeReadOnly("sub/ro.txt");
  this->backend.makeDirectory("sub/inner");
  // A name with a leading dot is left out for directories too, even when the mask asks for them.
  this->backend.makeDirectory("sub/.git");
  struct Case {
    const char* pattern;
    std::uint16_t mask;
    Found found;
  };
  // The mask adds directories and does not filter files: *.TXT gives the same files with 0x10 as
  // it would with 0. A read-only file needs no bit in the mask. The pattern "*" drops both files
  // because they have extensions. INNER is found only when directories are asked for.
  const Case kCases[] = {
      {"SUB\\*.*", 0, {{"a.txt", 0x20}, {"ro.txt", 0x21}}},
      {"SUB\\*.*",
       0x10,
       {{".", 0x10},
        {"..", 0x10},
        {"a.txt", 0x20},
        {"inner", 0x10},
        {"ro.txt", 0x21}}},
      {"SUB\\*", 0x10, {{".", 0x10}, {"..", 0x10}, {"inner", 0x10}}},
      {"SUB\\*.TXT", 0x10, {{"a.txt", 0x20}, {"ro.txt", 0x21}}},
      {"SUB\\INNER", 0, {}},
      {"SUB\\INNER", 0x10, {{"inner", 0x10}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.pattern << " mask " << c.mask);
    EXPECT_EQ(c.found, searchAll(this->files(), c.pattern, c.mask));
  }
}

TYPED_TEST(FileSystemConformanceTest, NestedSearchesAreIndependent) {
  for (const char* path : {"doc/a.txt", "doc/b.txt", "doc/sub/x.txt",
                           "doc/sub/y.txt"}) {
    this->backend.writeFile(path, "");
  }
  // The outer search runs over the parent of the folder searched inside the loop, so the two would
  // disturb each other if they shared a position.
  const std::unique_ptr<DirectorySearch> outer =
      this->files().startSearch("DOC\\*.*", 0x10);
  std::vector<std::string> outerNames;
  FoundEntry entry;
  while (outer->next(entry)) {
    outerNames.push_back(entry.name);
    // A full inner search, and a change made meanwhile, at every step.
    std::vector<std::string> innerNames;
    const std::unique_ptr<DirectorySearch> inner =
        this->files().startSearch("DOC\\SUB\\*.*", 0);
    FoundEntry innerEntry;
    while (inner->next(innerEntry)) innerNames.push_back(innerEntry.name);
    // A search that has ended stays ended when it is asked again.
    EXPECT_FALSE(inner->next(innerEntry));
    std::sort(innerNames.begin(), innerNames.end());
    EXPECT_EQ((std::vector<std::string>{"x.txt", "y.txt"}), innerNames);
  }
  EXPECT_FALSE(outer->next(entry));
  std::sort(outerNames.begin(), outerNames.end());
  // The outer search gave each entry once, although a complete inner search ran between any two of
  // its steps.
  EXPECT_EQ((std::vector<std::string>{".", "..", "a.txt", "b.txt", "sub"}),
            outerNames);
}

TYPED_TEST(FileSystemConformanceTest, SearchWithoutADirectoryHasEndedAtOnce) {
  this->backend.writeFile("a.txt", "");
  // The folder is missing, is a file, or lies below a missing one; or the pattern has nothing
  // after its separator, is empty, or is a bare drive.
  for (const char* pattern : {"NOPE\\*.*", "A.TXT\\*.*", "NOPE\\SUB\\*.*",
                              "DOC\\", "", "C:"}) {
    SCOPED_TRACE(pattern);
    const std::unique_ptr<DirectorySearch> search =
        this->files().startSearch(pattern, 0x10);
    // Even then a search object is returned, so callers can loop on next without testing for null.
    ASSERT_NE(nullptr, search);
    FoundEntry entry;
    EXPECT_FALSE(search->next(entry));
    EXPECT_FALSE(search->next(entry));
  }
}

// Guards the host's kept listings: a change made through the interface must
// be seen at once by a lookup that needs folding.
TYPED_TEST(FileSystemConformanceTest, LookupsSeeChangesMadeThroughTheInterface) {
  this->backend.writeFile("doc/a.txt", "");
  FileSystem& files = this->files();
  ASSERT_FALSE(files.exists("doc\\x.ke"));  // the listing of doc is read

  ASSERT_TRUE(writeAll(files, "DOC\\X.KE", "x"));
  EXPECT_TRUE(files.exists("doc\\x.ke"));

  ASSERT_TRUE(files.makeDirectory("DOC\\NEW"));
  ASSERT_TRUE(writeAll(files, "doc\\new\\f.ke", "f"));
  EXPECT_EQ("f", this->backend.storedBytes("doc/NEW/f.ke"));

  ASSERT_TRUE(files.rename("DOC\\X.KE", "DOC\\Y.KE"));
  EXPECT_FALSE(files.exists("doc\\x.ke"));
  EXPECT_EQ("x", readAll(files, "doc\\y.ke"));
  ASSERT_TRUE(writeAll(files, "doc\\x.ke", "new x"));
  EXPECT_EQ("new x", this->backend.storedBytes("doc/x.ke"));

  ASSERT_TRUE(files.rename("DOC\\NEW", "DOC\\OLD"));
  EXPECT_FALSE(files.exists("doc\\new\\f.ke"));
  EXPECT_EQ("f", readAll(files, "doc\\old\\F.KE"));

  // Moved away as a backup is: a new output of the same folded name is made
  // as given.
  ASSERT_TRUE(files.rename("DOC\\Y.KE", "DOC\\Y.$AA"));
  EXPECT_FALSE(files.exists("doc\\y.ke"));
  ASSERT_TRUE(writeAll(files, "doc\\y.ke", "again"));
  EXPECT_EQ((std::vector<std::string>{"OLD", "Y.$AA", "a.txt", "x.ke", "y.ke"}),
            this->backend.storedNames("doc"));
}

}  // namespace
}  // namespace kestrune::platform
