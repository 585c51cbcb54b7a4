// A run on many threads leaves exactly the trace of a run on one: the same
// messages in the same order, the same standard output, the same files and
// the same exit status, over trees where earlier inputs change what later
// ones find (outputs up to date and older, backups, one output name for
// several inputs, fatal errors midway, folders that cannot be written).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_table.h"
#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

void setTime(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

void writeFile(const fs::path& path, const std::string& bytes, time_t seconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  setTime(path, seconds);
}

// Shift-JIS text with long lines, tabs and line-start marks, `lines` long.
std::string text(std::mt19937& random, int lines) {
  static const char* const kPieces[] = {
      "\x82\xa0\x82\xa2\x82\xa4", "\x81\x41", "\x81\x42", "\x81\x75", "\x81\x76",
      "word ", "Kestrune ", "\t", "12345", "\x82\x60\x82\x61",
  };
  std::string out;
  for (int line = 0; line < lines; ++line) {
    const int pieces = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < pieces; ++i) out += kPieces[random() % std::size(kPieces)];
    out += "\r\n";
  }
  return out;
}

struct Round {
  std::vector<std::string> args;
  bool unwritableFolder = false;
};

// Builds the tree of round `seed` under `root`; the same seed builds the
// same tree, times included.
Round build(const fs::path& root, unsigned seed) {
  std::mt19937 random(seed);
  const time_t base = time(nullptr) - 100000;
  const std::vector<std::string> dirs = {"", "doc", "doc/sub", "doc/sub/deep", "more",
                                         "more/x", "z"};
  Round round;
  // Now and then the outputs of an earlier run into OUT are there as well,
  // in folders of their own, each as old as the one beside its input.
  const bool earlierRun = random() % 3 == 0;
  const auto writeOutput = [&](const std::string& dir, const std::string& name,
                               const std::string& bytes, time_t seconds) {
    writeFile(root / dir / name, bytes, seconds);
    if (!earlierRun) return;
    std::string upper = dir;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    writeFile(root / "OUT" / upper / name, bytes, seconds);
  };
  int fileNumber = 0;
  for (const std::string& dir : dirs) {
    const int files = std::uniform_int_distribution<int>(0, 9)(random);
    for (int i = 0; i < files; ++i) {
      const std::string stem = "f" + std::to_string(fileNumber++);
      const fs::path directory = root / dir;
      // Now and then a long one, which the other threads overtake.
      const int lines =
          random() % 12 == 0 ? 6000 : std::uniform_int_distribution<int>(1, 60)(random);
      writeFile(directory / (stem + ".txt"), text(random, lines), base);
      const std::string upper = "F" + stem.substr(1);
      switch (random() % 6) {
        case 0:  // up to date
          writeOutput(dir, upper + ".KE", "kept\r\n", base + 10);
          break;
        case 1:  // older, to be backed up
          writeOutput(dir, upper + ".KE", "older\r\n", base - 86400);
          break;
        case 2:  // older, with its first backup name taken
          writeOutput(dir, upper + ".KE", "older\r\n", base - 86400);
          writeOutput(dir, upper + ".$AA", "backup\r\n", base - 90000);
          break;
        default:
          break;
      }
    }
  }
  // A fatal error midway: a directory where an output must go.
  if (random() % 3 == 0 && fileNumber > 4) {
    const int victim = static_cast<int>(random() % static_cast<unsigned>(fileNumber));
    for (const std::string& dir : dirs) {
      if (fs::exists(root / dir / ("f" + std::to_string(victim) + ".txt"))) {
        const fs::path output = root / dir / ("F" + std::to_string(victim) + ".KE");
        fs::remove(output);
        fs::create_directories(output);
      }
    }
  }
  // A folder whose files cannot be written beside them.
  if (random() % 4 == 0 && fs::exists(root / "more")) {
    round.unwritableFolder = true;
  }
  static const std::vector<std::vector<std::string>> kArgs = {
      {"/*", "*.txt"},
      {"/*", "/_", "*.txt"},
      {"/*", "/^", "/w20", "/z", "*.txt"},
      {"/*", "/~OUT/*.KE", "*.txt"},
      // Text of another kind: lines end in LF alone, whoever writes them.
      {"/*", "/u", "/w20", "/~OUT/*.KE", "*.txt"},
      {"/*", "/u", "/r", "/~", "*.txt"},
      // Several inputs to one output name.
      {"/*", "/~OUT/?.KE", "*.txt"},
      {"/*", "/~ALL.KE", "*.txt"},
      {"/*", "/-SAME.KE", "doc/*.txt"},
      // Standard output as the destination.
      {"/*", "/~", "*.txt"},
      {"/_", "doc/*.txt", "/*", "*.txt"},
  };
  round.args = kArgs[random() % kArgs.size()];
  // A file where the output tree must go: no directory can be made there.
  if (random() % 5 == 0 && !earlierRun) writeFile(root / "OUT", "in the way\r\n", base);
  return round;
}

