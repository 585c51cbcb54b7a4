// The recipe of docs/scale.md that splits a tree into one run per subtree,
// run as the page gives it with GNU parallel: the outputs must be those of
// one run over the whole tree, or the page misleads whoever follows it.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // relative path -> bytes; "/" ends a folder

// The shell block that follows the recipe's marker in docs/scale.md.
std::string localRecipe() {
  const std::string page = readSourceFile("docs/scale.md");
  const std::size_t marker = page.find("<!-- recipe: local -->");
  if (marker == std::string::npos) return "";
  const std::size_t open = page.find("```sh\n", marker);
  const std::size_t close = page.find("\n```", open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return page.substr(open + 6, close - open - 6);
}

Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree[relative] = bytes.str();
    }
  }
  return tree;
}

// The paths that only one tree holds, or that differ in their bytes, one
// per line: empty when the trees are the same.
std::string differences(const Tree& expected, const Tree& actual) {
  std::string report;
  for (const auto& [path, bytes] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      report += "missing " + path + "\n";
    } else if (found->second != bytes) {
      report += "differs " + path + "\n";
    }
  }
  for (const auto& [path, bytes] : actual) {
    if (expected.count(path) == 0) report += "extra " + path + "\n";
  }
  return report;
}

// Shift-JIS lines long enough to be wrapped, with closing marks and
// brackets where the line-breaking rules decide.
std::string randomText(std::mt19937& random) {
  static const char* const kPieces[] = {
      "\x82\xa0\x82\xa2\x82\xa4",  // あいう
      "\x81\x42",                  // 。
      "\x81\x75",                  // 「
      "\x81\x76",                  // 」
      "\x8a\xbf\x8e\x9a",          // 漢字
      " word ",
      "12345",
      "\t",
  };
  std::string text;
  const int lines = 1 + static_cast<int>(random() % 8);
  for (int line = 0; line < lines; ++line) {
    const int pieces = static_cast<int>(random() % 80);
    for (int i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
    text += "\r\n";
  }
  return text;
}

// Files in folders down to four levels: some above the split depth, some
// below it, a dot-folder, a symbolic link to a folder, names in either
// case and files that are no target.
void makeTree(const TempDir& dir, std::mt19937& random) {
  static const char* const kFolders[] = {
      "",         "Alpha/",       "alpha2/",        "beta/one/",  "beta/two/",
      "beta/two/deep/", "gamma/x/y/z/", ".hidden/", "beta/.dot/",
  };
  for (const char* folder : kFolders) {
    const int files = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < files; ++i) {
      const std::string name = (i == 0 ? "Note" : "t" + std::to_string(i));
      dir.write(std::string("src/") + folder + name + (i % 2 == 0 ? ".TXT" : ".txt"),
                randomText(random));
    }
    dir.write(std::string("src/") + folder + "readme.md", "not a target\r\n");
  }
  fs::create_directory_symlink("beta", dir / "src/link");
}

TEST(ScaleRecipeTest, SubtreeRunsWithParallelGiveTheFilesOfOneRun) {
  if (runProcess("/bin/sh", {"-c", "command -v parallel"}).status != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)";
  }
  const std::string recipe = localRecipe();
  ASSERT_FALSE(recipe.empty()) << "docs/scale.md has no block after its recipe marker";
  // The page's first line names its own folders; the test gives its own.
  ASSERT_EQ(0u, recipe.rfind("src=", 0)) << recipe;
  const std::string body = recipe.substr(recipe.find('\n') + 1);

  const std::string program = KESTRUNE_BINARY;
  const std::string programDir = program.substr(0, program.rfind('/'));
  for (const unsigned seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    std::mt19937 random(seed);
    makeTree(dir, random);
    // An older output in both destinations, so both make the same backup.
    for (const char* out : {"one", "split"}) {
      dir.write(std::string(out) + "/BETA/ONE/NOTE.KE", "stale\r\n");
      struct utimbuf old = {1000000000, 1000000000};
      ASSERT_EQ(0, utime((dir / (std::string(out) + "/BETA/ONE/NOTE.KE")).c_str(), &old));
    }

    ProcessOptions inSource;
    inSource.workingDirectory = dir / "src";
    const ProcessResult one =
        runKestrune({"/w20", "/*", "/~" + (dir / "one") + "/*.KE", "*.txt"}, inSource);
    ASSERT_EQ(0, one.status) << one.err;

    // Options of the run go on both parallel lines, as the page says.
    std::string script = body;
    for (std::size_t at = 0; (at = script.find("parallel -q kestrune", at)) != std::string::npos;
         at += 1) {
      script.insert(at + std::string("parallel -q kestrune").size(), " /w20");
    }
    ProcessOptions shell;
    shell.environment = {"LC_ALL=C", "PATH=" + programDir + ":" + std::getenv("PATH"),
                         "src=" + (dir / "src"), "out=" + (dir / "split"),
                         "depth=2", "HOME=" + dir.path()};
    const ProcessResult split = runProcess("/bin/bash", {"-c", script}, shell);
    ASSERT_EQ(0, split.status) << split.err;

    const Tree expected = snapshot(dir / "one");
    EXPECT_TRUE(expected.count("ALPHA/NOTE.KE") && expected.count("GAMMA/X/Y/Z/NOTE.KE") &&
                expected.count("BETA/ONE/NOTE.$AA"))
        << "the single run did not convert the tree as this test expects";
    EXPECT_EQ("", differences(expected, snapshot(dir / "split")));
  }
}

}  // namespace
}  // namespace kestrune::testing
