// libFuzzer entry point; the check itself is in checks/, shared with the
// test suite's replay of the corpus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrune::fuzz::abortOnFailure(
      kestrune::fuzz::checkLevels(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
