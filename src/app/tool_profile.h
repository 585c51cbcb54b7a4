// The settings this tool gives its runs.
#ifndef KESTRUNE_APP_TOOL_PROFILE_H_
#define KESTRUNE_APP_TOOL_PROFILE_H_

#include "output/run_profile.h"

namespace kestrune {

// The values a profile holds before a tool sets its own: binary streams,
// outputs truncated, both overwrite bits.
RunProfile profileTemplate();

// This tool's: text-mode streams, outputs truncated, both overwrite bits,
// ".txt" added to targets, "*.ke" beside each input.
RunProfile toolProfile();

}  // namespace kestrune

#endif  // KESTRUNE_APP_TOOL_PROFILE_H_
