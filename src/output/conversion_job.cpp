#include "output/conversion_job.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/fatal.h"
#include "app/messages.h"
#include "app/run_profile.h"
#include "output/output_name.h"
#include "output/path_helpers.h"
#include "platform/file_system.h"
#include "platform/standard_streams.h"
#include "wrap/line_wrapper.h"

namespace kestrune {
namespace {

[[noreturn]] void reportCannotMake(const char* outputPath) {
  reportFatal(2, text::kCantMake1, outputPath, text::kCantMake2, outputPath,
              text::kCantMake3);
}

// The freshness test of isUpToDate, on an output time already asked for.
bool isNotOlder(const std::optional<platform::FileTime>& outputTime,
                const char* inputPath) {
  if (!outputTime) reportFatal(10, text::kDiskError);
  const auto inputTime = platform::fileSystem().modificationTime(inputPath);
  if (!inputTime) reportFatal(10, text::kDiskError);
  return *outputTime >= *inputTime;
}

int convertToStandardOutput(platform::TextInput& input, const char* inputPath) {
  platform::TextOutput& out = platform::standardOutput();
  const int status = wrapStream(input, inputPath, out, nullptr);
  if (!out.flush() || input.readError()) reportFatal(10, text::kDiskError);
  return status;
}

}  // namespace

int convertFile(platform::TextInput& input, char* inputPath, OutputJob& job) {
  // For standard input this names a file only when the pattern does so
  // outright; a pattern with wildcards leaves it on standard output.
  const char* outputPath = deriveOutputPath(job, inputPath);
  if (outputPath == nullptr) return convertToStandardOutput(input, inputPath);

  makeOutputDirectories(outputPath);
  platform::FileSystem& fs = platform::fileSystem();
  const std::uint16_t policy = activeProfile.overwritePolicy;
  // Standard input counts as newer than any output: it has no time.
  const bool skipsUpToDate =
      (policy & kSkipUpToDate) != 0 && inputPath != nullptr;
  // The freshness test needs the output's time; a time that can be read
  // means the output exists, so the existence test is left to the case in
  // which it cannot. The answers are those of exists() first and then
  // isUpToDate(), with one question to the host per up-to-date output
  // instead of two.
  std::optional<platform::FileTime> outputTime;
  if (skipsUpToDate) outputTime = fs.modificationTime(outputPath);
  if (policy != 0 && (outputTime || fs.exists(outputPath))) {
    if (skipsUpToDate && isNotOlder(outputTime, inputPath)) {
      // The error stream is written through, a system call per write(); a
      // run over an up-to-date tree writes little else, so the notice goes
      // out whole, in one.
      const std::string_view path(outputPath);
      std::string notice;
      notice.reserve(2 * path.size() + text::kNotRenewed1.size() +
                     text::kNotRenewed2.size());
      notice.append(path).append(text::kNotRenewed1);
      notice.append(path).append(text::kNotRenewed2);
      platform::standardError().write(notice);
      return 0;
    }
    if ((policy & kBackupExisting) != 0) {
      char backup[kBackupBufferSize];
      std::strcpy(backup, outputPath);
      makeBackupName(backup);
      if (!fs.rename(outputPath, backup)) reportFatal(2, text::kCantBackUp);
      platform::TextOutput& err = platform::standardError();
      err.write(text::kRenamed1);
      err.write(outputPath);
      err.write(text::kRenamed2);
      err.write(backup);
      err.write(text::kRenamed3);
      err.write(outputPath);
      err.write(text::kRenamed4);
      err.write(backup);
      err.write(text::kRenamed5);
    }
  }

  std::unique_ptr<platform::TextOutput> out =
      fs.createOutput(outputPath, activeProfile.outputOpenMode);
  if (out == nullptr) reportCannotMake(outputPath);
  const int status = wrapStream(input, inputPath, *out, outputPath);
  const bool whole = out->close();
  out.reset();
  // A truncated output would look up to date to the next run: never leave
  // one behind.
  if (input.readError()) {
    fs.removeFile(outputPath);
    reportFatal(10, text::kDiskError);
  }
  if (!whole) {
    fs.removeFile(outputPath);
    reportCannotMake(outputPath);
  }
  return status;
}

void makeOutputDirectories(const char* path) {
  constexpr std::size_t kPrefixSize = 128;
  if (std::strlen(path) >= kPrefixSize) return;
  char prefix[kPrefixSize];
  platform::FileSystem& fs = platform::fileSystem();
  for (int p = findByteFrom(path, 0, '\\'); p != -1;
       p = findByteFrom(path, p + 1, '\\')) {
    std::memcpy(prefix, path, p);
    prefix[p] = '\0';
    if (fs.makeDirectory(prefix)) {
      platform::TextOutput& err = platform::standardError();
      err.write(text::kDirectoryMade1);
      err.write(prefix);
      err.write(text::kDirectoryMade2);
      err.write(text::kDirectoryMade3);
      err.write(prefix);
      err.write(text::kDirectoryMade4);
    }
  }
}

bool isUpToDate(const char* outputPath, const char* inputPath) {
  return isNotOlder(platform::fileSystem().modificationTime(outputPath),
                    inputPath);
}

char* makeBackupName(char* buffer) {
  // Only a "." of the last component marks the extension: one in a
  // directory name would send the backup into another directory.
  const int nameStart = findLastByte(buffer, '\\') + 1;
  int d = findLastByte(buffer, '.');
  if (d < nameStart) {
    d = static_cast<int>(std::strlen(buffer));
    buffer[d] = '.';
  }
  buffer[d + 1] = '$';
  buffer[d + 4] = '\0';
  platform::FileSystem& fs = platform::fileSystem();
  for (char first = 'A'; first <= 'Y'; ++first) {
    for (char second = 'A'; second <= 'Y'; ++second) {
      buffer[d + 2] = first;
      buffer[d + 3] = second;
      if (!fs.exists(buffer)) return buffer;
    }
  }
  reportFatal(2, text::kCantBackUp);
}

}  // namespace kestrune