// `jobs` empty: no option.
ProcessResult runIn(const fs::path& dir, const std::string& jobs, const Round& round) {
  if (round.unwritableFolder) {
    fs::permissions(dir / "more", fs::perms::owner_write, fs::perm_options::remove);
  }
  std::vector<std::string> args;
  if (!jobs.empty()) args.push_back(jobs);
  args.insert(args.end(), round.args.begin(), round.args.end());
  ProcessOptions options;
  options.workingDirectory = dir.string();
  ProcessResult result = runKestrune(args, options);
  if (round.unwritableFolder) {
    fs::permissions(dir / "more", fs::perms::owner_write, fs::perm_options::add);
  }
  return result;
}

// The two runs left the same trace: messages, standard output, status and
// files. The trees are removed after.
void expectOneTrace(const fs::path& oneDir, const ProcessResult& one, const fs::path& otherDir,
                    const ProcessResult& other) {
  EXPECT_EQ(one.err, other.err);
  EXPECT_EQ(one.out, other.out);
  EXPECT_EQ(one.status, other.status);
  EXPECT_EQ(snapshotTree(oneDir), snapshotTree(otherDir));
  std::error_code ignored;
  fs::remove_all(oneDir, ignored);
  fs::remove_all(otherDir, ignored);
}

TEST(ParallelTest, EightJobsLeaveTheTraceOfOne) {
  TempDir work;
  int fatal = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    const fs::path one = fs::path(work.path()) / ("one" + std::to_string(seed));
    const fs::path eight = fs::path(work.path()) / ("eight" + std::to_string(seed));
    const Round round = build(one, seed);
    build(eight, seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + ::testing::PrintToString(round.args));
    const ProcessResult a = runIn(one, "/j1", round);
    const ProcessResult b = runIn(eight, "/j8", round);
    for (const auto& [path, what] : snapshotTree(eight)) {
      EXPECT_EQ(std::string::npos, path.find(".kestrune-")) << path << " was left behind";
    }
    if (a.status == 2) ++fatal;
    expectOneTrace(one, a, eight, b);
  }
  // The rounds reach the fatal ends too, not only the ones that complete.
  EXPECT_LT(0, fatal);
}

