// An input dated ahead of the host's clock, on the real host: its output is
// never as new as it, so every run backs the output up again. The run says
// so once per input, in the input's place among the messages, whatever the
// number of jobs, and ends with status 3.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes, time_t seconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

std::string notice(const std::string& path) {
  return crlf(toShiftJis("ファイル " + path + " の日付は時計より先です。 File " + path +
                         " is dated ahead of the clock.\n"));
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// Inputs in three folders, each with an older output beside it; F7 and F23
// dated a day ahead, and F30, also ahead, without an output yet.
void buildTree(const fs::path& root) {
  const time_t now = time(nullptr);
  for (int i = 0; i <= 30; ++i) {
    const std::string dir = i < 10 ? "a" : i < 20 ? "b" : "b/c";
    const time_t inputTime = i == 7 || i == 23 || i == 30 ? now + 86400 : now - 3600;
    std::string text;
    for (int line = 0; line < 1 + i * 40; ++line) text += "word word word word\r\n";
    writeFile(root / dir / ("f" + std::to_string(i) + ".txt"), text, inputTime);
    if (i != 30) {
      writeFile(root / dir / ("F" + std::to_string(i) + ".KE"), "older\r\n", now - 7200);
    }
  }
}

TEST(ClockTest, InputAheadOfTheClockIsNamedInItsPlaceWithAnyNumberOfJobs) {
  TempDir work;
  const std::vector<std::string> kJobs = {"/j1", "/j8", ""};
  std::string firstErr;
  for (const std::string& jobs : kJobs) {
    SCOPED_TRACE(jobs.empty() ? "default jobs" : jobs);
    const fs::path root = fs::path(work.path()) / ("run" + jobs.substr(jobs.empty() ? 0 : 1));
    buildTree(root);
    ProcessOptions options;
    options.workingDirectory = root.string();
    std::vector<std::string> args = {"/*", "/_", "*.txt"};
    if (!jobs.empty()) args.insert(args.begin(), jobs);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const ProcessResult result = runKestrune(args, options);
      EXPECT_EQ(3, result.status) << result.err;
      EXPECT_EQ(1u, count(result.err, notice("A\\F7.TXT"))) << result.err;
      EXPECT_EQ(1u, count(result.err, notice("B\\C\\F23.TXT"))) << result.err;
      EXPECT_EQ(run == 1 ? 0u : 1u, count(result.err, notice("B\\C\\F30.TXT")));
      // In the input's turn, before the backup of its output.
      const std::size_t at = result.err.find(notice("A\\F7.TXT"));
      EXPECT_EQ(at + notice("A\\F7.TXT").size(), result.err.find("\x8f\x5d", at));
      // Judged as ever: the output is older, so backed up each run.
      EXPECT_TRUE(fs::exists(root / "a" / (run == 1 ? "F7.$AA" : "F7.$AB")));
      if (run == 2) {
        if (firstErr.empty()) {
          firstErr = result.err;
        } else {
          EXPECT_EQ(firstErr, result.err);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
