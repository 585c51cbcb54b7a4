// What all conversions of one target argument share.
#ifndef KESTRUNE_OUTPUT_OUTPUT_JOB_H_
#define KESTRUNE_OUTPUT_OUTPUT_JOB_H_

#include <optional>
#include <string>
#include <string_view>

#include "dospath/path_helpers.h"

namespace kestrune {

// The two texts that name the outputs of one target argument, in the form
// that every derivation reads and every message shows: upper-cased once,
// here (dospath::upperCasePath), and read by every derivation of the
// target's inputs, which changes neither.
class OutputJob {
 public:
  // Standard input, onto standard output.
  OutputJob() = default;
  // `targetName`: the prepared target argument, none for standard input.
  // `outputPattern`: none, the output goes to standard output.
  OutputJob(std::optional<std::string_view> targetName,
            std::optional<std::string_view> outputPattern)
      : hasTarget_(targetName.has_value()), hasPattern_(outputPattern.has_value()) {
    if (targetName) targetName_ = upperCased(*targetName);
    if (outputPattern) outputPattern_ = upperCased(*outputPattern);
    targetDirectoryLength_ = dospath::measureDirectoryPart(targetName_);
    patternDirectoryLength_ = dospath::measureDirectoryPart(outputPattern_);
  }

  // Null where there is none.
  const char* targetName() const { return hasTarget_ ? targetName_.c_str() : nullptr; }
  const char* outputPattern() const { return hasPattern_ ? outputPattern_.c_str() : nullptr; }
  // Their directory parts (dospath::measureDirectoryPart); 0 for none.
  int targetDirectoryLength() const { return targetDirectoryLength_; }
  int patternDirectoryLength() const { return patternDirectoryLength_; }

 private:
  static std::string upperCased(std::string_view text) {
    std::string copy(text);
    dospath::upperCasePath(copy.data());
    return copy;
  }

  std::string targetName_;
  std::string outputPattern_;
  bool hasTarget_ = false;
  bool hasPattern_ = false;
  int targetDirectoryLength_ = 0;
  int patternDirectoryLength_ = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_OUTPUT_JOB_H_
