// The wrapper over real texts nobody on this project wrote (the directory
// KESTRUNE_CORPUS_DIR, set when configuring; skipped when it is absent): every
// file at three widths, with no optional rule and with all of them,
// must keep the invariants of support/wrap_invariants.h, the line-breaking
// rules, and break every line where the rules say. The first test shows
// that those checks catch what they claim to.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_streams.h"
#include "support/wrap_invariants.h"
#include "wrap/char_classes.h"
#include "wrap/line_wrapper.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

WrapSettings settings(int width, bool allRules) {
  WrapSettings s;
  s.lineWidth = static_cast<std::int16_t>(width);
  s.tabWidth = 8;
  const std::uint16_t on = allRules ? 1 : 0;
  s.keepHalfWidthWords = s.dropHalfWidthSpace = s.keepFullWidthWords =
      s.keepFullWidthDigits = s.dropFullWidthSpace = on;
  return s;
}

TEST(WrapInvariantsTest, CatchBrokenOutputs) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;  // binary mode: lines end in LF
    unsigned rules;      // 1: keepHalfWidthWords, 2: dropHalfWidthSpace,
                         // 4: dropFullWidthSpace
    bool reference;      // off: the line rules must catch it on their own
    const char* failure;
  };
  const std::string a = "\x82\xa0", i = "\x82\xa2", comma = "\x81\x41";
  const std::string fullWidthSpace = "\x81\x40";
  const std::string aiueo = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8";
  // W = 10 throughout.
  const Case kCases[] = {
      {"a line over W with a break allowed", "abcdefghijkl\n", "abcdefghijkl\n", 0, true,
       "though a break was allowed"},
      {"a run over W + 2", "abcdefghijklm\n", "abcdefghijklm\n", 1, true, "over W + 2"},
      {"a character lost", "abc\n", "ac\n", 0, true, "not the input's next text"},
      {"a character invented", "abc\n", "abcd\n", 0, true, "not the input's next text"},
      {"an empty line invented", "abc\n", "abc\n\n", 0, true,
       "an empty line where the input has none"},
      // A line end right after a cut is its newline, also beyond the buffer.
      {"an empty line after a run without a break point", "abcdefghijkl\nxyz\n",
       "abcdefghijkl\n\nxyz\n", 1, false, "an empty line where the input has none"},
      {"an empty line after spaces dropped to the end of the buffer", "abcdefghij  \nxyz\n",
       "abcdefghij\n\nxyz\n", 2, false, "an empty line where the input has none"},
      {"an empty line after a full-width space dropped to the end of the buffer",
       aiueo + fullWidthSpace + "\nxyz\n", aiueo + "\n\nxyz\n", 4, false,
       "an empty line where the input has none"},
      {"an empty line after a lone lead byte", "abc\x81\nxyz\n", "abc\x81\n\nxyz\n", 0, false,
       "an empty line where the input has none"},
      {"an empty line invented, with TABs", "abcdefghijkl\n\tx\n", "abcdefghijkl\n\n    x\n",
       1, true, "an empty line where the input has none"},
      {"an empty input line lost", "ab\n\ncd\n", "ab\ncd\n", 0, true, "not the input's next text"},
      {"an empty input line written as blanks, with TABs", "a\tb\n\ncd\n",
       "a   b\n    \ncd\n", 0, true, "not the input's next text"},
      {"both bytes of a CR LF taken after a cut", "abcdefghijkl\r\nxyz\n",
       "abcdefghijkl\nxyz\n", 1, true, "not the input's next text"},
      {"a line end lost", "ab\ncd\n", "abcd\n", 0, true, "not the input's next text"},
      {"the last line lost", "ab\ncd\n", "ab\n", 0, true, "do not account"},
      {"a space dropped with the rule off", "abcdefghij klm\n", "abcdefghij\nklm\n", 0, true,
       "not the input's next text"},
      {"three spaces dropped", "abcdefghij   klm\n", "abcdefghij\nklm\n", 2, true,
       "not the input's next text"},
      {"spaces kept that the rule drops", "abcdefghij  klm\n", "abcdefghij\n  klm\n", 2, false,
       "not the input's next text"},
      {"a TAB written", "a\tb\n", "a\tb\n", 0, true, "a TAB byte"},
      {"a TAB written after a lone lead byte", "a\x81\tb\n", "a\x81\tb\n", 0, true, "a TAB byte"},
      {"a CR written", "ab\rcd\n", "ab\rcd\n", 0, true, "a line end was written"},
      // Malformed input is checked byte for byte as well.
      {"a byte of malformed input lost", "a\x81 b\n", "a b\n", 0, true,
       "not the input's next text"},
      {"a lone lead byte's line end lost", "ab\x81\ncd\n", "ab\x81" "cd\n", 0, true,
       "not the input's next text"},
      {"a lone lead byte at W + 1 written before its next byte",
       "a" + comma + comma + comma + comma + comma + "\x81 x\n",
       "a" + comma + comma + comma + comma + comma + "\x81\n x\n", 0, true,
       "broken at another place"},
      // The TAB at the width turns into the break, so the lead byte alone is
      // followed by e in the line: read alone, the line would begin with a
      // line-end-forbidden character and have no break point; read as the
      // input has it, the break after the lead byte was allowed.
      {"a run over W after a lead byte alone and a TAB at the width",
       "abcdefghi\x81\tefghijklmn\n", "abcdefghi\n\x81" "efghijklmn\n", 1, true,
       "11 columns, though a break was allowed"},
      {"a character split", a + i + "\n", "\x82\n\xa0" + i + "\n", 0, true, "split"},
      {"a closing mark after a break", "abcdefghij" + comma + "xyz\n",
       "abcdefghij\n" + comma + "xyz\n", 0, false, "line-start-forbidden"},
      {"an opening bracket before a break", "abcdefghi(jk\n", "abcdefghi(\njk\n", 0, false,
       "line-end-forbidden"},
      {"a break left of the rightmost allowed", "abcdefghij klm\n", "abcdefghi\nj klm\n", 0,
       true, "broken at another place"},
      {"no line end at the end", "abc", "abc", 0, true, "does not end in a line end"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WrapSettings s = settings(10, false);
    s.keepHalfWidthWords = (c.rules & 1) != 0;
    s.dropHalfWidthSpace = (c.rules & 2) != 0;
    s.dropFullWidthSpace = (c.rules & 4) != 0;
    WrapChecks checks;
    checks.reference = c.reference;
    const std::string failure = checkWrappedText(c.input, c.output, s, checks);
    EXPECT_NE(std::string::npos, failure.find(c.failure)) << failure;
  }
}

