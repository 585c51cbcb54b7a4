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
  checkStandardOutput(input.readError());
}

void ConversionJob::checkStandardOutput(bool readError) {
  const bool written = standardOutput_.flush();
  if (written && !readError) return;
  if (!written) {
    const std::string closed = standardOutput_.closedPipeCause();
    if (!closed.empty()) report_.standardOutputClosed(closed);
  }
  report_.diskError();
}

const char* ConversionJob::deriveOutput(char* inputPath, OutputJob& job,
                                        bool& tooLong) const {
  tooLong = false;
  const char* outputPath =
      deriveOutputPath(job, inputPath, profile_.outputInInputDirectory != 0, tooLong);
  // A name that fits the program's limits may still not fit the host's,
  // which spells it with more bytes.
  if (outputPath != nullptr && !files_.takesLength(outputPath)) tooLong = true;
  return outputPath;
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
  tryDirectories(outputPath);
  if (!applyPolicy(outputPath, inputPath, observeOutput(outputPath, inputPath, &input))) return;
  // The output takes its name only once it is whole: an interrupted run,
  // a full disk or a failed read leaves the name as it was, never a short
  // file that a later run would take for up to date.
  std::unique_ptr<platform::OutputFile> out =
      files_.createOutput(outputPath, profile_.outputOpenMode, input.permissions());
  if (out == nullptr) report_.cantMake(outputPath);
  report_.progress(inputPath, outputPath);
  wrapStream(input, *out, settings_);
  commitOutput(*out, input.readError(), outputPath, inputPath);
}

bool ConversionJob::prepareOutput(const char* outputPath, const char* inputPath,
                                  const std::vector<std::string>* madeAhead) {
  tryDirectories(outputPath, madeAhead);
  return applyPolicy(outputPath, inputPath, observeOutput(outputPath, inputPath));
}

void ConversionJob::tryDirectories(const char* outputPath,
                                   const std::vector<std::string>* madeAhead) {
  // Outputs come directory by directory, so most of the directories of an
  // output were tried for the one before. Each of those is there now, or
  // cannot be made, and only a rename can change that (it may free a name
  // that blocked one): until then trying again would fail in the same way,
  // and say nothing.
  if (std::strlen(outputPath) >= static_cast<std::size_t>(dospath::kMaxPathBytes)) return;
  const std::size_t tried = triedDirectories_.size();
  std::size_t ahead = 0;
  char prefix[dospath::kMaxPathBytes];
  for (int p = dospath::findByteFrom(outputPath, 0, '\\'); p != -1;
       p = dospath::findByteFrom(outputPath, p + 1, '\\')) {
    const std::size_t length = static_cast<std::size_t>(p);
    if (triedValid_ && length <= tried &&
        std::memcmp(outputPath, triedDirectories_.data(), length) == 0 &&
        (length == tried || triedDirectories_[length] == '\\')) {
      continue;
    }
    std::memcpy(prefix, outputPath, length);
    prefix[length] = '\0';
    if (madeAhead != nullptr && ahead < madeAhead->size() && (*madeAhead)[ahead] == prefix) {
      ++ahead;
      report_.directoryMade(prefix);
    } else if (files_.makeDirectory(prefix)) {
      report_.directoryMade(prefix);
    }
  }
  noteTried(outputPath);
}

void ConversionJob::noteTried(const char* outputPath) {
  const int last = dospath::findLastByte(outputPath, '\\');
  triedDirectories_.assign(outputPath, last < 0 ? 0 : static_cast<std::size_t>(last));
  triedValid_ = true;
}

bool ConversionJob::prepareOutput(const char* outputPath, const char* inputPath,
                                  const OutputState& seen,
                                  const std::vector<std::string>* madeAhead) {
  // An output file seen there lies in directories that are there, and
  // nothing a run does takes a directory away: trying them would make none
  // and say nothing. Only what was tried is noted.
  if ((madeAhead == nullptr || madeAhead->empty()) && seen.status && !seen.directory &&
      std::strlen(outputPath) < static_cast<std::size_t>(dospath::kMaxPathBytes)) {
    noteTried(outputPath);
  } else {
    tryDirectories(outputPath, madeAhead);
  }
  return applyPolicy(outputPath, inputPath, seen);
}

