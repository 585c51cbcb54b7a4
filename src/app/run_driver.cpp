#include "app/run_driver.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/fatal.h"
#include "app/messages.h"
#include "app/options.h"
#include "output/conversion_job.h"
#include "output/path_helpers.h"
#include "platform/file_system.h"
#include "platform/standard_streams.h"
#include "targets/target_list.h"

namespace kestrune {
namespace {

enum class Placement { kNotChosen, kWithoutTargetDirectory, kWithTargetDirectory };

// The path buffer is left unset: nothing reads it before a derivation.
OutputJob makeOutputJob(char* targetName, char* outputPattern) {
  OutputJob job;
  job.targetName = targetName;
  job.outputPattern = outputPattern;
  return job;
}

[[noreturn]] void showHelpAndExit(const RunProfile& profile) {
  printHelp(profile);
  throw ExitRequest{0};
}

}  // namespace

bool prepareTargetArgument(char* buffer, const char* argument) {
  constexpr std::size_t kLimit = kTargetBufferSize - 1;
  const std::size_t length = std::strlen(argument);
  const char* extension = activeProfile.defaultExtension;
  std::size_t add = 0;
  if (extension != nullptr && findFirstByte(argument, '.') == -1) {
    add = std::strlen(extension);
    if (add > 5) add = 5;
  }
  if (length + add > kLimit) return false;
  std::memcpy(buffer, argument, length);
  if (add > 0) std::memcpy(buffer + length, extension, add);
  buffer[length + add] = '\0';
  slashesToBackslashes(buffer);
  return true;
}

RunResult runDriver(const RunProfile& profile, int argc, char** argv) {
  int index = 1;
  bool recursive = false;
  std::int8_t sortDirection = 0;
  std::optional<std::string> outputPattern;
  Placement placement = Placement::kNotChosen;

  try {
    while (index < argc) {
      // On Linux everybody types these; by the option syntax they would set
      // an output pattern, which nobody means.
      const std::string_view argument = argv[index];
      if (argument == "--help") showHelpAndExit(profile);
      if (argument == "--version") {
        platform::TextOutput& err = platform::standardError();
        err.write(text::kVersionPrefix);
        err.write(text::kVersion);
        err.write("\n");
        throw ExitRequest{0};
      }
      char option = '\0';
      const std::optional<std::string_view> value =
          nextOption(argc, argv, index, option);
      if (!value) break;
      switch (option) {
        case '?':
          showHelpAndExit(profile);
        case '*':
          recursive = true;
          break;
        case '_':
          sortDirection = 1;
          break;
        case '^':
          sortDirection = -1;
          break;
        case '~':
        case '-':
          outputPattern = std::string(*value);
          slashesToBackslashes(outputPattern->data());
          placement = option == '~' ? Placement::kWithoutTargetDirectory
                                    : Placement::kWithTargetDirectory;
          break;
        default:
          applyLetterOption(option, *value);
          break;
      }
    }

    activeProfile = profile;
    if (placement != Placement::kNotChosen) {
      activeProfile.outputInInputDirectory =
          placement == Placement::kWithTargetDirectory ? 1 : 0;
    }
    if (!outputPattern && activeProfile.defaultOutputPattern != nullptr) {
      outputPattern = std::string(activeProfile.defaultOutputPattern);
    }
    // The derivation upper-cases the pattern in place: it works on this
    // copy, which every job of the run shares.
    char* pattern = outputPattern && !outputPattern->empty()
                        ? outputPattern->data()
                        : nullptr;

    if (index >= argc) {
      const OutputJob job = makeOutputJob(nullptr, pattern);
      OutputJob copy = job;
      if (convertFile(platform::standardInput(), nullptr, copy) != 0) {
        throw ExitRequest{1};
      }
      return {1, false};
    }

    std::int64_t total = 0;
    for (; index < argc; ++index) {
      char target[kTargetBufferSize];
      if (!prepareTargetArgument(target, argv[index])) {
        reportFatal(-1, text::kNoFile1, argv[index], text::kNoFile2,
                    argv[index], text::kNoFile3);
      }
      TargetList list(target, recursive, sortDirection);
      const OutputJob job = makeOutputJob(target, pattern);
      const std::int64_t result = processAll(list, job);
      if (result < 0) throw ExitRequest{1};
      total += result;
    }
    return {total, false};
  } catch (const FatalError& fatal) {
    return {fatal.code, true};
  }
}

int runProgram(int argc, char** argv) {
  const RunProfile profile = toolProfile();
  platform::TextOutput& err = platform::standardError();
  err.write(text::kStartLine);
  int status = 0;
  try {
    const RunResult result = runDriver(profile, argc, argv);
    err.write(text::kEndLine);
    // A fatal code is the exit status, so that scripts see the failure:
    // -1 becomes 255, as the system keeps the low eight bits.
    if (result.fatal) status = static_cast<int>(result.value) & 0xFF;
  } catch (const ExitRequest& request) {
    status = request.status & 0xFF;
  }
  platform::standardOutput().flush();
  return status;
}

}  // namespace kestrune
