// A reproducible sequence for tests that build random trees and steps: the
// same on every machine, so a failure names its case by its seed.
#ifndef KESTRUNE_TESTS_SUPPORT_SEEDED_RANDOM_H_
#define KESTRUNE_TESTS_SUPPORT_SEEDED_RANDOM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::testing {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  // A number below `bound` (> 0).
  std::uint32_t below(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }
  // One of `items` (not empty).
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(static_cast<std::uint32_t>(items.size()))];
  }
  // `count` of `pieces`, each picked in turn, one after the other.
  std::string join(const std::vector<std::string>& pieces, std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) text += pick(pieces);
    return text;
  }

 private:
  std::uint64_t state_;
};

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_SEEDED_RANDOM_H_
