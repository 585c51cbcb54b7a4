// Throughput of the line wrapper in-process: no files, no system calls in the
// loop. The input is the corpus's texts, repeated to a few megabytes, read
// through a text-mode stream (CR LF in, CR LF out) as the program reads a file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/standard_streams.h"
#include "platform/text_stream.h"
#include "wrap/line_wrapper.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

constexpr std::size_t kInputBytes = 8 * 1024 * 1024;

// Reads borrowed bytes in the blocks a file would give, without the copy of
// the whole text that a StringInput per iteration would cost.
class ViewInput final : public platform::TextInput {
 public:
  explicit ViewInput(std::string_view bytes) : bytes_(bytes) {}

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view bytes_;
};

// Counts what it is given and keeps nothing, as /dev/null.
class NullOutput final : public platform::TextOutput {
 public:
  std::size_t bytes = 0;

 protected:
  bool writeRaw(const char*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

std::string corpusDirectory() {
  if (const char* dir = std::getenv("KESTRUNE_CORPUS")) return dir;
  return KESTRUNE_BENCH_CORPUS;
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
                << " (set KESTRUNE_CORPUS)\n";
      std::exit(1);
    }
    std::string repeated;
    repeated.reserve(kInputBytes + once.size());
    while (repeated.size() < kInputBytes) repeated += once;
    return repeated;
  }();
  return text;
}

void wrapCorpus(benchmark::State& state, int width, bool allRules) {
  const std::string& text = corpusText();
  WrapSettings settings;
  settings.lineWidth = static_cast<std::int16_t>(width);
  if (allRules) {
    settings.keepHalfWidthWords = 1;
    settings.dropHalfWidthSpace = 1;
    settings.keepFullWidthWords = 1;
    settings.keepFullWidthDigits = 1;
    settings.dropFullWidthSpace = 1;
  }
  // The progress line goes to the error stream once per call.
  NullOutput error;
  const platform::StandardStreams saved =
      platform::redirectStandardStreams({nullptr, nullptr, &error});
  std::size_t written = 0;
  for (auto _ : state) {
    ViewInput in(text);
    NullOutput out;
    wrapStream(in, nullptr, out, nullptr, settings);
    out.flush();
    written = out.bytes;
    benchmark::DoNotOptimize(written);
  }
  platform::redirectStandardStreams(saved);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["output_bytes"] = static_cast<double>(written);
}

void BM_WrapW78DefaultRules(benchmark::State& state) { wrapCorpus(state, 78, false); }
void BM_WrapW78AllRules(benchmark::State& state) { wrapCorpus(state, 78, true); }
void BM_WrapW20DefaultRules(benchmark::State& state) { wrapCorpus(state, 20, false); }

BENCHMARK(BM_WrapW78DefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78AllRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW20DefaultRules)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
