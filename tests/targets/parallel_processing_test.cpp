// The order of a run that converts ahead on several threads, on the
// in-memory tree: whatever the threads do ahead, the messages, standard
// output, the end and the files are those of the run of one job.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/tool_profile.h"
#include "output/conversion_job.h"
#include "output/output_job.h"
#include "output/run_profile.h"
#include "report/fatal.h"
#include "report/reporter.h"
#include "support/fake_file_system.h"
#include "support/memory_streams.h"
#include "targets/target_list.h"
#include "targets/target_processing.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::StringOutput;

// Every entry below `directory`, a line each: a directory with a trailing
// "\", a file with its bytes.
void dumpTree(FakeFileSystem& fs, const std::string& directory, std::string& out) {
  for (const std::string& name : fs.names(directory)) {
    const std::string path = directory.empty() ? name : directory + "\\" + name;
    if (fs.isDirectory(path)) {
      out += path + "\\\n";
      dumpTree(fs, path, out);
    } else {
      out += path + " = " + fs.contents(path).value_or("?") + "\n";
    }
  }
}

// The fake, with the one window the host layer has and the fake has not: a
// directory is on the host a moment before the call that made it returns,
// and so before the host layer's memory knows it made it. A file named in
// it, or a directory made in it, meanwhile by another thread is lost from
// that memory, so a run must not do so. The window is held open until
// another call comes, or for a bounded while.
class MakingWatch final : public platform::FileSystem {
 public:
  explicit MakingWatch(FakeFileSystem& fs) : fs_(fs) {}

  // The calls that came into a directory while another thread made it.
  std::vector<std::string> intrusions() {
    const std::lock_guard<std::mutex> hold(lock_);
    return intrusions_;
  }

  bool makeDirectory(std::string_view path) override {
    note(path);
    if (!fs_.makeDirectory(path)) return false;
    const std::string made(path);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      making_.insert(made);
    }
    for (int i = 0; i < kWindow && !intruded_.load(); ++i) std::this_thread::yield();
    const std::lock_guard<std::mutex> hold(lock_);
    making_.erase(made);
    return true;
  }
  std::unique_ptr<platform::OutputFile> createOutput(std::string_view path,
                                                     std::uint16_t openFlags,
                                                     std::uint16_t permissions) override {
    note(path);
    return fs_.createOutput(path, openFlags, permissions);
  }

  bool exists(std::string_view path) override { return fs_.exists(path); }
  bool isDirectory(std::string_view path) override { return fs_.isDirectory(path); }
  bool rename(std::string_view from, std::string_view to) override {
    return fs_.rename(from, to);
  }
  bool removeDirectory(std::string_view path) override { return fs_.removeDirectory(path); }
  std::optional<platform::FileTime> modificationTime(std::string_view path) override {
    return fs_.modificationTime(path);
  }
  std::optional<platform::EntryStatus> status(std::string_view path) override {
    return fs_.status(path);
  }
  std::optional<platform::FileId> fileId(std::string_view path) override {
    return fs_.fileId(path);
  }
  std::optional<platform::FileTime> now() override { return fs_.now(); }
  std::unique_ptr<platform::TextInput> openInput(std::string_view path, std::uint16_t openFlags,
                                                 platform::Refusal* why) override {
    return fs_.openInput(path, openFlags, why);
  }
  bool isRootEntry(std::string_view name) override { return fs_.isRootEntry(name); }
  std::unique_ptr<platform::DirectorySearch> startSearch(std::string_view pattern,
                                                         std::uint16_t mask) override {
    return fs_.startSearch(pattern, mask);
  }

 private:
  // Long enough for the other threads to come, on a loaded host too.
  static constexpr int kWindow = 20000;

  // A call for `path`: an intrusion where a directory above it is being made.
  void note(std::string_view path) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& directory : making_) {
      if (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '\\') {
        intrusions_.emplace_back(path);
        intruded_.store(true);
      }
    }
  }

  FakeFileSystem& fs_;
  std::mutex lock_;
  std::set<std::string> making_;
  std::vector<std::string> intrusions_;
  std::atomic<bool> intruded_{false};
};

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Trace {
  std::string end;  // "handled N" or "fatal S"
  std::string error;
  std::string output;
  std::string tree;
};