ConversionJob::OutputState ConversionJob::observeOutput(const char* outputPath,
                                                        const char* inputPath,
                                                        const platform::TextInput* input) {
  // The freshness test needs the output's time; a time that can be read
  // means the output exists, so the existence test is left to the case in
  // which it cannot. The answers are those of exists() first and then
  // isUpToDate(), with one question to the host per up-to-date output
  // instead of two; the same answer tells a directory of the output's name.
  OutputState seen;
  if (profile_.overwritePolicy == 0) return seen;
  if (skipsUpToDate(inputPath)) {
    // Another program may give the name a file between the two questions
    // (a second run over the same tree): its time is then asked again. A
    // name that stays there without a time is a link that leads nowhere.
    for (int asked = 0; asked < kAttempts; ++asked) {
      seen.status = files_.status(outputPath);
      seen.exists = seen.status || files_.exists(outputPath);
      if (seen.status || !seen.exists) break;
    }
  } else {
    seen.exists = files_.exists(outputPath);
  }
  if (!seen.exists) return seen;
  seen.directory = seen.status ? seen.status->directory : files_.isDirectory(outputPath);
  if (!seen.directory && seen.status && skipsUpToDate(inputPath)) {
    // The input opened is the file of its path: the time it was opened
    // with is the one the host would tell now.
    seen.inputTime = input != nullptr && input->modified() ? input->modified()
                                                           : files_.modificationTime(inputPath);
  }
  return seen;
}

bool ConversionJob::skipsUpToDate(const char* inputPath) const {
  // Standard input counts as newer than any output: it has no time.
  return (profile_.overwritePolicy & kSkipUpToDate) != 0 && inputPath != nullptr;
}

bool ConversionJob::applyPolicy(const char* outputPath, const char* inputPath,
                                const OutputState& first) {
  // Another run over the same tree may move the output, take the backup
  // name or commit its own output between a question and the step that
  // follows from it. Such a step fails, or is taken back, and the output
  // is judged again from what is there now, as a run that came later
  // would judge it.
  OutputState seen = first;
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kAttempts;
    if (!seen.exists) return true;
    // A directory of the output's name is no older output: it is neither
    // left alone as up to date nor moved aside for a backup.
    if (seen.directory) report_.cantMake(outputPath);
    if (skipsUpToDate(inputPath)) {
      if (!seen.status) {
        if (const std::optional<std::string> cause = files_.brokenLinkCause(outputPath)) {
          report_.brokenLink(outputPath, *cause);
        }
      }
      if (!seen.status || !seen.inputTime) report_.diskError();
      // An input dated ahead of the clock is newer than every output written
      // before that time: each run would back up and write again.
      if (attempt == 1) {
        const std::optional<platform::FileTime> now = files_.now();
        if (now && *now < *seen.inputTime) report_.inputAhead(inputPath);
      }
      if (seen.status->modified >= *seen.inputTime) {
        report_.notRenewed(outputPath);
        return false;
      }
    }
    // From here the output is moved aside or another file takes its place.
    // Where it is a file that the run reads, by this name or another, the run
    // would take its own text from under itself: a later input would read
    // nothing or this input's output, an earlier one would be called up to
    // date by the file that replaced it. The backup's name is one that no
    // entry has, so no input is there.
    if (inputs_ != nullptr) {
      const std::optional<platform::FileId> id = files_.fileId(outputPath);
      if (id && inputs_->holds(*id)) report_.cantMake(outputPath);
    }
    if ((profile_.overwritePolicy & kBackupExisting) == 0) return true;
    char backup[dospath::kBackupBufferSize];
    std::strcpy(backup, outputPath);
    makeBackupName(backup);
    if (!files_.rename(outputPath, backup)) {
      if (last) report_.cantBackUp();
      seen = observeOutput(outputPath, inputPath);
      continue;
    }
    triedValid_ = false;
    if (!last && movedNewer(seen, backup)) {
      // What was moved is not the older output judged, but one as new as
      // the input, committed meanwhile: it goes back, and is judged.
      if (files_.rename(backup, outputPath)) {
        seen = observeOutput(outputPath, inputPath);
        continue;
      }
    }
    report_.renamed(outputPath, backup);
    return true;
  }
}

bool ConversionJob::movedNewer(const OutputState& seen, const char* backup) {
  if (!seen.inputTime) return false;
  const std::optional<platform::EntryStatus> moved = files_.status(backup);
  return moved && !moved->directory && moved->modified >= *seen.inputTime;
}

bool ConversionJob::OutputState::upToDate() const {
  return exists && !directory && status && inputTime && status->modified >= *inputTime;
}

void ConversionJob::commitOutput(platform::OutputFile& out, bool readError,
                                 const char* outputPath, const char* inputPath) {
  if (readError) report_.diskError();
  for (int attempt = 1; !out.commit(); ++attempt) {
    // The name, judged free, was given a file meanwhile by another program
    // (a run over the same tree): that file is judged as an existing
    // output, and this one is dropped when it is up to date.
    if (!out.nameTaken() || attempt == kAttempts) report_.cantMake(outputPath);
    if (!applyPolicy(outputPath, inputPath, observeOutput(outputPath, inputPath))) return;
  }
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
