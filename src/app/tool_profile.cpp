/*
 * Builds the tool's profile from the template and replaces what differs; the overwrite bits come
 * through unchanged.
 */
#include "app/tool_profile.h"

#include "platform/file_system.h"

namespace kestrune {

RunProfile profileTemplate() {
  RunProfile p;
  p.inputOpenMode = platform::kBinaryMode;
  p.outputOpenMode = platform::kBinaryMode | platform::kTruncate;
  p.overwritePolicy = kBackupExisting | kSkipUpToDate;
  return p;
}

RunProfile toolProfile() {
  RunProfile p = profileTemplate();
  p.inputOpenMode = 0;
  // Assigned whole to drop kBinaryMode, so kTruncate has to be named again.
  p.outputOpenMode = platform::kTruncate;
  p.defaultExtension = ".txt";
  p.defaultOutputPattern = "*.ke";
  p.outputInInputDirectory = 1;
  return p;
}

}  // namespace kestrune