struct TreeRun {
  std::function<void(FakeFileSystem&)> build;
  const char* target;
  const char* pattern;  // null: standard output
  bool recursive = true;
  RunProfile profile = toolProfile();
};

// One run of `run` with `jobs` jobs over a tree of its own; through a
// MakingWatch, whose intrusions go into `intrusions`, where that is given.
Trace trace(const TreeRun& run, int jobs, std::vector<std::string>* intrusions = nullptr) {
  FakeFileSystem tree;
  run.build(tree);
  tree.tick();
  MakingWatch watch(tree);
  platform::FileSystem& fs = intrusions != nullptr ? static_cast<platform::FileSystem&>(watch)
                                                   : tree;
  StringOutput output;
  StringOutput error;
  error.setWriteThrough(true);
  Reporter report(error);
  const WrapSettings settings;
  ConversionJob conversion(fs, output, report, run.profile, settings);
  Trace result;
  try {
    TargetProcessor processor(fs, conversion, report, run.profile.inputOpenMode, jobs);
    TargetList list(fs, report, run.target, run.recursive, 1);
    const OutputJob job(run.target, run.pattern != nullptr
                                        ? std::optional<std::string_view>(run.pattern)
                                        : std::nullopt);
    result.end = "handled " + std::to_string(processor.processAll(list, job));
  } catch (const FatalError& fatal) {
    result.end = "fatal " + std::to_string(fatal.status);
  }
  result.error = error.str();
  result.output = output.str();
  dumpTree(tree, "", result.tree);
  if (intrusions != nullptr) *intrusions = watch.intrusions();
  return result;
}

// The trace of one job, checked against those of several, each run a few
// times: the threads take other inputs first from one run to the next.
Trace expectSameUnderEveryJobCount(const TreeRun& run) {
  const Trace one = trace(run, 1);
  for (const int jobs : {2, 4, 8}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << jobs << " jobs, round " << round);
      const Trace many = trace(run, jobs);
      EXPECT_EQ(one.end, many.end);
      EXPECT_EQ(one.error, many.error);
      EXPECT_EQ(one.output, many.output);
      EXPECT_EQ(one.tree, many.tree);
    }
  }
  return one;
}

TEST(ParallelProcessingTest, LaterInputThatAnEarlierOutputReplacesIsReadInItsTurn) {
  // A.TXT's output is A.TXU, the next input: its turn must read what A.TXT's
  // commit put there, not the text a thread could have read ahead.
  TreeRun run;
  run.profile.overwritePolicy = 0;  // outputs replace what is there
  run.target = "DOC\\*.TX?";
  run.pattern = "*.TXU";
  run.build = [](FakeFileSystem& fs) {
    for (int i = 0; i < 40; ++i) {
      const std::string stem = "DOC\\N" + std::to_string(100 + i);
      fs.addFile(stem + ".TXT", "from t " + std::to_string(i) + "\r\n");
      fs.addFile(stem + ".TXU", "from u " + std::to_string(i) + "\r\n");
    }
  };
  const Trace one = expectSameUnderEveryJobCount(run);
  EXPECT_EQ("handled 80", one.end);
  EXPECT_NE(std::string::npos, one.tree.find("DOC\\N105.TXU = from t 5\r\n")) << one.tree;
}