// The threads make the folders of later outputs before their turns: a
// fatal error at the first output takes every one of them back.
TEST(ParallelTest, AFatalErrorLeavesNoFolderOfALaterOutput) {
  TempDir work;
  const time_t base = time(nullptr) - 100000;
  for (const char* jobs : {"/j1", "/j8"}) {
    const fs::path dir = fs::path(work.path()) / (jobs + 1);
    writeFile(dir / "a.txt", "first\r\n", base);
    fs::create_directories(dir / "OUT" / "A.KE");
    for (int i = 0; i < 40; ++i) {
      const fs::path folder = dir / ("d" + std::to_string(i));
      writeFile(folder / "b.txt", "later\r\n", base);
      writeFile(folder / "sub" / "c.txt", "later\r\n", base);
    }
  }
  const Round round{{"/*", "/~OUT/*.KE", "*.txt"}};
  const ProcessResult one = runIn(fs::path(work.path()) / "j1", "/j1", round);
  EXPECT_EQ(2, one.status);
  const TreeSnapshot left = snapshotTree(fs::path(work.path()) / "j1");
  for (int round8 = 0; round8 < 5; ++round8) {
    SCOPED_TRACE("round " + std::to_string(round8));
    const ProcessResult eight = runIn(fs::path(work.path()) / "j8", "/j8", round);
    EXPECT_EQ(one.err, eight.err);
    EXPECT_EQ(one.status, eight.status);
    EXPECT_EQ(left, snapshotTree(fs::path(work.path()) / "j8"));
  }
}

