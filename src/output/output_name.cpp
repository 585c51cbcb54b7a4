#include "output/output_name.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dospath/path_helpers.h"
#include "dospath/path_limits.h"

namespace kestrune {
namespace {

using dospath::findFirstByte;
using dospath::findLastByte;
using dospath::kMaxDirectoryBytes;
using dospath::kMaxNameBytes;
using dospath::kMaxPathBytes;
using dospath::kMaxPathLength;
using dospath::measureDirectoryPart;

FormCell cellOf(char c) {
  return static_cast<FormCell>(static_cast<unsigned char>(c));
}

// Position `index` of the name field (extension field when !inName), blank
// where the form has no such position.
FormCell cellAt(const NameForm& form, bool inName, int index) {
  const int width = inName ? form.nameWidth : form.extensionWidth;
  const std::size_t at = static_cast<std::size_t>(inName ? index : form.nameWidth + index);
  if (index >= width || at >= form.cells.size()) return kBlank;
  return form.cells[at];
}

// The input's own form: its base and its extension, each padded with blanks
// to its field. Nothing in it is a wildcard.
NameForm inputNameForm(const char* name, int nameWidth, int extensionWidth) {
  const int length = static_cast<int>(std::strlen(name));
  const int dot = findLastByte(name, '.');
  const int baseLength = dot < 0 ? length : dot;
  const int extensionStart = dot < 0 ? length : dot + 1;

  NameForm form;
  form.nameWidth = nameWidth;
  form.extensionWidth = extensionWidth;
  form.cells.reserve(static_cast<std::size_t>(nameWidth + extensionWidth));
  for (int p = 0; p < nameWidth; ++p) {
    form.cells.push_back(p < baseLength ? cellOf(name[p]) : kBlank);
  }
  for (int p = 0; p < extensionWidth; ++p) {
    const int i = extensionStart + p;
    form.cells.push_back(i < length ? cellOf(name[i]) : kBlank);
  }
  return form;
}

// Bytes of `s` before the first of `stops`, or all of them. A plain byte
// scan, as toEightThreeForm reads a pattern: no trail byte of Shift-JIS has
// the value of "*" or ".".
int runLength(const char* s, const char* stops) {
  return static_cast<int>(std::strcspn(s, stops));
}

// Standard input has no name to merge: the pattern is the path, or there is
// none and the text goes to standard output.
OutputPath deriveStandardInputPath(const OutputJob& job) {
  OutputPath output;
  const char* const pattern = job.outputPattern();
  if (!namesFileOutright(pattern)) return output;
  const std::size_t length = std::strlen(pattern);
  const std::size_t nameLength =
      length - static_cast<std::size_t>(job.patternDirectoryLength());
  if (length >= static_cast<std::size_t>(kMaxPathBytes) ||
      nameLength > static_cast<std::size_t>(kMaxNameBytes)) {
    output.tooLong = true;
    return output;
  }
  output.toFile = true;
  output.path.assign(pattern, length);
  return output;
}

}  // namespace

NameForm toEightThreeForm(const char* pattern, int nameWidth, int extensionWidth) {
  NameForm form;
  form.nameWidth = nameWidth;
  form.extensionWidth = extensionWidth;
  form.cells.reserve(static_cast<std::size_t>(nameWidth + extensionWidth));
  const char* s = pattern;
  const bool empty = s[0] == '\0';
  std::size_t i = 0;
  for (int p = 0; p < nameWidth; ++p) {
    if (empty || s[i] == '*') {
      form.cells.push_back('?');
    } else if (s[i] == '.' || s[i] == '\0') {
      form.cells.push_back(kBlank);
    } else {
      form.cells.push_back(cellOf(s[i++]));
    }
  }
  if (s[i] == '*') ++i;
  if (s[i] == '.') ++i;
  for (int p = 0; p < extensionWidth; ++p) {
    if (empty || s[i] == '*') {
      form.cells.push_back('?');
    } else if (s[i] == '\0') {
      form.cells.push_back(kBlank);
    } else {
      form.cells.push_back(cellOf(s[i++]));
    }
  }
  return form;
}

std::string mergeEightThree(const NameForm& input, const NameForm& pattern) {
  std::string merged;
  auto mergeField = [&](bool inName, int width) {
    for (int p = 0; p < width; ++p) {
      FormCell c = cellAt(pattern, inName, p);
      if (c == '?') c = cellAt(input, inName, p);
      if (c != kBlank) merged.push_back(static_cast<char>(c));
    }
  };
  mergeField(true, pattern.nameWidth);
  merged.push_back('.');
  mergeField(false, pattern.extensionWidth);
  return merged;
}

std::string mergeNames(const char* inputName, const char* patternName) {
  const int inputLength = static_cast<int>(std::strlen(inputName));
  const int dot = findLastByte(inputName, '.');
  const int baseLength = dot < 0 ? inputLength : dot;
  const int extensionLength = dot < 0 ? 0 : inputLength - dot - 1;

  const int patternNameRun = runLength(patternName, "*.");
  const char* firstDot = std::strchr(patternName, '.');
  const int patternExtensionRun = firstDot == nullptr ? 0 : runLength(firstDot + 1, "*");

  const int nameWidth = std::max({8, baseLength, patternNameRun});
  const int extensionWidth = std::max({3, extensionLength, patternExtensionRun});
  return mergeEightThree(inputNameForm(inputName, nameWidth, extensionWidth),
                         toEightThreeForm(patternName, nameWidth, extensionWidth));
}

bool namesFileOutright(const char* pattern) {
  if (pattern == nullptr) return false;
  const char* name = pattern + measureDirectoryPart(pattern);
  return name[0] != '\0' && findFirstByte(name, '*') < 0 && findFirstByte(name, '?') < 0;
}

OutputPath deriveOutputPath(const OutputJob& job, const char* inputPath,
                            bool withTargetDirectory) {
  OutputPath output;
  const char* const pattern = job.outputPattern();
  const char* const target = job.targetName();
  if (pattern == nullptr) return output;
  if (target == nullptr || inputPath == nullptr) return deriveStandardInputPath(job);
  const auto refuse = [&output]() {
    output.tooLong = true;
    return std::move(output);
  };

  const int targetDirLength = job.targetDirectoryLength();
  const int prefixLength = withTargetDirectory ? targetDirLength : 0;
  const int patternDirLength = job.patternDirectoryLength();
  const int inputDirLength = measureDirectoryPart(inputPath);
  // Only an input outside the target's directory, which no target list
  // builds, could make this negative; it then gets no subdirectory.
  const int relLength = std::max(0, inputDirLength - targetDirLength);
  if (prefixLength + patternDirLength + relLength > kMaxDirectoryBytes) return refuse();

  std::string& path = output.path;
  const std::size_t room = static_cast<std::size_t>(kMaxPathLength - prefixLength);
  const std::size_t patternCopied = std::min(std::strlen(pattern), room);
  path.reserve(static_cast<std::size_t>(prefixLength) + patternCopied);
  path.assign(target, static_cast<std::size_t>(prefixLength));
  path.append(pattern, patternCopied);
  // Measured on the composed text, not summed from the parts: behind a
  // prefix a drive of the pattern is no drive, and the name starts after
  // the last separator.
  const int nameStart = measureDirectoryPart(path);

  const std::string name = mergeNames(inputPath + inputDirLength, pattern + patternDirLength);
  const std::size_t end = static_cast<std::size_t>(nameStart + relLength) + name.size();
  // The name is the one component the host is given as it stands: every
  // directory before it is the target's, the pattern's or a found one.
  if (end > static_cast<std::size_t>(kMaxPathLength) ||
      name.size() > static_cast<std::size_t>(kMaxNameBytes)) {
    path.clear();
    return refuse();
  }

  path.resize(static_cast<std::size_t>(nameStart));
  path.append(inputPath + targetDirLength, static_cast<std::size_t>(relLength));
  path.append(name);
  output.toFile = true;
  return output;
}

}  // namespace kestrune
