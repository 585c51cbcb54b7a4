// The first bytes of the corpus's texts, in the order of their paths, for
// tests that need real text of a given size.
#ifndef KESTRUNE_TESTS_SUPPORT_CORPUS_SAMPLE_H_
#define KESTRUNE_TESTS_SUPPORT_CORPUS_SAMPLE_H_

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrune::testing {

// The texts of `corpus`, one after the other, cut at `bytes`; empty when
// there is no such directory.
inline std::string corpusSample(const char* corpus, std::size_t bytes) {
  std::vector<std::filesystem::path> texts;
  if (!std::filesystem::is_directory(corpus)) return {};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") texts.push_back(entry.path());
  }
  std::sort(texts.begin(), texts.end());
  std::string sample;
  for (const auto& path : texts) {
    std::ifstream in(path, std::ios::binary);
    sample.append(std::istreambuf_iterator<char>(in), {});
    if (sample.size() >= bytes) break;
  }
  sample.resize(std::min(sample.size(), bytes));
  return sample;
}

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_CORPUS_SAMPLE_H_
