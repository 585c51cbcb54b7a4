/*
 * Feeds arbitrary bytes to the path code and returns the first broken property as a message, or an
 * empty string when nothing is wrong. checkPaths splits its data into flags and three texts:
 * target, pattern and input name. The searches and case folding are checked first on each text,
 * because the later checks measure and compare with those same helpers. checkDerivation then works
 * out the expected output path on its own, compares it with the derived one, and carries that path
 * on to the backup name and to a conversion over an in-memory tree.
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

// Bits of the first data byte. They combine freely, so a value of 12 means neither a pattern nor a
// target.
enum Flag : unsigned {
  kWithTargetDirectory = 1,
  // Puts the target's directory part in front of the input field, so that inputs below the
  // target's directory come up often rather than by luck.
  kInputBelowTarget = 2,
  kNoPattern = 4,
  kNoTarget = 8,
};

// A writable text in a heap block of exactly its size, terminator included:
// under AddressSanitizer a byte read or written past it is reported.
class ExactText {
 public:
  // The extra byte is the terminator that c_str() guarantees, so an empty text still gets a block
  // of one byte.
  explicit ExactText(const std::string& s) : bytes_(new char[s.size() + 1]) {
    std::memcpy(bytes_.get(), s.c_str(), s.size() + 1);
  }
  char* get() { return bytes_.get(); }
  // Reads up to the first zero byte, so a helper that wrote a terminator too early shows up as a
  // shorter text.
  std::string str() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Marks the bytes at which a character begins. The byte after a lead byte is its trail whatever
// its value: 0x83 0x5C gives true, false, so that 0x5C is no separator. The additional last entry,
// for the terminator, stays false.
std::vector<bool> characterStarts(const std::string& path) {
  std::vector<bool> starts(path.size() + 1, false);
  bool afterLead = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    starts[i] = !afterLead;
    afterLead = !afterLead && dospath::isPathLeadByte(static_cast<unsigned char>(path[i]));
  }
  return starts;
}

// Only character starts count: a trail byte may have the value of a small letter and must keep it,
// or the character would become another one.
bool isUpperCase(const std::string& path) {
  const std::vector<bool> starts = characterStarts(path);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (starts[i] && path[i] >= 'a' && path[i] <= 'z') return false;
  }
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, as the unsigned subtraction would wrap for a tail longer than
  // the text.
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
    // Either both searches fail or both succeed with first no greater than last.
    if ((first < 0) != (last < 0) || first > last) return "findFirstByte and findLastByte disagree";
    if (findByteFrom(text.get(), 0, byte) != first) return "findByteFrom(0) is not findFirstByte";
    // Starts just outside 0..size must give -1 instead of reading out of the block. The start
    // equal to size is legal, since the loop below uses it after a match on the last byte.
    if (findByteFrom(text.get(), -1, byte) != -1 || findByteFrom(text.get(), size + 1, byte) != -1) {
      return "findByteFrom found something outside the path";
    }
    // Visits the matches from left to right. Each must lie further on than the one before, which
    // also keeps a faulty search from looping forever. With no match the loop does not run, and
    // previous stays -1 like last.
    int previous = -1;
    for (int at = first; at >= 0; at = findByteFrom(text.get(), at + 1, byte)) {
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
  // Taken before the second pass, so that upper-casing a text already in upper case can be seen to
  // change nothing.
  const std::string once = upper.str();
  upperCasePath(upper.get());
  if (once.size() != path.size() || upper.str() != once || !isUpperCase(once)) {
    return "upperCasePath is not an in-place, idempotent upper-casing";
  }
  if (findLastByte(upper.get(), '\\') != findLastByte(text.get(), '\\') ||
      findLastByte(upper.get(), '.') != findLastByte(text.get(), '.')) {
    return "upper-casing moved a separator or a dot";
  }
  // The derivation check measures upper-cased paths and uses the result as an offset, which needs
  // the same directory length before and after folding.
  if (measureDirectoryPart(upper.get()) != measureDirectoryPart(text.get())) {
    return "upper-casing moved the directory part";
  }
  ExactText mended(path);
  slashesToBackslashes(mended.get());
  if (findFirstByte(mended.get(), '/') != -1 || mended.str().size() != path.size()) {
    return "a slash at a character start survived slashesToBackslashes";
  }
  // The platform finds entries by the same folding that upper-cases the
  // paths shown and derived, or a derived name would miss its own file.
  if (dospath::foldNameCase(path) != once) return "foldNameCase and upperCasePath disagree";
  // The path serves as its own pattern here, so this must hold even when it contains wildcard
  // characters itself.
  if (!dospath::matchesDosWildcard(path, path) || !dospath::matchesDosWildcard(path, "*.*")) {
    return "a name does not match itself or *.*";
  }
  return "";
}

std::string checkTargetArgument(const std::string& argument) {
  ExactText typed(argument);
  // A block of exactly the size the function may fill, so that a write past it is caught as with
  // ExactText.
  const std::unique_ptr<char[]> buffer(new char[kTargetBufferSize]);
  const bool fits = prepareTargetArgument(buffer.get(), typed.get(), ".txt");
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
  // The argument's own length must come back with only its slashes mended, followed by nothing or
  // by the extension: "A/B" may become "A\B" or "A\B.txt".
  if (prepared.size() > kTargetBufferSize - 1 || prepared.compare(0, argument.size(), mended.str()) != 0 ||
      (prepared.size() != argument.size() && prepared.substr(argument.size()) != ".txt")) {
    return "the prepared target is not the argument with its extension";
  }
  return "";
}

// Every output path is refused as too long only when the host could not
// take it; derivation changes none of its texts; the backup name and the
// directories made for a path stay inside it.
std::string checkDerivation(unsigned flags, const std::string& target,
                            const std::string& pattern, const std::string& inputField) {
  const bool noTarget = (flags & kNoTarget) != 0;
  const bool noPattern = (flags & kNoPattern) != 0;
  // With target "DOC\A.TXT" and field "SUB\B.TXT", kInputBelowTarget makes the input
  // "DOC\SUB\B.TXT"; without it the field stands alone.
  const std::string input =
      (flags & kInputBelowTarget) != 0
          ? target.substr(0, static_cast<std::size_t>(measureDirectoryPart(target.c_str()))) + inputField
          : inputField;
  // An absent target or pattern is passed as nullopt, which is distinct from one that is present
  // but empty.
  const OutputJob job(noTarget ? std::nullopt : std::optional<std::string_view>(target),
                      noPattern ? std::nullopt : std::optional<std::string_view>(pattern));
  if ((!noTarget && job.targetName() != upperCased(target)) ||
      (!noPattern && job.outputPattern() != upperCased(pattern))) {
    return "the job's texts are not the upper-cased arguments";
  }
  const bool withTargetDirectory = (flags & kWithTargetDirectory) != 0;
  // The input as a run shows it: upper-cased, in a block of exactly its size.
  ExactText inputText(upperCased(input));
  const std::string shownInput = inputText.str();
  // Without a target there is no input path either: the null pointer stands for standard input.
  const OutputPath derived =
      deriveOutputPath(job, noTarget ? nullptr : inputText.get(), withTargetDirectory);
  if (inputText.str() != shownInput) return "derivation changed the input path";
  const bool exited = derived.tooLong;
  if (exited && derived.toFile) return "a path refused as too long was returned";
  // One job serves many inputs, so a derivation must leave nothing behind in it that alters the
  // next result.
  const OutputPath again =
      deriveOutputPath(job, noTarget ? nullptr : inputText.get(), withTargetDirectory);
  if (again.toFile != derived.toFile || again.tooLong != derived.tooLong ||
      again.path != derived.path) {
    return "the job derived otherwise the second time";
  }

  const bool outright = namesFileOutright(noPattern ? nullptr : pattern.c_str());
  const bool fullDerivation = !noPattern && !noTarget;
  if (noPattern || (noTarget && !outright)) {
    if (derived.toFile || exited) return "a path was derived without a pattern that names one";
    return "";
  }
  if (noTarget) {
    // The pattern's own size can be mixed with a length measured on its upper-cased form because
    // checkHelpers has already shown that folding keeps both sizes.
    const std::size_t nameLength =
        pattern.size() - static_cast<std::size_t>(measureDirectoryPart(upperCased(pattern).c_str()));
    // For standard input the limits are exact in both directions: refused if the whole pattern or
    // its name part is too long, and accepted otherwise.
    if (exited != (pattern.size() > static_cast<std::size_t>(kMaxPathLength) ||
                   nameLength > static_cast<std::size_t>(kMaxNameBytes))) {
      return "standard input's path: wrong exit";
    }
    if (!exited && derived.path != upperCased(pattern)) {
      return "standard input's path is not its pattern, upper-cased";
    }
  }
  if (fullDerivation) {
    const std::string t = job.targetName(), p = job.outputPattern(), in = shownInput;
    const int prefix = withTargetDirectory ? measureDirectoryPart(t.c_str()) : 0;
    const int patternDirectory = measureDirectoryPart(p.c_str());
    const int inputDirectory = measureDirectoryPart(in.c_str());
    const int targetDirectory = measureDirectoryPart(t.c_str());
    // The input's directories below the target's. For "DOC\A.TXT" and "DOC\SUB\B.TXT" the parts
    // measure 4 and 8, leaving the 4 bytes of "SUB\". An input with a shorter directory part would
    // give a negative number, hence the floor of 0.
    const int relative = std::max(0, inputDirectory - targetDirectory);
    const int directories = prefix + patternDirectory + relative;
    const std::string merged = mergeNames(in.c_str() + inputDirectory, p.c_str() + patternDirectory);
    if (directories > kMaxDirectoryBytes && !exited) return "too many bytes of directories, yet no exit";
    // A refusal is justified only if one of three limits is exceeded: the directories, the whole
    // path or the merged name.
    if (exited && directories <= kMaxDirectoryBytes &&
        directories + static_cast<int>(merged.size()) <= kMaxPathLength &&
        static_cast<int>(merged.size()) <= kMaxNameBytes) {
      return "an exit for a path that would fit";
    }
    if (!exited) {
      const std::string& path = derived.path;
      if (path.size() > static_cast<std::size_t>(kMaxPathLength)) return "a path longer than its limit";
      // What must follow the prefix and the pattern's directory: the relative directories, cut
      // from the input, then the merged name.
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
  // A refused path is empty of further use: there is no name to back up or to convert to.
  if (exited) return "";
  const std::string& path = derived.path;
  if (path.find('\0') != std::string::npos) return "the path holds a zero byte";

  // The backup name in a buffer of exactly its size.
  testing::FakeFileSystem fs;
  testing::NullOutput output;
  testing::StringOutput error;
  Reporter report(error);
  RunProfile profile;
  // Set from the same flag as the derivation above, because the directories made by convertFile
  // are compared with that path.
  profile.outputInInputDirectory = withTargetDirectory ? 1 : 0;
  const WrapSettings settings;
  ConversionJob conversion(fs, output, report, profile, settings);
  const std::unique_ptr<char[]> backup(new char[kBackupBufferSize]);
  // The path is known by now to hold no zero byte and at most kMaxPathLength bytes, so strcpy
  // copies it whole.
  std::strcpy(backup.get(), path.c_str());
  conversion.makeBackupName(backup.get());
  const std::string backupName = backup.get();
  // Drops the four bytes of ".$AA" and compares the rest: "DOC\B.$AA" fits "DOC\B.KE" because both
  // begin with "DOC\B".
  if (!endsWith(backupName, ".$AA") ||
      path.compare(0, backupName.size() - 4, backupName, 0, backupName.size() - 4) != 0) {
    return "the backup name is not the path with its extension replaced";
  }
  // The directories, as a conversion makes them on an empty tree.
  if (path.find('\n') != std::string::npos || input.find('\n') != std::string::npos) return "";
  testing::StringInput text("");
  try {
    conversion.convertFile(text, noTarget ? nullptr : input.c_str(), job);
  } catch (const FatalError&) {
    // A name the tree cannot take (a directory part the fake refuses).
  }
  // Also runs after a FatalError, as directories made before the failure must obey the rule too.
  // For "OUT\SUB\B.KE" the directories "OUT" and "OUT\SUB" pass, while "OUT\SU" fails because a
  // "B" follows it and not a separator. The size test comes first to keep the index inside the
  // path.
  for (const std::string& made : fs.directoriesMade) {
    if (made.size() >= path.size() || path.compare(0, made.size(), made) != 0 ||
        path[made.size()] != '\\') {
      return "a directory was made that is no prefix of the path";
    }
  }
  // One notice line for each directory made, and the progress line of a
  // conversion that got so far.
  const std::string& notices = error.str();
  const std::size_t lines =
      static_cast<std::size_t>(std::count(notices.begin(), notices.end(), '\n'));
  // With two directories made, 2 to 4 lines are accepted; with none, 0 to 2.
  if (lines < fs.directoriesMade.size() || lines > fs.directoriesMade.size() + 2) {
    return "the directories made and their notices do not match";
  }
  return "";
}

}  // namespace

// The first byte holds the flags; the rest is target, pattern and input, separated by zero bytes.
// Fields that the data does not reach stay empty, and whatever follows a third zero is ignored.
std::string checkPaths(std::string_view data) {
  if (data.empty()) return "";
  const unsigned flags = static_cast<unsigned char>(data[0]);
  std::vector<std::string> fields(3);
  std::size_t field = 0;
  for (const char c : data.substr(1)) {
    if (c == '\0') {
      if (++field == fields.size()) break;
      continue;
    }
    fields[field] += c;
  }
  for (const std::string& f : fields) {
    if (std::string failure = checkHelpers(f); !failure.empty()) return failure;
  }
  if (std::string failure = checkTargetArgument(fields[0]); !failure.empty()) return failure;
  // The input's name comes first and the pattern second, as in the derivation. Whole fields are
  // passed here, separators included, so the merge also meets texts that are no plain names.
  const std::string merged = mergeNames(fields[2].c_str(), fields[1].c_str());
  if (merged.find('.') == std::string::npos) return "a merged name without a dot";
  // Eight positions for the name and three for the extension, whatever the length of the pattern.
  if (toEightThreeForm(fields[1].c_str()).cells.size() != 11) return "an 8.3 form of other than 11 positions";
  return checkDerivation(flags, fields[0], fields[1], fields[2]);
}

}  // namespace kestrune::fuzz
