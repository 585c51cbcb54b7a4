// The folders of src/ are the layers of the program. A file may include
// headers of its own layer and of the layers below it, never of one above:
// otherwise the tree would no longer tell a reader what depends on what.
// And only the platform layer talks to the host.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Lowest first.
constexpr std::array<const char*, 7> kLayers = {
    "dospath", "platform", "report", "wrap", "output", "targets", "app"};

int layerOf(const std::string& folder) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

struct Include {
  std::string file;  // relative to src/
  int line;
  std::string target;
  bool system;  // <...> rather than "..."
};

// `#include "x"` or `#include <x>`, blanks allowed around the "#".
std::optional<Include> parseInclude(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos || text[i] != '#') return std::nullopt;
  i = text.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || text.compare(i, 7, "include") != 0) return std::nullopt;
  i = text.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || (text[i] != '"' && text[i] != '<')) return std::nullopt;
  const char close = text[i] == '"' ? '"' : '>';
  const std::size_t end = text.find(close, i + 1);
  if (end == std::string::npos) return std::nullopt;
  return Include{"", 0, text.substr(i + 1, end - i - 1), close == '>'};
}

std::vector<Include> includesOf(const fs::path& root) {
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      if (std::optional<Include> include = parseInclude(text)) {
        include->file = fs::relative(entry.path(), root).generic_string();
        include->line = number;
        found.push_back(std::move(*include));
      }
    }
  }
  return found;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const fs::path kSourceRoot = fs::path(KESTRUNE_SOURCE_DIR) / "src";

TEST(LayeringTest, EveryFolderIsALayer) {
  for (const auto& entry : fs::directory_iterator(kSourceRoot)) {
    if (!entry.is_directory()) continue;
    EXPECT_NE(-1, layerOf(entry.path().filename().string()))
        << entry.path().filename() << " is in no layer";
  }
}

TEST(LayeringTest, NoFileIncludesAHigherLayer) {
  const std::vector<Include> includes = includesOf(kSourceRoot);
  ASSERT_FALSE(includes.empty()) << "no sources under " << kSourceRoot;
  for (const Include& include : includes) {
    if (include.system) continue;
    const int from = layerOf(folderOf(include.file));
    const int to = layerOf(folderOf(include.target));
    EXPECT_NE(-1, to) << include.file << ":" << include.line << " includes "
                      << include.target << ", which is in no layer";
    EXPECT_LE(to, from) << include.file << ":" << include.line << " includes "
                        << include.target << ", a header of a higher layer";
  }
}

TEST(LayeringTest, TargetsOrderConversionsWithoutCallingTheWrapper) {
  // The conversion of one input is output/'s; targets/ only orders and
  // threads conversions, so it needs no header of the wrapper.
  for (const Include& include : includesOf(kSourceRoot)) {
    if (include.system || folderOf(include.file) != "targets") continue;
    EXPECT_NE("wrap", folderOf(include.target))
        << include.file << ":" << include.line << " includes " << include.target;
  }
}

TEST(LayeringTest, OnlyThePlatformLayerIncludesHostHeaders) {
  // The C++ library is everybody's; these are the host's own interfaces.
  const std::set<std::string> host = {"unistd.h", "fcntl.h", "dirent.h",
                                      "iconv.h",  "langinfo.h", "locale.h",
                                      "poll.h",   "signal.h", "pthread.h"};
  for (const Include& include : includesOf(kSourceRoot)) {
    if (!include.system || folderOf(include.file) == "platform") continue;
    EXPECT_TRUE(host.count(include.target) == 0 && include.target.rfind("sys/", 0) != 0)
        << include.file << ":" << include.line << " includes <" << include.target
        << ">: only platform/ talks to the host";
  }
}

}  // namespace
