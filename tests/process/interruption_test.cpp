// A run stopped at any moment never leaves a damaged file under an output's
// name: killed by a signal that can be caught or by one that cannot, while
// outputs are written or while older ones are being backed up, the names
// hold complete conversions only, and the next run finishes the job as if
// nothing had happened.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // relative path -> bytes

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below `root`, hidden ones too.
Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    }
  }
  return tree;
}

// Texts of a few hundred files in a small tree: pieces of the corpus when
// it is there, else Shift-JIS text made here, long enough that a run takes
// a while to kill.
Tree inputTree() {
  std::string text;
  std::error_code missing;
  for (fs::recursive_directory_iterator it(KESTRUNE_CORPUS_DIR, missing), end;
       !missing && it != end; it.increment(missing)) {
    if (it->path().extension() == ".txt") text += readFile(it->path());
    if (text.size() > (8u << 20)) break;
  }
  if (text.empty()) {
    for (int i = 0; i < 200000; ++i) {
      text += "\x82\xa0\x82\xa2\x82\xa4\x81\x41\x81\x42 word ";
      if (i % 9 == 0) text += "\r\n";
    }
  }
  Tree tree;
  constexpr int kFiles = 300;
  const std::size_t piece = text.size() / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "d" + std::to_string(i % 7) + "/s" +
                             std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    // Whole lines, so that no piece starts inside a character.
    std::size_t from = i * piece;
    while (from > 0 && text[from - 1] != '\n') --from;
    std::size_t to = (i + 1) * piece;
    while (to < text.size() && text[to - 1] != '\n') ++to;
    tree[path] = text.substr(from, to - from);
  }
  return tree;
}

void write(const fs::path& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << bytes;
  }
}

void makeOld(const fs::path& path) {
  struct utimbuf times;
  times.actime = times.modtime = 1000000000;  // 2001
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// With one job, and with several converting ahead of the commits.
std::vector<std::string> argsWith(const std::string& jobs) {
  return {jobs, "/w40", "/z", "/*", "/_", "*.txt"};
}

// Starts the program in `dir`, kills it with `signal` after `delay`, and
// returns its wait status.
int runAndKill(const fs::path& dir, const std::vector<std::string>& args, int signal,
               std::chrono::microseconds delay) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(KESTRUNE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KESTRUNE_BINARY, argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool isTemporary(const std::string& path) {
  return fs::path(path).filename().string().rfind(".kestrune-", 0) == 0;
}

class InterruptionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InterruptionTest, KilledRunsLeaveOnlyCompleteOutputs) {
  const std::vector<std::string> kArgs = argsWith(GetParam());
  const Tree inputs = inputTree();
  TempDir work;
  const fs::path base = fs::path(work.path());

  // The outputs of an uninterrupted run, and how long it takes.
  write(base / "whole", inputs);
  const auto started = std::chrono::steady_clock::now();
  ProcessOptions options;
  options.workingDirectory = (base / "whole").string();
  ASSERT_EQ(0, runKestrune(kArgs, options).status);
  const auto took = std::chrono::steady_clock::now() - started;
  const Tree whole = snapshot(base / "whole");
  Tree expected;  // the outputs alone
  for (const auto& [path, bytes] : whole) {
    if (inputs.count(path) == 0) expected[path] = bytes;
  }
  ASSERT_EQ(inputs.size(), expected.size());

  std::mt19937 random(20261220);
  const int kSignals[] = {SIGKILL, SIGTERM, SIGINT};
  for (int round = 0; round < 100; ++round) {
    const int signal = kSignals[round % 3];
    // Every other round finds older outputs, so that backups are made.
    const bool older = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " +
                 std::to_string(signal) + (older ? ", older outputs" : ""));
    const fs::path dir = base / ("r" + std::to_string(round));
    write(dir, inputs);
    Tree previous;
    if (older) {
      for (const auto& [path, bytes] : expected) {
        previous[path] = "an older conversion of " + path + "\r\n";
        std::ofstream(dir / path, std::ios::binary) << previous[path];
        makeOld(dir / path);
      }
    }
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(took) * 6 / 5;
    const std::chrono::microseconds delay(
        std::uniform_int_distribution<long>(0, limit.count())(random));
    const int status = runAndKill(dir, kArgs, signal, delay);
    // A run that ended first is no kill, but must still have been whole.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(signal, WTERMSIG(status));
    }

    // Every name holds a complete conversion, the older one, or nothing.
    for (const auto& [path, bytes] : snapshot(dir)) {
      if (inputs.count(path) != 0) {
        EXPECT_EQ(inputs.at(path), bytes) << path << ": an input was changed";
      } else if (expected.count(path) != 0) {
        if (bytes != expected.at(path)) {
          EXPECT_TRUE(older && bytes == previous.at(path)) << path << " is damaged";
        }
      } else if (isTemporary(path)) {
        EXPECT_EQ(SIGKILL, signal) << path << " outlived a signal that can be caught";
      }
    }

    // The next run finishes the job and sweeps what a SIGKILL left.
    options.workingDirectory = dir.string();
    ASSERT_EQ(0, runKestrune(kArgs, options).status);
    const Tree after = snapshot(dir);
    for (const auto& [path, bytes] : after) {
      EXPECT_FALSE(isTemporary(path)) << path << " was left behind";
    }
    for (const auto& [path, bytes] : expected) {
      const auto found = after.find(path);
      ASSERT_NE(after.end(), found) << path << " is missing";
      EXPECT_EQ(bytes, found->second) << path;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, InterruptionTest, ::testing::Values("/j1", "/j8"),
                         [](const ::testing::TestParamInfo<const char*>& jobs) {
                           return std::string(jobs.param + 1);
                         });

// Messages into a pipe that its reader has closed: the run dies of SIGPIPE
// between two outputs, and leaves no empty output that a later run would
// take for up to date.
TEST(InterruptionTest, ClosedMessagePipeLeavesNoShortOutput) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\x82\xa0\x82\xa2\x82\xa4 line of text\r\n";
  for (int i = 100; i < 400; ++i) dir.write("f" + std::to_string(i) + ".txt", text);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  runProcess("/bin/sh", {"-c", "\"$0\" /_ '*.txt' 2>&1 >/dev/null | head -n 3 >/dev/null",
                         KESTRUNE_BINARY},
             options);
  ProcessOptions filter;
  filter.input = text;
  const std::string expected = runKestrune({"/~"}, filter).out;
  for (const auto& [path, bytes] : snapshot(dir.path())) {
    if (path.size() > 3 && path.substr(path.size() - 3) == ".KE") {
      EXPECT_EQ(expected, bytes) << path;
    }
    EXPECT_FALSE(isTemporary(path)) << path;
  }
}

}  // namespace
}  // namespace kestrune::testing
