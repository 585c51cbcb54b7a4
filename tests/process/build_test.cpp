// What a machine without one of the build's dependencies is told: the
// configuration stops with the Debian package to install. The dependency is
// hidden from CMake by a copy of /usr/include and /usr/lib made of links,
// less its files, as the only place CMake may look.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

// The first `count` components of a "/" separated path.
std::string leading(const std::string& path, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end != std::string::npos; ++i) {
    end = path.find('/', end == 0 ? 0 : end + 1);
  }
  return end == std::string::npos ? path : path.substr(0, end);
}

std::size_t components(const std::string& path) {
  return 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Mirrors `from`/`relative` into `to`/`relative` by symbolic links, without
// what matches a pattern of `hide` (fnmatch, paths from `from`); a folder
// on the way to such a match is made and mirrored one level further.
void mirror(const fs::path& from, const fs::path& to, const std::string& relative,
            const std::vector<std::string>& hide) {
  fs::create_directories(to / relative);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(from / relative, error)) {
    const std::string path = relative + "/" + entry.path().filename().string();
    bool hidden = false, holds = false;
    for (const std::string& pattern : hide) {
      const std::size_t n = components(path);
      if (n == components(pattern)) {
        hidden = hidden || fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
      } else if (n < components(pattern)) {
        holds = holds ||
                fnmatch(leading(pattern, n).c_str(), path.c_str(), FNM_PATHNAME) == 0;
      }
    }
    if (hidden) continue;
    if (holds && entry.is_directory()) {
      mirror(from, to, path, hide);
    } else {
      fs::create_symlink(entry.path(), to / path);
    }
  }
}

TEST(BuildTest, AMissingDependencyNamesItsDebianPackage) {
  struct Case {
    const char* name;
    std::vector<std::string> hide;  // under /usr
    std::vector<std::string> options;
    const char* message;  // null: the configuration succeeds
  };
  const Case kCases[] = {
      {"nothing hidden", {}, {}, nullptr},
      {"utf8proc",
       {"include/utf8proc.h", "lib/*/libutf8proc*"},
       {},
       "utf8proc not found: apt-get install libutf8proc-dev"},
      {"ICU", {"include/unicode", "lib/*/libicu*"}, {}, "ICU not found: apt-get install libicu-dev"},
      {"uchardet",
       {"include/uchardet", "lib/*/libuchardet*"},
       {},
       "uchardet not found: apt-get install libuchardet-dev"},
      {"GoogleTest",
       {"include/gtest", "lib/*/libgtest*", "lib/*/cmake/GTest"},
       {},
       "GoogleTest not found: apt-get install libgtest-dev"},
      {"Google Benchmark",
       {"include/benchmark", "lib/*/libbenchmark*", "lib/*/cmake/benchmark"},
       {"-DKESTRUNE_BUILD_BENCHMARKS=ON"},
       "Google Benchmark not found: apt-get install libbenchmark-dev"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path root = fs::path(scratch.path()) / "root";
    mirror("/usr", root / "usr", "include", c.hide);
    mirror("/usr", root / "usr", "lib", c.hide);
    std::vector<std::string> args = {
        "-c", "exec cmake \"$@\"", "cmake", "-S", KESTRUNE_SOURCE_DIR, "-B", scratch / "build",
        "-DCMAKE_FIND_ROOT_PATH=" + root.string(),
        "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY",
        "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY",
        "-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = runProcess("/bin/sh", args);
    if (c.message == nullptr) {
      EXPECT_EQ(0, r.status) << r.err;
      continue;
    }
    EXPECT_NE(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

}  // namespace
}  // namespace kestrune::testing
