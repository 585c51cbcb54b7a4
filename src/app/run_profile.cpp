/*
 * Defines the starting values of a profile and the one RunProfile object that files share through
 * the header.
 */
#include "app/run_profile.h"

#include "platform/file_system.h"

namespace kestrune {

RunProfile profileTemplate() {
  RunProfile p;
  p.inputOpenMode = platform::kBinaryMode;
  p.outputOpenMode = platform::kBinaryMode | platform::kTruncate;
  p.overwritePolicy = kBackupExisting | kSkipUpToDate;
  return p;
}

RunProfile activeProfile;

}  // namespace kestrune