class CorpusRulesTest : public ::testing::Test {
 protected:
  static std::vector<std::filesystem::path> corpusTexts() {
    std::vector<std::filesystem::path> texts;
    std::error_code missing;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(KESTRUNE_CORPUS_DIR, missing)) {
      if (entry.is_regular_file() && entry.path().extension() == ".txt") {
        texts.push_back(entry.path());
      }
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The text with a TAB after every 。, to run expansion over real lines.
  static std::string withTabs(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      if (isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
        out += text[++i];
        if (text[i - 1] == '\x81' && text[i] == '\x42') out += '\t';
      }
    }
    return out;
  }

  // Wraps as the program does (text-mode input) onto a binary-mode output.
  static std::string wrap(const std::string& raw, const WrapSettings& s) {
    StringInput in(raw);
    StringOutput out(false);
    wrapStream(in, out, s);
    return out.str();
  }
};

TEST_F(CorpusRulesTest, EveryTextKeepsTheInvariantsAndTheRules) {
  if (!std::filesystem::is_directory(KESTRUNE_CORPUS_DIR)) {
    GTEST_SKIP() << "no corpus directory at " << KESTRUNE_CORPUS_DIR
                 << "; configure with -DKESTRUNE_CORPUS_DIR=<directory of "
                    "Shift-JIS .txt files> to run this test";
  }
  const std::vector<std::filesystem::path> texts = corpusTexts();
  // A corpus that is there but holds nothing would pass without testing.
  ASSERT_FALSE(texts.empty()) << "no .txt files under " << KESTRUNE_CORPUS_DIR;
  for (const std::filesystem::path& path : texts) {
    const std::string raw = readFile(path);
    const std::string plain = textModeBytes(raw);
    ASSERT_TRUE(isWellFormedShiftJis(plain)) << path;
    const std::string tabbed = withTabs(raw);
    for (const int width : {20, 40, 78}) {
      for (const bool allRules : {false, true}) {
        for (const std::string* input : {&raw, &tabbed}) {
          SCOPED_TRACE(::testing::Message()
                       << path.filename() << " W=" << width << (allRules ? " all rules" : "")
                       << (input == &tabbed ? " with tabs" : ""));
          const WrapSettings s = settings(width, allRules);
          EXPECT_EQ("", checkWrappedText(textModeBytes(*input), wrap(*input, s), s));
        }
      }
    }
  }
}

// With r, every unit that fits stays on one line, the breaks are the only
// change, and they still obey the line rules at the units' edges: alone and
// with the rules that glue words and drop spaces, which move the breaks
// around the units.
TEST_F(CorpusRulesTest, EveryTextKeepsItsNotationWhole) {
  if (!std::filesystem::is_directory(KESTRUNE_CORPUS_DIR)) {
    GTEST_SKIP() << "no corpus directory at " << KESTRUNE_CORPUS_DIR;
  }
  const std::vector<std::filesystem::path> texts = corpusTexts();
  ASSERT_FALSE(texts.empty()) << "no .txt files under " << KESTRUNE_CORPUS_DIR;
  struct Rules {
    const char* name;
    bool keepHalfWidthWords;
    bool dropHalfWidthSpace;
    bool all;
  };
  const Rules kRules[] = {
      {"", false, false, false}, {"e", true, false, false},
      {"s", false, true, false}, {"z", false, false, true}};
  for (const std::filesystem::path& path : texts) {
    const std::string plain = textModeBytes(readFile(path));
    for (const int width : {20, 40, 78}) {
      // The units must bite: every text of the collection has some.
      ASSERT_TRUE(hasNotationUnits(plain, width)) << path.filename() << " W=" << width;
      for (const Rules& rules : kRules) {
        SCOPED_TRACE(::testing::Message()
                     << path.filename() << " W=" << width << " " << rules.name);
        WrapSettings s = settings(width, rules.all);
        if (rules.keepHalfWidthWords) s.keepHalfWidthWords = 1;
        if (rules.dropHalfWidthSpace) s.dropHalfWidthSpace = 1;
        s.keepNotation = 1;
        const std::string out = wrap(plain, s);
        WrapChecks checks;
        checks.reference = false;  // the breaks are the notation's
        EXPECT_EQ("", checkWrappedText(plain, out, s, checks));
        EXPECT_EQ("", checkNotationKept(plain, out, s));
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
