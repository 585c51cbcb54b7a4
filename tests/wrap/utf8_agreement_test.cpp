// Under u the UTF-8 form of a Shift-JIS text is laid out exactly as the
// Shift-JIS text: over every text of the corpus and over a fixed sample of
// random texts made of characters that have code page 932 forms, at random
// widths, tab widths and rules (the notation rule r among them), read in
// blocks and a byte per read.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_streams.h"
#include "support/rule_settings.h"
#include "support/utf8_agreement.h"
#include "wrap/char_classes.h"
#include "wrap/stream_threads.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

TEST(Utf8AgreementTest, CorpusTextsBreakAsInShiftJis) {
  if (!std::filesystem::is_directory(KESTRUNE_CORPUS_DIR)) {
    GTEST_SKIP() << "no corpus directory at " << KESTRUNE_CORPUS_DIR;
  }
  std::vector<std::filesystem::path> texts;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(KESTRUNE_CORPUS_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") {
      texts.push_back(entry.path());
    }
  }
  ASSERT_FALSE(texts.empty()) << "no .txt files under " << KESTRUNE_CORPUS_DIR;
  struct Setting {
    int width, tabWidth;
    unsigned rules;
  };
  // 32: the notation rule, which the corpus's markup puts to work.
  const Setting kSettings[] = {{78, 8, 0}, {40, 8, 31}, {17, 4, 3},  {9, 2, 28},
                               {2, 8, 0},  {40, 8, 32}, {17, 4, 35}, {78, 8, 63}};
  for (const auto& path : texts) {
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    for (const Setting& s : kSettings) {
      SCOPED_TRACE(path.filename().string() + " /w" + std::to_string(s.width) + " /t" +
                   std::to_string(s.tabWidth) + " rules " + std::to_string(s.rules));
      // A byte per read sends every line through the buffer; once per text
      // is enough for that.
      EXPECT_EQ("", checkUtf8Agreement(text, withRules(s.width, s.tabWidth, s.rules),
                                       s.width == 17));
    }
  }
}

// A unit at the very end of the input, with no line end after it: its last
// character is settled only once the reader has met the end, and keeps its
// mark all the same, on whole lines and on a line taken in parts.
TEST(Utf8AgreementTest, AUnitEndingTheInputStaysWhole) {
  struct Case {
    const char* text;  // UTF-8, without a final line end
    int width;
  };
  const Case kCases[] = {
      {"》漢字。。〕》bc漢字日本あいう｜《［＃ア々※漢字》a／＼", 23},
      {"あいうえおかきくけこ／＼", 22},
      {"あいうえおかきく／″＼", 20},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " /w" + std::to_string(c.width));
    const std::optional<std::string> shiftJis = utf8ToCp932(c.text);
    ASSERT_TRUE(shiftJis.has_value());
    const WrapSettings settings = withRules(c.width, 8, 32);
    EXPECT_EQ("", checkUtf8Agreement(*shiftJis, settings, true));
    const std::optional<std::string> expected = cp932ToUtf8(wrapInMemory(*shiftJis, settings));
    ASSERT_TRUE(expected.has_value());
    WrapSettings u = settings;
    u.utf8Text = 1;
    for (const std::size_t readSize : {static_cast<std::size_t>(-1), std::size_t{1}}) {
      for (const std::size_t longest : {std::size_t{1}, std::size_t{16}}) {
        StringInput input(c.text, true, readSize);
        input.setUtf8Text();
        StringOutput output(false);
        wrapping::wrapTakingLongLinesInParts(input, output, u, longest);
        EXPECT_EQ(*expected, output.str())
            << "in parts of " << longest << (readSize == 1 ? ", a byte a read" : ", read whole");
      }
    }
  }
}

// The characters random texts are made of, by kind, so that the rare ones
// that decide breaks come often.
struct Pool {
  std::vector<std::string> breakMarks;  // every member of the four sets
  std::vector<std::string> letters;     // half- and full-width letters and digits
  std::vector<std::string> any;         // every code with a UTF-8 form
  std::vector<std::string> blanks = {" ", " ", "\x81\x40", "\t", "\n", "\r\n"};
};

Pool makePool() {
  Pool p;
  for (const char* set : {lineStartForbiddenWide, lineEndForbiddenWide}) {
    for (; *set != '\0'; set += 2) p.breakMarks.emplace_back(set, 2);
  }
  for (const char* set : {lineStartForbiddenNarrow, lineEndForbiddenNarrow}) {
    for (; *set != '\0'; ++set) p.breakMarks.emplace_back(set, 1);
  }
  for (int c = 0; c < 256; ++c) {
    // 0x1A ends Shift-JIS text, a CR alone is dropped from it, and the
    // bytes that begin two-byte characters are no characters alone.
    if (c == 0x1A || c == '\r' || isLeadByte(static_cast<unsigned char>(c))) continue;
    const std::string one(1, static_cast<char>(c));
    if (!cp932ToUtf8(one)) continue;
    p.any.push_back(one);
    if (isHalfWidthAlnum(static_cast<std::uint16_t>(c))) p.letters.push_back(one);
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!isLeadByte(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string two{static_cast<char>(lead), static_cast<char>(trail)};
      if (!isTrailByte(static_cast<unsigned char>(trail)) || !cp932ToUtf8(two)) continue;
      p.any.push_back(two);
      const auto code = static_cast<std::uint16_t>(lead * 256 + trail);
      if (isFullWidthLetter(code) || isFullWidthDigit(code)) p.letters.push_back(two);
    }
  }
  return p;
}

TEST(Utf8AgreementTest, RandomTextsBreakAsInShiftJis) {
  const Pool pool = makePool();
  ASSERT_GT(pool.any.size(), 7000u);
  std::mt19937 random(20261220);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  int failures = 0;
  for (int n = 0; n < 100000 && failures < 5; ++n) {
    const int width = random() % 4 == 0 ? 2 + static_cast<int>(random() % 99)
                                        : 2 + static_cast<int>(random() % 20);
    const WrapSettings settings =
        withRules(width, 2 + static_cast<int>(random() % 11), random() % 64);
    const int length = static_cast<int>(random() % 90);
    std::string text;
    for (int i = 0; i < length; ++i) {
      const unsigned kind = random() % 10;
      text += kind < 3   ? pick(pool.breakMarks)
              : kind < 5 ? pick(pool.letters)
              : kind < 6 ? pick(pool.blanks)
                         : pick(pool.any);
    }
    const std::string failure = checkUtf8Agreement(text, settings, n % 4 == 0);
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "text " << n << " /w" << settings.lineWidth << " /t"
                    << settings.tabWidth << ": " << failure;
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
