// The line-breaking levels and hanging over real texts (KESTRUNE_CORPUS_DIR,
// skipped when it is absent), at W = 20, 40 and 78, with each level and with
// hanging: no line begins with a member of the level's start set, ends with
// one of its end set, or parts an inseparable pair, unless the line before
// had no break point; no line is wider than W, but for a run without a
// break point (up to W + 2) or one hanging mark (then up to W + 2, the rest
// within W); and the lines of each input line, put together, give it back.
// The rules are checked against the sets themselves, not the tables the
// wrapper reads.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf8_agreement.h"
#include "wrap/char_classes.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

using Level = WrapSettings::LineBreak;

// The characters of a Shift-JIS line as codes.
std::vector<std::uint16_t> charactersOf(std::string_view line) {
  std::vector<std::uint16_t> codes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (isLeadByte(b) && i + 1 < line.size() && isTrailByte(static_cast<unsigned char>(line[i + 1]))) {
      codes.push_back(static_cast<std::uint16_t>(b * 256 + static_cast<unsigned char>(line[++i])));
    } else {
      codes.push_back(b);
    }
  }
  return codes;
}

int columnsOf(std::uint16_t code) { return code > 0xFF ? 2 : 1; }

bool inSets(std::uint16_t code, const char* wide, const char* narrow) {
  return code > 0xFF ? wide != nullptr && isInWideSet(wide, code)
                     : narrow != nullptr && isInNarrowSet(narrow, code);
}

bool mayNotBegin(std::uint16_t c, Level level) {
  if (inSets(c, lineStartForbiddenWide, lineStartForbiddenNarrow)) return true;
  if (level >= WrapSettings::kNormal &&
      inSets(c, normalStartForbiddenWide, normalStartForbiddenNarrow)) {
    return true;
  }
  return level == WrapSettings::kStrict && inSets(c, strictStartForbiddenWide, nullptr);
}

bool mayNotEnd(std::uint16_t c, Level level) {
  if (inSets(c, lineEndForbiddenWide, lineEndForbiddenNarrow)) return true;
  return level >= WrapSettings::kNormal &&
         inSets(c, normalEndForbiddenWide, normalEndForbiddenNarrow);
}

bool forbidden(std::uint16_t before, std::uint16_t after, Level level) {
  return mayNotBegin(after, level) || mayNotEnd(before, level) ||
         (level >= WrapSettings::kNormal && before == after && inSets(after, inseparableWide, nullptr));
}

// True when some break within the first W columns of `codes` is allowed.
bool hasBreakPoint(const std::vector<std::uint16_t>& codes, int width, Level level) {
  int column = 0;
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    column += columnsOf(codes[i]);
    if (column > width) break;
    if (!forbidden(codes[i], codes[i + 1], level)) return true;
  }
  return false;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "" when `output` keeps the invariants for `input`.
std::string checkLevels(std::string_view input, std::string_view output, int width, Level level,
                        bool hang) {
  const std::vector<std::string_view> in = linesOf(input), out = linesOf(output);
  std::size_t o = 0;
  for (std::size_t n = 0; n < in.size(); ++n) {
    const std::string_view line = in[n];
    const std::string where = "input line " + std::to_string(n + 1) + ": ";
    // TABs become spaces; such lines are left to the wrapper's other tests.
    const bool hasTab = line.find('\t') != std::string_view::npos;
    std::string joined;
    std::vector<std::uint16_t> previous;
    bool previousHadBreak = true;
    do {
      if (o == out.size()) return where + "the output ends early";
      const std::string_view piece = out[o++];
      const std::vector<std::uint16_t> codes = charactersOf(piece);
      int columns = 0;
      for (const std::uint16_t c : codes) columns += columnsOf(c);
      if (!previous.empty() && !codes.empty() && previousHadBreak && !hasTab) {
        if (forbidden(previous.back(), codes.front(), level)) {
          return where + "a break the level forbids, before \"" + std::string(piece) + "\"";
        }
      }
      const bool hanging = hang && !codes.empty() &&
                           inSets(codes.back(), hangingWide, hangingNarrow) &&
                           columns - columnsOf(codes.back()) <= width;
      const bool breaks = hasBreakPoint(codes, width, level);
      if (columns > width + 2 || (columns > width && !hanging && breaks)) {
        return where + "a line of " + std::to_string(columns) + " columns: \"" +
               std::string(piece) + "\"";
      }
      previousHadBreak = columns <= width || hanging || breaks;
      previous = codes;
      joined += piece;
    } while (!hasTab && joined.size() < line.size());
    if (!hasTab && joined != line) return where + "not given back by its lines";
  }
  return o == out.size() ? "" : "lines beyond the input";
}

TEST(CorpusLevelsTest, EveryLevelAndHangingKeepTheirRules) {
  if (!std::filesystem::is_directory(KESTRUNE_CORPUS_DIR)) {
    GTEST_SKIP() << "no corpus directory at " << KESTRUNE_CORPUS_DIR;
  }
  std::vector<std::filesystem::path> texts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KESTRUNE_CORPUS_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") texts.push_back(entry.path());
  }
  ASSERT_FALSE(texts.empty()) << "no .txt files under " << KESTRUNE_CORPUS_DIR;
  struct Setting {
    Level level;
    bool hang;
  };
  const Setting kSettings[] = {{WrapSettings::kLoose, false},
                               {WrapSettings::kNormal, false},
                               {WrapSettings::kStrict, false},
                               {WrapSettings::kLoose, true},
                               {WrapSettings::kStrict, true}};
  for (const auto& path : texts) {
    std::ifstream file(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), {});
    // As the text-mode input reads it.
    std::string input;
    for (const char c : text) {
      if (c == '\x1A') break;
      if (c != '\r') input += c;
    }
    for (const int width : {20, 40, 78}) {
      for (const Setting& s : kSettings) {
        SCOPED_TRACE(path.filename().string() + " /w" + std::to_string(width) + " level " +
                     std::to_string(s.level) + (s.hang ? " /h" : ""));
        WrapSettings settings;
        settings.lineWidth = static_cast<std::int16_t>(width);
        settings.lineBreak = s.level;
        settings.hangPunctuation = s.hang ? 1 : 0;
        EXPECT_EQ("", checkLevels(input, wrapInMemory(text, settings), width, s.level, s.hang));
        // The same text in UTF-8 lays out the same.
        EXPECT_EQ("", checkUtf8Agreement(text, settings, width == 20));
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
