// Throughput of the line wrapper in-process: no files, no system calls in the
// loop. The input is the corpus's texts, repeated to a few megabytes, read
// through a text-mode stream (CR LF in, CR LF out) as the program reads a file;
// the UTF-8 cases take the same text converted by iconv, as /u reads it.
#include <iconv.h>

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
#include "wrap/utf8_wrapper.h"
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

// The corpus text in UTF-8 (CP932 as iconv maps it), CR LF kept.
const std::string& corpusTextInUtf8() {
  static const std::string text = [] {
    const std::string& sjis = corpusText();
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      std::cerr << "iconv has no CP932 converter\n";
      std::exit(1);
    }
    std::string out(sjis.size() * 2, '\0');
    char* in = const_cast<char*>(sjis.data());
    std::size_t inLeft = sjis.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1)) {
      // A byte without a mapping is passed over: the text only has to be
      // like the corpus, not equal to it.
      ++in;
      --inLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
  }();
  return text;
}

WrapSettings settingsFor(int width, bool allRules, bool notation) {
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
  return settings;
}

void wrapCorpus(benchmark::State& state, int width, bool allRules, bool notation = false,
                bool utf8 = false, WrapSettings::LineBreak level = WrapSettings::kLoose,
                bool hang = false) {
  const std::string& text = utf8 ? corpusTextInUtf8() : corpusText();
  WrapSettings settings = settingsFor(width, allRules, notation);
  settings.lineBreak = level;
  settings.hangPunctuation = hang ? 1 : 0;
  std::size_t written = 0;
  for (auto _ : state) {
    ViewInput in(text);
    NullOutput out;
    if (utf8) {
      in.setUtf8Text();
      out.setUtf8Text();
      wrapping::wrapUtf8Stream(in, out, settings);
    } else {
      wrapStream(in, out, settings);
    }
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
void BM_WrapUtf8W78DefaultRules(benchmark::State& state) {
  wrapCorpus(state, 78, false, false, true);
}
void BM_WrapUtf8W78Notation(benchmark::State& state) { wrapCorpus(state, 78, false, true, true); }

void BM_WrapW78Strict(benchmark::State& state) {
  wrapCorpus(state, 78, false, false, false, WrapSettings::kStrict);
}
void BM_WrapW78Hang(benchmark::State& state) {
  wrapCorpus(state, 78, false, false, false, WrapSettings::kLoose, true);
}
void BM_WrapUtf8W78Strict(benchmark::State& state) {
  wrapCorpus(state, 78, false, false, true, WrapSettings::kStrict);
}
void BM_WrapUtf8W78Hang(benchmark::State& state) {
  wrapCorpus(state, 78, false, false, true, WrapSettings::kLoose, true);
}

BENCHMARK(BM_WrapW78DefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78AllRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW20DefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78Notation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapUtf8W78DefaultRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapUtf8W78Notation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78Strict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapW78Hang)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapUtf8W78Strict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapUtf8W78Hang)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
