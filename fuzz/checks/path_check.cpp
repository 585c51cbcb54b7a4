/*
 * Checks the DOS path helpers, and the derivation of output paths built on them, against
 * properties that must hold for arbitrary bytes. An empty string means that all held; otherwise
 * the text returned describes the first one broken. checkPaths splits its data into flags and
 * three texts and runs checkHelpers on each text first, because the later checks work out their
 * expected results with the same helpers. checkDerivation then derives a path, repeats the
 * derivation to test what the job retains, and passes the path on to the backup and directory
 * steps. Many of the functions under test write into their arguments, so each gets a heap copy and
 * the original string stays as the reference.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "checks/fuzz_checks.h"
#include "dospath/character_walk.h"
#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"
#include "dospath/program_path.h"
#include "dospath/wildcard.h"
#include "output/conversion_job.h"
#include "output/output_job.h"
#include "output/output_name.h"
#include "output/run_profile.h"
#include "report/fatal.h"
#include "report/reporter.h"
#include "support/fake_file_system.h"
#include "support/memory_streams.h"
#include "wrap/wrap_settings.h"

namespace kestrune::fuzz {
namespace {

using dospath::directoryPartLength;
using dospath::findByteFrom;
using dospath::findFirstByte;
using dospath::findLastByte;
using dospath::kBackupBufferSize;
using dospath::kMaxDirectoryBytes;
using dospath::kMaxNameBytes;
using dospath::kMaxPathBytes;
using dospath::kMaxPathLength;
using dospath::kTargetBufferSize;
using dospath::measureDirectoryPart;
using dospath::slashesToBackslashes;
using dospath::upperCasePath;

// Bits of the first data byte. They combine freely, and the higher bits are ignored.
enum Flag : unsigned {
  kWithTargetDirectory = 1,
  kInputBelowTarget = 2,
  kNoPattern = 4,
  kNoTarget = 8,
};

// A writable text in a heap block of exactly its size, terminator included:
// under AddressSanitizer a byte read or written past it is reported.
class ExactText {
 public:
  // The text must hold no NUL, or str() would return less than was put in; checkPaths ensures this
  // by splitting its fields at NUL.
  explicit ExactText(const std::string& s) : bytes_(new char[s.size() + 1]) {
    std::memcpy(bytes_.get(), s.c_str(), s.size() + 1);
  }
  char* get() { return bytes_.get(); }
  std::string str() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Marks the bytes that begin a character, so that a trail byte equal to a backslash is not taken
// for a separator. For 'A', a lead byte and '\\' the result is true, true, false, plus a final
// false for the terminator's position. A byte after a lead is a trail even if its own value could
// be a lead.
std::vector<bool> characterStarts(const std::string& path) {
  std::vector<bool> starts(path.size() + 1, false);
  bool afterLead = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    starts[i] = !afterLead;
    afterLead = !afterLead && dospath::isPathLeadByte(static_cast<unsigned char>(path[i]));
  }
  return starts;
}

// Trail bytes may lie in the range a to z without being letters, so only character starts are
// examined.
bool isUpperCase(const std::string& path) {
  const std::vector<bool> starts = characterStarts(path);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (starts[i] && path[i] >= 'a' && path[i] <= 'z') return false;
  }
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string upperCased(const std::string& s) {
  ExactText t(s);
  upperCasePath(t.get());
  return t.str();
}

// The three searches agree with each other and find only bytes at
// character starts; upper-casing and separator mending keep the structure.
std::string checkHelpers(const std::string& path) {
  const std::vector<bool> starts = characterStarts(path);
  const int size = static_cast<int>(path.size());
  ExactText text(path);
  for (const char byte : {'\\', '.', '/', ':', '*'}) {
    const int first = findFirstByte(text.get(), byte);
    const int last = findLastByte(text.get(), byte);
    // Either both searches miss or both hit, and then the first hit cannot lie behind the last.
    if ((first < 0) != (last < 0) || first > last) return "findFirstByte and findLastByte disagree";
    if (findByteFrom(text.get(), 0, byte) != first) return "findByteFrom(0) is not findFirstByte";
    // Only starts before the text or beyond its terminator are tried here. Starting on the
    // terminator itself is legal: the loop below does so after a match on the last byte.
    if (findByteFrom(text.get(), -1, byte) != -1 || findByteFrom(text.get(), size + 1, byte) != -1) {
      return "findByteFrom found something outside the path";
    }
    // Starting at -1 makes the comparison after the loop hold for an absent byte too, as
    // findLastByte then gives -1 as well.
    int previous = -1;
    for (int at = first; at >= 0; at = findByteFrom(text.get(), at + 1, byte)) {
      // The first test also keeps the loop finite, since a search that failed to advance would
      // repeat forever. The range test has to come before the two index uses.
      if (at <= previous || at >= size || !starts[static_cast<std::size_t>(at)] ||
          path[static_cast<std::size_t>(at)] != byte) {
        return "a search found a byte that is not at a character start";
      }
      previous = at;
    }
    if (previous != last) return "stepping with findByteFrom does not end at findLastByte";
  }
  ExactText upper(path);
  upperCasePath(upper.get());
  const std::string once = upper.str();
  // The second pass runs over already upper-cased text and must change nothing.
  upperCasePath(upper.get());
  if (once.size() != path.size() || upper.str() != once || !isUpperCase(once)) {
    return "upperCasePath is not an in-place, idempotent upper-casing";
  }
  if (findLastByte(upper.get(), '\\') != findLastByte(text.get(), '\\') ||
      findLastByte(upper.get(), '.') != findLastByte(text.get(), '.')) {
    return "upper-casing moved a separator or a dot";
  }
  // directoryPartLength upper-cases the text it measures, while measureDirectoryPart only reads.
  // It therefore gets its own copy, and both the length and the changed text are compared.
  ExactText measured(path);
  if (directoryPartLength(measured.get()) != measureDirectoryPart(text.get()) ||
      measured.str() != once) {
    return "directoryPartLength and measureDirectoryPart disagree";
  }
  ExactText mended(path);
  slashesToBackslashes(mended.get());
  if (findFirstByte(mended.get(), '/') != -1 || mended.str().size() != path.size()) {
    return "a slash at a character start survived slashesToBackslashes";
  }
  // The platform finds entries by the same folding that upper-cases the
  // paths shown and derived, or a derived name would miss its own file.
  if (dospath::foldNameCase(path) != once) return "foldNameCase and upperCasePath disagree";
  if (!dospath::matchesDosWildcard(path, path) || !dospath::matchesDosWildcard(path, "*.*")) {
    return "a name does not match itself or *.*";
  }
  return "";
}

std::string checkTargetArgument(const std::string& argument) {
  ExactText typed(argument);
  const std::unique_ptr<char[]> buffer(new char[kTargetBufferSize]);
  const bool fits = prepareTargetArgument(buffer.get(), typed.get(), ".txt");
  // The 4 is the length of ".txt". A refusal passes only if the argument with that extension
  // exceeds the buffer, less its terminator, or the limit for a name.
  if (!fits) {
    // Shorter than a host name with its extension, no component can be
    // too long either.
    return argument.size() + 4 > kTargetBufferSize - 1 ||
                   argument.size() + 4 > static_cast<std::size_t>(kMaxNameBytes)
               ? ""
               : "a target of " + std::to_string(argument.size()) + " bytes was refused";
  }
  const std::string prepared = buffer.get();
  ExactText mended(argument);
  slashesToBackslashes(mended.get());
  // For "a/b" both "a\b" and "a\b.txt" pass. The prefix comparison also fails for a result shorter
  // than the argument, so the substr after it cannot start out of range.
  if (prepared.size() > kTargetBufferSize - 1 || prepared.compare(0, argument.size(), mended.str()) != 0 ||
      (prepared.size() != argument.size() && prepared.substr(argument.size()) != ".txt")) {
    return "the prepared target is not the argument with its extension";
  }
  return "";
}

// Every output path fits its buffer or is refused as too long, and only
// when the host could not take it; its backup name and the directories made
// for it stay inside it.
std::string checkDerivation(unsigned flags, const std::string& target,
                            const std::string& pattern, const std::string& inputField) {
  const bool noTarget = (flags & kNoTarget) != 0;
  const bool noPattern = (flags & kNoPattern) != 0;
  // Puts the input under the target's directory, so that the subdirectory handling is reached
  // often: target "A\B.TXT" with field "C\D.TXT" gives "A\C\D.TXT".
  const std::string input =
      (flags & kInputBelowTarget) != 0
          ? target.substr(0, static_cast<std::size_t>(measureDirectoryPart(target.c_str()))) + inputField
          : inputField;
  ExactText targetText(target), patternText(pattern), inputText(input);
  // The job as an object of its own on the heap: its path buffer is its last
  // member, so a write past the buffer is a write past the block.
  const auto job = std::make_unique<OutputJob>();
  // The job holds plain pointers into these texts, so they must outlive it; being declared
  // earlier, they are destroyed later.
  job->targetName = noTarget ? nullptr : targetText.get();
  job->outputPattern = noPattern ? nullptr : patternText.get();
  const bool withTargetDirectory = (flags & kWithTargetDirectory) != 0;

  const bool outright = namesFileOutright(noPattern ? nullptr : pattern.c_str());
  const char* result = nullptr;
  bool exited = false;
  // There are three outcomes: a path, null with exited set for one that is too long, and null
  // without it when there is nothing to derive.
  result = deriveOutputPath(*job, noTarget ? nullptr : inputText.get(), withTargetDirectory,
                            exited);
  if (exited && result != nullptr) return "a path refused as too long was returned";
  const bool fullDerivation = !noPattern && !noTarget;
  if (fullDerivation) {
    // The job keeps what it measured of its texts for the next input: a
    // second derivation with it must give what the first gave.
    const std::string first = result == nullptr ? std::string() : std::string(result);
    // The first derivation has already upper-cased this text, so the repeat starts from the folded
    // form and must still agree. The first path was copied because the repeat may write to the
    // same buffer.
    ExactText again(inputText.str());
    bool exitedAgain = false;
    const char* second = deriveOutputPath(*job, again.get(), withTargetDirectory, exitedAgain);
    if (exitedAgain != exited || (second == nullptr) != (result == nullptr) ||
        (second != nullptr && first != second)) {
      return "the job derived otherwise the second time";
    }
    // And for another input, what a job of its own would give.
    const std::string other = input + "B";
    // Derivation changes its texts, so the fresh job needs untouched copies of the target and
    // pattern, and each job its own copy of the input.
    ExactText otherText(other), otherAgain(other), freshTarget(target), freshPattern(pattern);
    const auto fresh = std::make_unique<OutputJob>();
    fresh->targetName = freshTarget.get();
    fresh->outputPattern = freshPattern.get();
    bool keptTooLong = false;
    bool freshTooLong = false;
    const char* kept = deriveOutputPath(*job, otherText.get(), withTargetDirectory, keptTooLong);
    const std::string keptPath = kept == nullptr ? std::string() : std::string(kept);
    const char* own = deriveOutputPath(*fresh, otherAgain.get(), withTargetDirectory, freshTooLong);
    if (keptTooLong != freshTooLong || (kept == nullptr) != (own == nullptr) ||
        (own != nullptr && keptPath != own)) {
      return "the job derived another input otherwise than a job of its own";
    }
    // What follows looks at the first derivation's path.
    result = deriveOutputPath(*job, again.get(), withTargetDirectory, exitedAgain);
  }

  // Past this block there is a pattern, and either a target or a pattern that names a file
  // outright.
  if (noPattern || (noTarget && !outright)) {
    if (result != nullptr || exited) return "a path was derived without a pattern that names one";
    if (targetText.str() != target || inputText.str() != input || patternText.str() != pattern) {
      return "a derivation that made no path changed its texts";
    }
    return "";
  }
  if (noTarget) {
    const std::size_t nameLength =
        pattern.size() - static_cast<std::size_t>(measureDirectoryPart(upperCased(pattern).c_str()));
    // Here the exit must match the limits exactly, in both directions.
    if (exited != (pattern.size() > static_cast<std::size_t>(kMaxPathLength) ||
                   nameLength > static_cast<std::size_t>(kMaxNameBytes))) {
      return "standard input's path: wrong exit";
    }
    if (!exited && (result != job->pathBuffer || result != upperCased(pattern))) {
      return "standard input's path is not its pattern, upper-cased";
    }
  }
  if (fullDerivation) {
    const std::string t = targetText.str(), p = patternText.str(), in = inputText.str();
    if (!isUpperCase(t) || !isUpperCase(p) || !isUpperCase(in)) {
      return "a text taking part was not upper-cased";
    }
    // Expected sizes, with each directory part counted through its last backslash. For target
    // "OUT\X.TXT" and input "OUT\SUB\A.TXT" they are 4 and 8, so relative is 4, the length of
    // "SUB\". An input directory shorter than the target's counts as 0.
    const int prefix = withTargetDirectory ? measureDirectoryPart(t.c_str()) : 0;
    const int patternDirectory = measureDirectoryPart(p.c_str());
    const int inputDirectory = measureDirectoryPart(in.c_str());
    const int targetDirectory = measureDirectoryPart(t.c_str());
    const int relative = std::max(0, inputDirectory - targetDirectory);
    const int directories = prefix + patternDirectory + relative;
    const std::string merged = mergeNames(in.c_str() + inputDirectory, p.c_str() + patternDirectory);
    // Too many directory bytes demand an exit. An overlong name or whole path only excuses one, in
    // the test that follows.
    if (directories > kMaxDirectoryBytes && !exited) return "too many bytes of directories, yet no exit";
    if (exited && directories <= kMaxDirectoryBytes &&
        directories + static_cast<int>(merged.size()) <= kMaxPathLength &&
        static_cast<int>(merged.size()) <= kMaxNameBytes) {
      return "an exit for a path that would fit";
    }
    if (!exited) {
      if (result != job->pathBuffer) return "the path is not in the job's buffer";
      const std::string path = result;
      // With relative at 0 the input may be shorter than targetDirectory, and substr would throw,
      // hence the separate case.
      const std::string tail =
          (relative == 0 ? std::string()
                         : in.substr(static_cast<std::size_t>(targetDirectory),
                                     static_cast<std::size_t>(relative))) +
          merged;
      if (!endsWith(path, tail)) return "the path does not end in the subdirectory and merged name";
      if (path.compare(0, static_cast<std::size_t>(prefix), t, 0, static_cast<std::size_t>(prefix)) != 0) {
        return "the path does not begin with the target's directory part";
      }
    }
  }
  // A refused path is null, as checked above, and everything below reads it.
  if (exited) return "";
  if (std::memchr(result, '\0', kMaxPathBytes) == nullptr) return "the path is not terminated in its buffer";

  // The backup name in a buffer of exactly its size, and the directories.
  testing::FakeFileSystem fs;
  testing::NullOutput output;
  testing::StringOutput error;
  Reporter report(error);
  const RunProfile profile;
  const WrapSettings settings;
  ConversionJob conversion(fs, output, report, profile, settings);
  const std::unique_ptr<char[]> backup(new char[kBackupBufferSize]);
  // makeBackupName edits its argument in place, so it works on a copy and the path stays available
  // for comparison.
  std::strcpy(backup.get(), result);
  conversion.makeBackupName(backup.get());
  conversion.makeOutputDirectories(result);
  const std::string path = result;
  const std::string backupName = backup.get();
  // endsWith comes first because it guarantees the four bytes subtracted in the comparison.
  // "OUT\A.TXT" must become "OUT\A.$AA".
  if (!endsWith(backupName, ".$AA") ||
      path.compare(0, backupName.size() - 4, backupName, 0, backupName.size() - 4) != 0) {
    return "the backup name is not the path with its extension replaced";
  }
  for (const std::string& made : fs.directoriesMade) {
    // For "A\B\C.TXT" the directories "A" and "A\B" pass, as each stops right before a backslash.
    // The length test guards the index.
    if (made.size() >= path.size() || path.compare(0, made.size(), made) != 0 ||
        path[made.size()] != '\\') {
      return "a directory was made that is no prefix of the path";
    }
  }
  // One notice line for each directory made (a path's own LF would make
  // more lines of one notice).
  const std::string& notices = error.str();
  // Every LF reported is counted, so any other message from the two calls above would fail here
  // too.
  if (path.find('\n') == std::string::npos &&
      static_cast<std::size_t>(std::count(notices.begin(), notices.end(), '\n')) !=
          fs.directoriesMade.size()) {
    return "the directories made and their notices do not match";
  }
  return "";
}

}  // namespace

// Layout of the data: one flag byte, then target, pattern and input field, separated by NUL.
// Fields not supplied stay empty and are checked all the same.
std::string checkPaths(std::string_view data) {
  if (data.empty()) return "";
  const unsigned flags = static_cast<unsigned char>(data[0]);
  std::vector<std::string> fields(3);
  std::size_t field = 0;
  for (const char c : data.substr(1)) {
    if (c == '\0') {
      // The third NUL ends the last field, and whatever follows it is ignored.
      if (++field == fields.size()) break;
      continue;
    }
    fields[field] += c;
  }
  for (const std::string& f : fields) {
    if (std::string failure = checkHelpers(f); !failure.empty()) return failure;
  }
  if (std::string failure = checkTargetArgument(fields[0]); !failure.empty()) return failure;
  const std::string merged = mergeNames(fields[2].c_str(), fields[1].c_str());
  if (merged.find('.') == std::string::npos) return "a merged name without a dot";
  // Eight positions for the name and three for the extension; the dot takes none.
  if (toEightThreeForm(fields[1].c_str()).cells.size() != 11) return "an 8.3 form of other than 11 positions";
  return checkDerivation(flags, fields[0], fields[1], fields[2]);
}

}  // namespace kestrune::fuzz
