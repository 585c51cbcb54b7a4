// Replays the fuzz targets' seed corpus and every input that once failed
// (fuzz/corpus/<target>, fuzz/regressions/<target>) through the fuzzers'
// own checks, in the ordinary build: a fault the fuzzers found stays found,
// also where no one runs them, and under the sanitizer build of CI.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "checks/fuzz_checks.h"

namespace kestrune::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(directory, missing)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const std::string& target,
            const std::function<std::string(std::string_view)>& check) {
  const fs::path fuzz = fs::path(KESTRUNE_SOURCE_DIR) / "fuzz";
  const std::vector<fs::path> seeds = inputsIn(fuzz / "corpus" / target);
  // An empty seed directory would make this test pass without testing.
  ASSERT_FALSE(seeds.empty()) << "no seeds in " << (fuzz / "corpus" / target);
  std::vector<fs::path> inputs = seeds;
  for (const fs::path& p : inputsIn(fuzz / "regressions" / target)) inputs.push_back(p);
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.lexically_relative(fuzz).string());
    std::ifstream in(path, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ("", check(data));
  }
}

TEST(FuzzRegressionTest, WrapperInputsKeepTheInvariants) { replay("wrap", checkWrap); }

TEST(FuzzRegressionTest, NotationInputsStayWhole) { replay("notation", checkNotation); }

TEST(FuzzRegressionTest, Utf8InputsKeepEveryByteAndCluster) { replay("utf8", checkUtf8); }

TEST(FuzzRegressionTest, LevelInputsLayOutAlikeInBothEncodings) { replay("levels", checkLevels); }

TEST(FuzzRegressionTest, PathInputsStayInTheirBuffers) { replay("paths", checkPaths); }

TEST(FuzzRegressionTest, ArgumentListsEndCleanlyAndLoseNoFile) {
  replay("options", checkOptions);
}

}  // namespace
}  // namespace kestrune::fuzz
