#include "output/conversion_job.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "dospath/character_walk.h"
#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"
#include "output/output_name.h"
#include "wrap/line_wrapper.h"

namespace kestrune {
namespace {

// A program path as the host spells it: "/" for each separator, and the
// host's own bytes for the name (`names`, where there are any).
std::string hostSpelling(std::string_view path, const platform::HostNames* names) {
  std::string spelled(path);
  dospath::forEachCharacterStart(spelled, 0, [&](std::size_t i) {
    if (spelled[i] == '\\') spelled[i] = '/';
    return true;
  });
  return names != nullptr ? names->toHost(spelled) : spelled;
}

// The encoding the wrapper reads and writes its text in.
platform::Encoding wrappedIn(const WrapSettings& settings) {
  return settings.utf8Text ? platform::Encoding::kUtf8 : platform::Encoding::kShiftJis;
}

}  // namespace

void ConversionJob::checkStandardOutput(bool readError) {
  const bool written = standardOutput_.flush();
  if (written && !readError) return;
  if (!written) {
    const std::string closed = standardOutput_.closedPipeCause();
    if (!closed.empty()) report_.standardOutputClosed(closed);
  }
  report_.diskError();
}

void ConversionJob::derive(InputConversion& conversion, const char* inputPath,
                           const OutputJob& job) const {
  conversion.standardInput = inputPath == nullptr;
  conversion.found = inputPath != nullptr ? std::string_view(inputPath) : std::string_view();
  conversion.outputPattern = job.outputPattern();
  conversion.path.assign(conversion.found);
  if (encodings_ != nullptr && encodings_->check) {
    conversion.output = OutputPath();
    return;
  }
  // Shown as the output it names is: in the case of the job's texts.
  if (inputPath != nullptr && job.targetName() != nullptr && job.outputPattern() != nullptr) {
    dospath::upperCasePath(conversion.path.data());
  }
  conversion.output = deriveOutputPath(job, conversion.shownPath(),
                                       profile_.outputInInputDirectory != 0);
  // A name that fits the program's limits may still not fit the host's,
  // which spells it with more bytes.
  if (conversion.output.toFile && !files_.takesLength(conversion.output.path)) {
    conversion.output.tooLong = true;
  }
}

void ConversionJob::reportTooLong(const InputConversion& conversion) {
  if (!conversion.standardInput) report_.outputPathTooLong(conversion.path);
  report_.pathTooLong(conversion.outputPattern);
}

void ConversionJob::convertFile(platform::TextInput& input, const char* inputPath,
                                const OutputJob& job) {
  InputConversion conversion;
  derive(conversion, inputPath, job);
  conversion.alone = true;
  commitInTurn(conversion, &input, profile_.inputOpenMode);
}

InputConversion::Ahead ConversionJob::convertAhead(InputConversion& conversion,
                                                   platform::TextInput& input,
                                                   AheadTurn& turn, AheadMemo& memo) {
  using Ahead = InputConversion::Ahead;
  InputConversion& c = conversion;
  c.ahead = Ahead::kNothing;
  c.permissions = input.permissions();
  bool unreadable = false;
  const std::unique_ptr<platform::DecodingInput> decoded = startDecoding(input, c, unreadable);
  if (unreadable) return c.ahead = Ahead::kUnreadable;
  if (encodings_ != nullptr && encodings_->check) {
    c.changes = changesText(*decoded, c);
    c.readError = input.readError();
    return c.ahead = Ahead::kChecked;
  }
  const char* const outputPath = c.output.toFile ? c.output.path.c_str() : nullptr;
  const char* const inputPath = c.shownPath();
  const bool directoriesAhead = turn.hasDirectories();
  // An output that is there lies in directories that are there: making
  // them would ask for each, and under the file system's lock. Where the
  // outputs of late were there, the output is looked for first.
  bool observed = false;
  if (outputPath != nullptr && directoriesAhead && memo.outputsThere) {
    c.seen = observeOutput(outputPath, inputPath, &input);
    observed = true;
    memo.outputsThere = c.seen.exists;
    if (c.seen.upToDate()) {
      // An output that is there lies in directories that are.
      turn.directoriesFound(true);
      return c.ahead = Ahead::kUpToDate;
    }
  }
  const bool settled = turn.makeDirectories();
  const std::uint16_t mode = profile_.outputOpenMode;
  // Where the output's directory is still to be made, what a thread could
  // find out about its name would cost the file system's lock; its turn
  // asks, when the directory is there. One that another input is making
  // may be there on the host before the file system knows it made it.
  const bool there = outputPath != nullptr && settled && directoryThere(outputPath, memo.directory);
  if (outputPath != nullptr) turn.directoriesFound(there);
  if (outputPath != nullptr && !there) {
    c.trusted = false;
    if (!turn.awaitRoom()) return Ahead::kNothing;
    c.staged = files_.stageOutput(outputPath, mode, c.permissions);
  } else if (outputPath != nullptr) {
    // Looked for first, it is as it was: the directories made since
    // were not there, and hold nothing yet.
    if (!observed) {
      c.seen = observeOutput(outputPath, inputPath, &input);
      if (directoriesAhead && c.seen.exists) memo.outputsThere = true;
    }
    if (c.seen.upToDate()) return c.ahead = Ahead::kUpToDate;
    if (!turn.awaitRoom()) return Ahead::kNothing;
    // A name that nothing pending can take gets its output now, where its
    // directory is there; else it is staged and named in its turn.
    if (c.trusted && !c.seen.exists) {
      c.staged = files_.createOutput(outputPath, mode, c.permissions);
      c.placed = c.staged != nullptr;
    }
    if (c.staged == nullptr) c.staged = files_.stageOutput(outputPath, mode, c.permissions);
  }
  if (c.staged != nullptr) {
    writeText(input, decoded.get(), *c.staged, c);
    // The writes belong to this thread; the commit only names the file.
    // Its buffer goes back now, so that the outputs waiting for their turn
    // hold none.
    c.staged->flushAndRelease();
    c.readError = input.readError();
    return c.ahead = Ahead::kStaged;
  }
  if (!turn.awaitRoom()) return Ahead::kNothing;
  c.scratch = std::make_unique<platform::ScratchOutput>();
  writeText(input, decoded.get(), *c.scratch, c);
  c.scratch->flush();
  c.readError = input.readError();
  return c.ahead = Ahead::kScratch;
}

bool ConversionJob::directoryThere(const char* outputPath, std::string& seen) {
  const std::size_t length = static_cast<std::size_t>(dospath::measureDirectoryPart(outputPath));
  if (length > 0 && length == seen.size() && seen.compare(0, length, outputPath, length) == 0) {
    return true;
  }
  if (!files_.directoryWrittenSo(outputPath)) return false;
  seen.assign(outputPath, length);
  return true;
}

void ConversionJob::commitInTurn(InputConversion& conversion, platform::TextInput* input,
                                 std::uint16_t inputOpenMode,
                                 const std::vector<std::string>* madeAhead) {
  using Ahead = InputConversion::Ahead;
  InputConversion& c = conversion;
  const bool inTurn = c.ahead == Ahead::kNothing;
  const char* const inputPath = c.shownPath();
  if (c.output.tooLong) reportTooLong(c);
  if (inTurn) c.permissions = input->permissions();
  // Decided before anything is made for the output: an input that cannot
  // be read in the encoding asked is passed by.
  std::unique_ptr<platform::DecodingInput> decoded;
  bool unreadable = c.ahead == Ahead::kUnreadable;
  if (inTurn) decoded = startDecoding(*input, c, unreadable);
  if (unreadable) {
    report_.noByteOrderMark(c.path);
    return;
  }
  if (encodings_ != nullptr && encodings_->check) {
    progress(c, nullptr);
    if (inTurn) {
      c.changes = changesText(*decoded, c);
      c.readError = input->readError();
    }
    if (c.readError) report_.diskError();
    afterText(c);
    return;
  }
  if (!c.output.toFile) {
    progress(c, nullptr);
    if (inTurn) {
      writeText(*input, decoded.get(), standardOutput_, c);
      checkStandardOutput(input->readError());
      afterText(c);
      return;
    }
    if (!c.scratch->copyTo(standardOutput_)) report_.diskError();
    checkStandardOutput(c.readError);
    afterText(c);
    return;
  }
  const char* const outputPath = c.output.path.c_str();
  // The messages of a turn prepared ahead (its folders, a backup, the
  // progress line) go out together, before its output is named; nothing
  // goes to standard output meanwhile.
  std::optional<Reporter::Gathering> gathered;
  bool renewed = false;
  if (inTurn) {
    tryDirectories(outputPath);
    renewed = applyPolicy(outputPath, inputPath, observeOutput(outputPath, inputPath, input));
  } else {
    gathered.emplace(report_);
    renewed = c.trusted ? prepareOutput(outputPath, inputPath, c.seen, madeAhead)
                        : prepareOutput(outputPath, inputPath, madeAhead);
  }
  if (!renewed) return;
  if (c.staged != nullptr && (c.placed || files_.placeStaged(*c.staged, outputPath))) {
    progress(c, outputPath);
    gathered.reset();
    commitOutput(*c.staged, c.readError, outputPath, inputPath);
    afterText(c);
    return;
  }
  gathered.reset();
  // The output takes its name only once it is whole: an interrupted run,
  // a full disk or a failed read leaves the name as it was, never a short
  // file that a later run would take for up to date.
  std::unique_ptr<platform::OutputFile> out =
      files_.createOutput(outputPath, profile_.outputOpenMode, c.permissions);
  if (out == nullptr) report_.cantMake(outputPath);
  if (c.scratch != nullptr) {
    progress(c, outputPath);
    if (!c.scratch->copyTo(*out)) report_.diskError();
    commitOutput(*out, c.readError, outputPath, inputPath);
    afterText(c);
    return;
  }
  // Guessed up to date, or staged where the name cannot take it: read
  // again. The input is the one read before, as nothing committed since
  // could reach its name.
  std::unique_ptr<platform::TextInput> again;
  if (input == nullptr) {
    platform::Refusal refusal;
    again = files_.openInput(c.found, inputOpenMode, &refusal);
    if (again == nullptr) {
      if (refusal.missing) report_.noFile(c.path);
      report_.diskError();
    }
    input = again.get();
    decoded = startDecoding(*input, c, unreadable);
  }
  progress(c, outputPath);
  c.unmappable = 0;
  writeText(*input, decoded.get(), *out, c);
  commitOutput(*out, input->readError(), outputPath, inputPath);
  afterText(c);
}

std::unique_ptr<platform::DecodingInput> ConversionJob::startDecoding(
    platform::TextInput& input, InputConversion& conversion, bool& unreadable) const {
  unreadable = false;
  if (encodings_ == nullptr) return nullptr;
  if (!encodings_->decodes()) {
    conversion.encoding = *encodings_->from;
    return nullptr;
  }
  // Opened in binary mode: the decoding translates as the profile's mode
  // would have.
  // EUC-JP read as Shift-JIS lays out as the UTF-8 wrapper would lay out
  // its UTF-8, except where ambiguous characters are narrow, which only
  // the UTF-8 wrapper knows.
  auto decoded = std::make_unique<platform::DecodingInput>(
      input, encodings_->from, encodings_->textMode, settings_.narrowAmbiguous == 0);
  if (encodings_->check) decoded->startRecording();
  decoded->decodeOnThreads(wrapSettings(conversion).streamThreads);
  if (!decoded->start()) {
    unreadable = true;
    return nullptr;
  }
  conversion.encoding = decoded->encoding();
  return decoded;
}

void ConversionJob::writeText(platform::TextInput& input, platform::DecodingInput* decoded,
                              platform::TextOutput& output, InputConversion& conversion) const {
  WrapSettings settings = wrapSettings(conversion);
  if (encodings_ == nullptr) {
    wrapStream(input, output, settings);
    return;
  }
  const platform::Encoding read = conversion.encoding.value_or(platform::Encoding::kShiftJis);
  settings.utf8Text =
      decoded != nullptr ? decoded->decodesToUtf8() : read != platform::Encoding::kShiftJis;
  const platform::Encoding written = encodings_->outputFor(read);
  platform::EncodingOutput encoded(output, wrappedIn(settings), written, encodings_->crlfFor(written));
  wrapStream(decoded != nullptr ? *decoded : input, encoded, settings);
  encoded.finish();
  conversion.unmappable += encoded.unmappable();
}

WrapSettings ConversionJob::wrapSettings(const InputConversion& conversion) const {
  WrapSettings settings = settings_;
  if (!conversion.alone) {
    settings.streamThreads = 1;
    settings.notationMarkers = 0;
  }
  return settings;
}

bool ConversionJob::changesText(platform::DecodingInput& decoded,
                                const InputConversion& conversion) const {
  platform::ComparingOutput compared(decoded.recorded(), &decoded);
  const platform::Encoding read = decoded.encoding();
  WrapSettings settings = wrapSettings(conversion);
  settings.utf8Text = decoded.decodesToUtf8();
  // The comparison stops at the first difference, which one thread finds
  // soonest.
  settings.streamThreads = 1;
  const platform::Encoding wrapped = wrappedIn(settings);
  const platform::Encoding written = encodings_->outputFor(read);
  if (wrapped == written) {
    wrapStream(decoded, compared, settings);
    return compared.differs();
  }
  // Line ends aside: the comparison takes either.
  platform::EncodingOutput encoded(compared, wrapped, written, false);
  wrapStream(decoded, encoded, settings);
  encoded.finish();
  return compared.differs();
}

void ConversionJob::progress(const InputConversion& conversion, const char* outputPath) {
  if (encodings_ != nullptr && !encodings_->from && conversion.encoding) {
    report_.progressDetected(conversion.shownPath(), outputPath,
                             platform::encodingName(*conversion.encoding));
    return;
  }
  report_.progress(conversion.shownPath(), outputPath);
}

void ConversionJob::afterText(const InputConversion& conversion) {
  if (encodings_ == nullptr) return;
  if (encodings_->check) {
    if (!conversion.changes) return;
    ++listed_;
    std::string line;
    if (conversion.standardInput) {
      line = "-";
    } else if (std::optional<std::string> spelled = files_.hostSpelling(conversion.found)) {
      line = std::move(*spelled);
    } else {
      line = hostSpelling(conversion.found, names_);
    }
    line += '\n';
    standardOutput_.writeTranslated(line);
    checkStandardOutput(false);
    return;
  }
  if (conversion.unmappable == 0) return;
  const platform::Encoding read = conversion.encoding.value_or(platform::Encoding::kShiftJis);
  report_.unmappableCharacters(conversion.standardInput ? std::string_view() : conversion.path,
                               conversion.unmappable,
                               platform::encodingName(encodings_->outputFor(read)));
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

OutputState ConversionJob::observeOutput(const char* outputPath,
                                                        const char* inputPath,
                                                        const platform::TextInput* input) {
  // The freshness test needs the output's time; a time that can be read
  // means the output exists, so the existence test is left to the case in
  // which it cannot. The answers are those of an existence test followed
  // by a comparison of the two times, with one question to the host per
  // up-to-date output instead of two; the same answer tells a directory of
  // the output's name.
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

bool OutputState::upToDate() const {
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
