#include "output/conversion_job.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"
#include "output/output_name.h"
#include "wrap/line_wrapper.h"

namespace kestrune {

// The freshness test of isUpToDate, on an output time already asked for.
bool ConversionJob::isNotOlder(const std::optional<platform::FileTime>& outputTime,
                               const char* inputPath) {
  if (!outputTime) report_.diskError();
  const auto inputTime = files_.modificationTime(inputPath);
  if (!inputTime) report_.diskError();
  return *outputTime >= *inputTime;
}

void ConversionJob::convertToStandardOutput(platform::TextInput& input,
                                            const char* inputPath) {
  report_.progress(inputPath, nullptr);
  wrapStream(input, standardOutput_, settings_);
  if (!standardOutput_.flush() || input.readError()) report_.diskError();
}

const char* ConversionJob::deriveOutput(char* inputPath, OutputJob& job,
                                        bool& tooLong) const {
  tooLong = false;
  return deriveOutputPath(job, inputPath, profile_.outputInInputDirectory != 0,
                          tooLong);
}

void ConversionJob::reportTooLong(const char* inputPath, const OutputJob& job) {
  if (inputPath != nullptr) report_.outputPathTooLong(inputPath);
  report_.pathTooLong(job.outputPattern);
}

void ConversionJob::convertFile(platform::TextInput& input, char* inputPath,
                                OutputJob& job) {
  // For standard input this names a file only when the pattern does so
  // outright; a pattern with wildcards leaves it on standard output.
  bool tooLong = false;
  const char* outputPath = deriveOutput(inputPath, job, tooLong);
  if (tooLong) reportTooLong(inputPath, job);
  if (outputPath == nullptr) {
    convertToStandardOutput(input, inputPath);
    return;
  }
  if (!prepareOutput(outputPath, inputPath)) return;
  // The output takes its name only once it is whole: an interrupted run,
  // a full disk or a failed read leaves the name as it was, never a short
  // file that a later run would take for up to date.
  std::unique_ptr<platform::OutputFile> out =
      files_.createOutput(outputPath, profile_.outputOpenMode, input.permissions());
  if (out == nullptr) report_.cantMake(outputPath);
  report_.progress(inputPath, outputPath);
  wrapStream(input, *out, settings_);
  commitOutput(*out, input.readError(), outputPath);
}

bool ConversionJob::prepareOutput(const char* outputPath, const char* inputPath) {
  makeOutputDirectories(outputPath);
  const std::uint16_t policy = profile_.overwritePolicy;
  // Standard input counts as newer than any output: it has no time.
  const bool skipsUpToDate =
      (policy & kSkipUpToDate) != 0 && inputPath != nullptr;
  // The freshness test needs the output's time; a time that can be read
  // means the output exists, so the existence test is left to the case in
  // which it cannot. The answers are those of exists() first and then
  // isUpToDate(), with one question to the host per up-to-date output
  // instead of two; the same answer tells a directory of the output's name.
  std::optional<platform::EntryStatus> output;
  if (skipsUpToDate) output = files_.status(outputPath);
  if (policy != 0 && (output || files_.exists(outputPath))) {
    // A directory of the output's name is no older output: it is neither
    // left alone as up to date nor moved aside for a backup.
    if (output ? output->directory : files_.isDirectory(outputPath)) {
      report_.cantMake(outputPath);
    }
    std::optional<platform::FileTime> outputTime;
    if (output) outputTime = output->modified;
    if (skipsUpToDate && isNotOlder(outputTime, inputPath)) {
      report_.notRenewed(outputPath);
      return false;
    }
    if ((policy & kBackupExisting) != 0) {
      char backup[dospath::kBackupBufferSize];
      std::strcpy(backup, outputPath);
      makeBackupName(backup);
      if (!files_.rename(outputPath, backup)) report_.cantBackUp();
      report_.renamed(outputPath, backup);
    }
  }
  return true;
}

bool ConversionJob::looksUpToDate(const char* outputPath, const char* inputPath) {
  if ((profile_.overwritePolicy & kSkipUpToDate) == 0 || inputPath == nullptr) {
    return false;
  }
  const std::optional<platform::EntryStatus> output = files_.status(outputPath);
  if (!output || output->directory) return false;
  const std::optional<platform::FileTime> inputTime = files_.modificationTime(inputPath);
  return inputTime && output->modified >= *inputTime;
}

void ConversionJob::commitOutput(platform::OutputFile& out, bool readError,
                                 const char* outputPath) {
  if (readError) report_.diskError();
  if (!out.commit()) report_.cantMake(outputPath);
}

void ConversionJob::makeOutputDirectories(const char* path) {
  if (std::strlen(path) >= static_cast<std::size_t>(dospath::kMaxPathBytes)) return;
  char prefix[dospath::kMaxPathBytes];
  for (int p = dospath::findByteFrom(path, 0, '\\'); p != -1;
       p = dospath::findByteFrom(path, p + 1, '\\')) {
    std::memcpy(prefix, path, p);
    prefix[p] = '\0';
    if (files_.makeDirectory(prefix)) report_.directoryMade(prefix);
  }
}

bool ConversionJob::isUpToDate(const char* outputPath, const char* inputPath) {
  return isNotOlder(files_.modificationTime(outputPath), inputPath);
}

char* ConversionJob::makeBackupName(char* buffer) {
  // Only a "." of the last component marks the extension: one in a
  // directory name would send the backup into another directory.
  const int nameStart = dospath::findLastByte(buffer, '\\') + 1;
  int d = dospath::findLastByte(buffer, '.');
  if (d < nameStart) {
    d = static_cast<int>(std::strlen(buffer));
    buffer[d] = '.';
  }
  buffer[d + 1] = '$';
  buffer[d + 4] = '\0';
  for (char first = 'A'; first <= 'Y'; ++first) {
    for (char second = 'A'; second <= 'Y'; ++second) {
      buffer[d + 2] = first;
      buffer[d + 3] = second;
      if (!files_.exists(buffer)) return buffer;
    }
  }
  report_.cantBackUp();
}

}  // namespace kestrune
