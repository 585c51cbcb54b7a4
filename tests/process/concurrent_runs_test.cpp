// Two runs of the program over one tree at once, as a collection split
// among jobs may start them: each step that the other run took first (a
// folder made, an output committed, a backup name taken, an output moved
// aside) is judged again from what is there, and both runs end as one run
// ends, leaving the files that one run leaves.
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_table.h"
#include "support/process_runner.h"
#include "support/seeded_random.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

// Names of the snapshot's entries, one a line, for a readable failure.
std::string names(const TreeSnapshot& tree) {
  std::string all;
  for (const auto& [path, bytes] : tree) all += path + "\n";
  return all;
}

// A tree shaped as the Aozora Bunko collection keeps its texts, some
// folders with one text, some with several, each text long enough that the
// two runs' conversions overlap.
void writeTexts(const TempDir& dir) {
  // あ, 、, "word ": wrapped at the default width, with breaks to choose.
  const std::vector<std::string> pieces = {"\x82\xa0", "\x81\x41", "word "};
  SeededRandom random(24);
  for (int folder = 0; folder < 8; ++folder) {
    const int texts = folder % 3 == 0 ? 4 : 1;
    for (int t = 0; t < texts; ++t) {
      std::string text;
      for (int line = 0; line < 400; ++line) text += random.join(pieces, random.below(80)) + "\r\n";
      const std::string name = std::to_string(t) + "_ruby";
      dir.write("cards/00000" + std::to_string(folder) + "/files/" + name + "/" + name + ".txt",
                text);
    }
  }
}

void makeEverythingOlder(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct utimbuf times;
    times.actime = times.modtime = 946684800;  // 2000-01-01
    ASSERT_EQ(0, utime(entry.path().c_str(), &times));
  }
}

const std::vector<std::string> kArgs = {"/*", "/~CC\\*.KE", "cards\\*.txt"};

// The texts, with or without the outputs of an earlier run, made older
// than their inputs.
void prepare(const TempDir& dir, bool olderOutputs) {
  writeTexts(dir);
  if (!olderOutputs) return;
  ProcessOptions options;
  options.workingDirectory = dir.path();
  ASSERT_EQ(0, runKestrune(kArgs, options).status);
  makeEverythingOlder(dir / "CC");
}

TEST(ConcurrentRunsTest, TwoRunsOverOneTreeBothSucceedAndLeaveWhatOneRunLeaves) {
  struct Case {
    const char* name;
    bool olderOutputs;
    std::string jobs;  // an option, or empty
  };
  const Case kCases[] = {
      {"new tree", false, ""},
      {"new tree, one job each", false, "/j1"},
      {"older outputs to back up", true, ""},
      {"older outputs to back up, one job each", true, "/j1"},
  };
  // The two start together, but how their steps interleave is the host's
  // to choose: a few rounds give each kind of overlap its chance.
  constexpr int kRounds = 12;
  forEachCase(kCases, [&](const Case& c) {
    std::vector<std::string> args = kArgs;
    if (!c.jobs.empty()) args.insert(args.begin(), c.jobs);
    TempDir alone;
    prepare(alone, c.olderOutputs);
    ProcessOptions inAlone;
    inAlone.workingDirectory = alone.path();
    ASSERT_EQ(0, runKestrune(args, inAlone).status);
    const TreeSnapshot expected = snapshotTree(alone.path());
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      TempDir tree;
      TempDir messages;
      prepare(tree, c.olderOutputs);
      ProcessOptions options;
      options.workingDirectory = messages.path();
      const std::string script =
          "tree=$1; shift; "
          "(cd \"$tree\" && exec \"$0\" \"$@\") >/dev/null 2>first & first=$!; "
          "(cd \"$tree\" && exec \"$0\" \"$@\") >/dev/null 2>second; second=$?; "
          "wait $first; echo $? $second";
      std::vector<std::string> run = {"-c", script, KESTRUNE_BINARY, tree.path()};
      run.insert(run.end(), args.begin(), args.end());
      const ProcessResult r = runProcess("/bin/sh", run, options);
      ASSERT_EQ("0 0\n", r.out) << messages.read("first") << messages.read("second");
      const TreeSnapshot left = snapshotTree(tree.path());
      ASSERT_EQ(names(expected), names(left));
      ASSERT_TRUE(expected == left);
    }
  });
}

}  // namespace
}  // namespace kestrune::testing
