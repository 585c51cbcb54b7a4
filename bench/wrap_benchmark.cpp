// Throughput of the line wrapper in-process: no files, no system calls in the
// loop. The input is the corpus's texts, repeated to a few megabytes, read
// through a text-mode stream (CR LF in, CR LF out) as the program reads a file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/memory_streams.h"
#include "wrap/line_wrapper.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

constexpr std::size_t kInputBytes = 8 * 1024 * 1024;

using testing::NullOutput;
using testing::ViewInput;

// The directory chosen when configuring (KESTRUNE_CORPUS_DIR), unless the
// environment variable KESTRUNE_CORPUS names another for this run.
std::string corpusDirectory() {
  if (const char* dir = std::getenv("KESTRUNE_CORPUS")) return dir;
  return KESTRUNE_CORPUS_DIR;
}

// Every .txt file under the corpus, in path order, repeated to kInputBytes.
const std::string& corpusText() {
  static const std::string text = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(corpusDirectory(), error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file() && it->path().extension() == ".txt") {
        files.push_back(it->path());
      }
    }
    std::sort(files.begin(), files.end());
    std::string once;
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      once.append(std::istreambuf_iterator<char>(in), {});
    }
    if (once.empty()) {
      std::cerr << "no .txt files under " << corpusDirectory()
                << " (set KESTRUNE_CORPUS, or configure with "
                   "-DKESTRUNE_CORPUS_DIR)\n";
      std::exit(1);
    }
    std::string repeated;
    repeated.reserve(kInputBytes + once.size());
    while (repeated.size() < kInputBytes) repeated += once;
    return repeated;
  }();
  return text;
}

void wrapCorpus(benchmark::State& state, int width, bool allRules, bool notation = false) {
  const std::string& text = corpusText();
  WrapSettings settings;
  settings.lineWidth = static_cast<std::int16_t>(width);
  settings.keepNotation = notation ? 1 : 0;
  if (allRules) {
    settings.keepHalfWidthWords = 1;
    settings.dropHalfWidthSpace = 1;
    settings.keepFullWidthWords = 1;
    settings.keepFullWidthDigits = 1;
    settings.dropFullWidthSpace = 1;
  }
  std::size_t written = 0;
  for (auto _ : state) {
    ViewInput in(text);
    NullOutput out;
    wrapStream(in, out, settings);
    out.flush();
    written = out.bytes;
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["output_bytes"] = static_cast<double>(written);
}

void BM_WrapW78DefaultRules(benchmark::State& state) { wrapCorpus(state, 78, false); }
void BM_WrapW78AllRules(benchmark::State& state) { wrapCorpus(state, 78, true); }
void BM_WrapW20DefaultRules(benchmark::State& state) { wrapCorpus(state, 20, false); }
void BM_WrapW78Notation(benchmark::State& state) { wrapCorpus(state, 78, false, true); }

BENCHMARK(BM_WrapW78DefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78AllRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW20DefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78Notation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
