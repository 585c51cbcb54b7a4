// The texts that the benchmarks cut their inputs from: any folder of
// Shift-JIS texts, linked folders followed, and what iconv does not convert
// named and left out instead of stopping the run midway.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(KESTRUNE_SOURCE_DIR) + "/bench/gather_texts.sh";

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

ProcessResult gather(const fs::path& folder, const fs::path& out) {
  return runProcess("/bin/sh", {"-c", "exec bash \"$0\" \"$1\" \"$2\"", kScript,
                                folder.string(), out.string()});
}

TEST(BenchTextsTest, TextsThatConvertAreGatheredThroughLinksAndTheOthersNamed) {
  TempDir work;
  const fs::path texts = fs::path(work.path()) / "texts";
  const std::string good = toShiftJis("吾輩は猫である。\n");
  writeFile(texts / "cards/1/a.txt", good);
  writeFile(texts / "cards/2/B.TXT", good);
  // A lead byte before CR: no character of CP932.
  writeFile(texts / "cards/2/broken.txt", "\x82\xa0\x82\r\n");
  writeFile(texts / "notes.md", "not a text");
  // The folder given is a link, and so is one of its folders.
  const fs::path linked = fs::path(work.path()) / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(texts / "cards", linked / "cards");
  const fs::path out = fs::path(work.path()) / "out";

  const ProcessResult r = gather(linked, out);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("cards/2/broken.txt")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("a.txt")) << r.err;
  std::ifstream first(out / "cards/1/a.txt", std::ios::binary);
  EXPECT_EQ(good, std::string(std::istreambuf_iterator<char>(first), {}));
  EXPECT_TRUE(fs::exists(out / "cards/2/B.txt"));
  EXPECT_FALSE(fs::exists(out / "cards/2/broken.txt"));
  EXPECT_FALSE(fs::exists(out / "notes.md"));
}

TEST(BenchTextsTest, AFolderWithNothingThatConvertsFails) {
  TempDir work;
  const fs::path texts = fs::path(work.path()) / "texts";
  writeFile(texts / "broken.txt", "\x82\r\n");
  const ProcessResult r = gather(texts, fs::path(work.path()) / "out");
  EXPECT_NE(0, r.status);
  EXPECT_NE(std::string::npos, r.err.find("broken.txt")) << r.err;
}

}  // namespace
}  // namespace kestrune::testing