// Notices of targets that give nothing to convert, and of names that no
// path reaches, between targets whose inputs the threads convert ahead:
// the messages of one job, in its order.
TEST(ParallelTest, TargetsThatYieldNothingAreToldAsOneJobTellsThem) {
  TempDir work;
  const time_t base = time(nullptr) - 100000;
  for (const char* jobs : {"j1", "j8"}) {
    const fs::path dir = fs::path(work.path()) / jobs;
    std::mt19937 random(7);
    for (int i = 0; i < 30; ++i) {
      writeFile(dir / "doc" / ("f" + std::to_string(i) + ".txt"), text(random, 1 + i % 40), base);
      writeFile(dir / "doc" / "sub" / ("g" + std::to_string(i) + ".txt"), text(random, 5), base);
    }
    writeFile(dir / "doc" / "x:y.txt", "unreachable\r\n", base);
    writeFile(dir / "doc" / "sub" / "p\\q.txt", "unreachable\r\n", base);
    fs::create_directories(dir / "empty" / "sub" / "deeper");
    fs::create_symlink("gone.txt", dir / "dangling.txt");
  }
  const Round round{{"/*", "nothere", "doc/*.txt", "dangling", "empty/*.txt", "doc/*.doc",
                     "doc/sub/*.txt"}};
  const ProcessResult one = runIn(fs::path(work.path()) / "j1", "/j1", round);
  const ProcessResult eight = runIn(fs::path(work.path()) / "j8", "/j8", round);
  EXPECT_EQ(3, one.status);
  std::size_t told = 0;
  for (std::size_t at = 0; (at = one.err.find("No file to convert", at)) != std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_EQ(4u, told) << one.err;
  expectOneTrace(fs::path(work.path()) / "j1", one, fs::path(work.path()) / "j8", eight);
}

// Without the option the run uses every processor it may: still the trace
// of one job.
TEST(ParallelTest, TheDefaultIsTheTraceOfOneJob) {
  TempDir work;
  for (unsigned seed = 100; seed < 106; ++seed) {
    const fs::path one = fs::path(work.path()) / "one";
    const fs::path all = fs::path(work.path()) / "all";
    const Round round = build(one, seed);
    build(all, seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ProcessResult a = runIn(one, "/j1", round);
    const ProcessResult b = runIn(all, "", round);
    expectOneTrace(one, a, all, b);
  }
}

// More inputs than the threads may write ahead of the commits, most of
// them up to date, into a folder the host spells in small letters (the
// paths a run derives are upper case), now and then with a fatal error
// late in the list: still the trace of one job.
TEST(ParallelTest, ManyInputsIntoAFolderSpeltInSmallLettersLeaveTheTraceOfOne) {
  TempDir work;
  for (unsigned seed = 200; seed < 204; ++seed) {
    const fs::path one = fs::path(work.path()) / "one";
    const fs::path eight = fs::path(work.path()) / "eight";
    for (const fs::path& root : {one, eight}) {
      std::mt19937 random(seed);
      const time_t base = time(nullptr) - 100000;
      fs::create_directories(root / "low");
      // Half the rounds find the output folders there, in small letters;
      // the others make them.
      const bool foldersThere = seed % 2 == 0;
      for (int i = 0; i < 400; ++i) {
        const std::string folder = "d" + std::to_string(i % 4);
        const std::string stem = std::to_string(i);
        writeFile(root / "in" / folder / ("f" + stem + ".txt"), text(random, 1 + i % 3), base);
        if (foldersThere) fs::create_directories(root / "low" / folder);
        const fs::path output = root / "low" / (foldersThere ? folder : "D" + folder.substr(1)) /
                                ("F" + stem + ".KE");
        switch (random() % 5) {
          case 0:
          case 1:
          case 2:
            writeFile(output, "kept\r\n", base + 10);
            break;
          case 3:
            writeFile(output, "older\r\n", base - 86400);
            break;
          default:
            break;
        }
      }
      if (seed % 3 == 0) {
        const fs::path inTheWay = root / "low" / (foldersThere ? "d2" : "D2") / "F342.KE";
        fs::remove(inTheWay);
        fs::create_directories(inTheWay);
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Round round{{"/*", "/~low/*.KE", "in/*.txt"}};
    const ProcessResult a = runIn(one, "/j1", round);
    const ProcessResult b = runIn(eight, "/j8", round);
    // The rounds with a folder in the way end there, late in the list.
    EXPECT_EQ(seed % 3 == 0 ? 2 : 0, a.status);
    expectOneTrace(one, a, eight, b);
  }
}

// An input that is, through a link or by its very name, the older output
// of an earlier input: neither job count reads what the other does not,
// and the output is left as it was, as is every name around it.
TEST(ParallelTest, AnOutputThatIsAnInputOfTheRunIsLeftAloneWhateverTheJobs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Under the run's folder: the older file, and its second name.
    const char* older;
    const char* link;  // null: none
    bool symbolic;
    const char* refused;  // the output named in the message
  };
  const Case kCases[] = {
      {"a later input is a symbolic link to it", {"/_", "*.TXT"}, "a.ke", "B.TXT", true, "A.KE"},
      {"a later input is a hard link of it", {"/_", "*.txt"}, "c.txt", "A.KE", false, "A.KE"},
      {"a later input has its name", {"/_", "/~B.TXT", "*.txt"}, "b.txt", nullptr, false,
       "B.TXT"},
  };
  TempDir work;
  const time_t base = time(nullptr) - 100000;
  forEachCase(kCases, [&](const Case& c) {
    std::map<std::string, ProcessResult> results;
    for (const char* jobs : {"/j1", "/j8"}) {
      const fs::path dir = fs::path(work.path()) / c.name / (jobs + 1);
      writeFile(dir / c.older, "older\r\n", base - 86400);
      writeFile(dir / "A.TXT", "newer\r\n", base);
      if (c.link != nullptr && c.symbolic) fs::create_symlink(c.older, dir / c.link);
      if (c.link != nullptr && !c.symbolic) fs::create_hard_link(dir / c.older, dir / c.link);
      const TreeSnapshot before = snapshotTree(dir);
      const ProcessResult result = runIn(dir, jobs, Round{c.args});
      EXPECT_EQ(2, result.status) << jobs;
      EXPECT_NE(std::string::npos,
                result.err.find(std::string("File ") + c.refused + " isn't been able to make."))
          << jobs << ": " << result.err;
      EXPECT_EQ(before, snapshotTree(dir)) << jobs;
      // The snapshot names a link by where it leads.
      if (c.symbolic) {
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << jobs;
      }
      results[jobs] = result;
    }
    EXPECT_EQ(results["/j1"].err, results["/j8"].err);
  });
}

}  // namespace
}  // namespace kestrune::testing
