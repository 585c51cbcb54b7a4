// The settings that the entry point gives a run, and the driver's working copy.
#ifndef KESTRUNE_APP_RUN_PROFILE_H_
#define KESTRUNE_APP_RUN_PROFILE_H_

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

// The template values the program's profile holds before the entry point
// sets this tool's own.
RunProfile profileTemplate();

// The profile this tool runs with: text-mode streams, outputs truncated,
// both overwrite bits, ".txt" added to targets, "*.ke" beside each input.
RunProfile toolProfile();

// Empty until the driver has read the options; read-only afterwards.
extern RunProfile activeProfile;

}  // namespace kestrune

#endif  // KESTRUNE_APP_RUN_PROFILE_H_
