// The settings that the entry point gives a run: how its streams are opened,
// what happens to an existing output, and the defaults of its arguments.
#ifndef KESTRUNE_OUTPUT_RUN_PROFILE_H_
#define KESTRUNE_OUTPUT_RUN_PROFILE_H_

#include <cstdint>

namespace kestrune {

// Bits of RunProfile::overwritePolicy.
constexpr std::uint16_t kBackupExisting = 1;
constexpr std::uint16_t kSkipUpToDate = 2;

struct RunProfile {
  std::uint16_t inputOpenMode = 0;   // platform::OpenFlag bits added to "read"
  std::uint16_t outputOpenMode = 0;  // platform::OpenFlag bits added to "write"
  std::uint16_t overwritePolicy = 0;
  const char* defaultExtension = nullptr;      // none: no extension is added
  const char* defaultOutputPattern = nullptr;  // none: standard output
  std::uint16_t outputInInputDirectory = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_RUN_PROFILE_H_