TEST(ParallelProcessingTest, FatalStopHoldsBackEveryLaterCommit) {
  struct Case {
    const char* name;
    std::function<void(FakeFileSystem&)> fault;
    const char* end;
  };
  const Case kCases[] = {
      {"an input vanished before its turn",
       [](FakeFileSystem& fs) { fs.removeOnOpen("DOC\\SUB\\F12.TXT"); }, "fatal -1"},
      {"an output's write fails",
       [](FakeFileSystem& fs) { fs.failWritesTo("DOC\\OUT\\SUB\\F12.KE", 3); }, "fatal 2"},
      {"an existing output is a later input",
       [](FakeFileSystem& fs) {
         fs.addLink("DOC\\OUT\\SUB\\F12.KE", "DOC\\SUB\\F30.TXT");
         fs.tick();
         fs.addFile("DOC\\SUB\\F12.TXT", "text 12, newer than its output");
       },
       "fatal 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TreeRun run;
    run.target = "DOC\\*.TXT";
    run.pattern = "OUT\\*.KE";
    run.build = [&c](FakeFileSystem& fs) {
      for (int i = 10; i < 40; ++i) {
        fs.addFile("DOC\\SUB\\F" + std::to_string(i) + ".TXT", "text " + std::to_string(i));
      }
      c.fault(fs);
    };
    const Trace one = expectSameUnderEveryJobCount(run);
    EXPECT_EQ(c.end, one.end);
    EXPECT_NE(std::string::npos, one.tree.find("OUT\\SUB\\F11.KE")) << one.tree;
    EXPECT_EQ(std::string::npos, one.tree.find("OUT\\SUB\\F13.KE")) << one.tree;
  }
}

TEST(ParallelProcessingTest, MessagesAndOutputsComeInListOrder) {
  // Directories to make, outputs up to date, older ones to back up, an
  // unreadable input passed by, and standard output: each input's messages
  // in its place in the list.
  const auto build = [](FakeFileSystem& fs) {
    for (int d = 0; d < 4; ++d) {
      for (int i = 0; i < 12; ++i) {
        const std::string name = "T\\D" + std::to_string(d) + "\\F" + std::to_string(i);
        fs.addFile(name + ".TXT", "line " + std::to_string(d * 100 + i) + "\r\n");
      }
    }
    fs.refuseOpen("T\\D1\\F5.TXT");
    fs.tick();
    fs.addFile("T\\OUT\\D2\\F3.KE", "up to date");
    fs.addFile("T\\D0\\F1.KE", "up to date");
  };
  struct Case {
    const char* name;
    const char* pattern;
  };
  const Case kCases[] = {
      {"beside the inputs", "*.KE"},
      {"in a tree of their own", "OUT\\*.KE"},
      {"on standard output", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TreeRun run;
    run.target = "T\\*.TXT";
    run.pattern = c.pattern;
    run.build = [&](FakeFileSystem& fs) {
      build(fs);
      if (c.pattern != nullptr) {
        // Older than their inputs: moved aside for a backup.
        fs.setTime("T\\D3\\F7.TXT", {100, 0});
        const std::string older = c.pattern[0] == 'O' ? "T\\OUT\\D3\\F7.KE" : "T\\D3\\F7.KE";
        fs.addFile(older, "older");
        fs.setTime(older, {50, 0});
      }
    };
    const Trace one = expectSameUnderEveryJobCount(run);
    EXPECT_EQ("handled 47", one.end);
  }
}

TEST(ParallelProcessingTest, NothingIsMadeInADirectoryWhileAnotherInputMakesIt) {
  // The first input of each output directory makes it ahead, or leaves it
  // to its turn when the run made it up to date or it cannot be read; the
  // inputs after it that a thread takes meanwhile name their outputs there
  // or make theirs below it only once it is made and known.
  struct Case {
    const char* name;
    const char* pattern;
    std::function<void(FakeFileSystem&)> change;
  };
  const Case kCases[] = {
      {"a tree of their own", "OUT\\*.KE", [](FakeFileSystem&) {}},
      {"one folder", "OUT\\ALL\\*.KE", [](FakeFileSystem&) {}},
      {"its first input unreadable", "OUT\\*.KE",
       [](FakeFileSystem& fs) { fs.refuseOpen("T\\D1\\F0.TXT"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TreeRun run;
    run.target = "T\\*.TXT";
    run.pattern = c.pattern;
    run.build = [&c](FakeFileSystem& fs) {
      for (int d = 0; d < 3; ++d) {
        for (int i = 0; i < 16; ++i) {
          fs.addFile("T\\D" + std::to_string(d) + "\\F" + std::to_string(i) + ".TXT",
                     "line " + std::to_string(d * 100 + i) + "\r\n");
        }
      }
      c.change(fs);
    };
    const Trace one = trace(run, 1);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << "round " << round);
      std::vector<std::string> intrusions;
      const Trace many = trace(run, 8, &intrusions);
      EXPECT_TRUE(intrusions.empty()) << intrusions.front();
      EXPECT_EQ(one.error, many.error);
      // The fake lists a directory's names in the order they were made.
      EXPECT_EQ(sortedLines(one.tree), sortedLines(many.tree));
    }
  }
}

}  // namespace
}  // namespace kestrune
