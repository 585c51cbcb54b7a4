// The notation rule on lines too long to hold whole, which it takes in
// parts: every unit of the line is found as on the whole line, so the
// output is the same, byte for byte, wherever the parts begin and however
// the input comes.
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/corpus_sample.h"
#include "support/memory_streams.h"
#include "support/process_runner.h"
#include "support/seeded_random.h"
#include "wrap/line_wrapper.h"
#include "wrap/notation.h"
#include "wrap/stream_threads.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

using wrapping::wrapTakingLongLinesInParts;

std::string toUtf8(const std::string& shiftJis) {
  ProcessOptions options;
  options.input = shiftJis;
  return runProcess("/usr/bin/iconv", {"-c", "-f", "CP932", "-t", "UTF-8"}, options).out;
}

std::string wrapWhole(const std::string& text, const WrapSettings& s) {
  StringInput in(text);
  StringOutput out(false);
  wrapping::wrapSerially(in, out, s, true);
  return out.str();
}

std::string wrapInParts(const std::string& text, const WrapSettings& s, std::size_t longest,
                        std::size_t readSize) {
  StringInput in(text, true, readSize);
  StringOutput out(false);
  wrapTakingLongLinesInParts(in, out, s, longest);
  return out.str();
}

// The corpus's first lines, most of them joined into long ones: a line end
// is kept after one line in `every`.
std::string longLines(std::size_t bytes, int every) {
  const std::string sample = corpusSample(KESTRUNE_CORPUS_DIR, bytes);
  std::string text;
  int lines = 0;
  for (const char c : sample) {
    if (c == '\r') continue;
    if (c == '\n' && ++lines % every != 0) continue;
    text += c;
  }
  return text;
}

TEST(LongLineTest, PartsFindWhatTheWholeLineHolds) {
  const std::string sjis = longLines(200 * 1024, 40);
  if (sjis.empty()) GTEST_SKIP() << "no corpus at " << KESTRUNE_CORPUS_DIR;
  // A ｜ whose ruby is too long, then rubies that fit, across every part.
  const std::string afterWideBar = toShiftJis(
      "　秀林院《しうりんゐん》様（細川越中守｜忠興《ただおき》の夫人、秀林院殿｜華屋宗玉大姉"
      "《くわをくしゆうぎよくだいし》はその法諡《ほふし》なり）のお果てなされ候《さふらふ》次第のこと。\n");
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += afterWideBar.substr(0, afterWideBar.size() - 1);
  const std::vector<std::string> texts = {sjis, repeated, repeated + "\n" + sjis.substr(0, 5000)};
  for (const bool utf8 : {false, true}) {
    for (const std::string& shiftJisText : texts) {
      const std::string text = utf8 ? toUtf8(shiftJisText) : shiftJisText;
      for (const int width : {2, 20, 40, 78, 300}) {
        WrapSettings s;
        s.lineWidth = static_cast<std::int16_t>(width);
        s.keepNotation = 1;
        s.utf8Text = utf8 ? 1 : 0;
        const std::string whole = wrapWhole(text, s);
        for (const std::size_t longest : {std::size_t{1}, std::size_t{97}, std::size_t{5000}}) {
          for (const std::size_t readSize : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
            if (readSize == 1 && longest != 97) continue;
            SCOPED_TRACE(::testing::Message() << (utf8 ? "UTF-8" : "Shift-JIS") << " W=" << width
                                              << " longest " << longest << " read " << readSize);
            EXPECT_TRUE(whole == wrapInParts(text, s, longest, readSize));
          }
        }
      }
    }
  }
}

// A grapheme cluster of many characters among notation marks, read a few
// bytes at a time: each of its characters may come in a part of its own,
// and its mark is still the one the whole line gives it.
TEST(LongLineTest, ClustersOverManyPartsKeepTheirMarks) {
  const std::vector<std::string> pieces = {
      "\xEF\xBD\x9C", "\xE3\x80\x8A", "\xE3\x80\x8B", "\xEF\xBC\xBB\xEF\xBC\x83",
      "\xEF\xBC\xBD", "\xE2\x80\xBB", "\xE3\x80\x94", "\xE3\x80\x95",
      "\xEF\xBC\x8F\xEF\xBC\xBC", "\xE4\xBA\x9C", "\xE3\x81\x82", "a",
      "e\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81",
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"};
  SeededRandom random(81);
  for (int round = 0; round < 81; ++round) {
    const std::string line = random.join(pieces, 200 + random.below(400)) + "\n";
    WrapSettings s;
    s.lineWidth = static_cast<std::int16_t>(10 + random.below(60));
    s.keepNotation = 1;
    s.utf8Text = 1;
    SCOPED_TRACE(::testing::Message() << "round " << round << " W=" << s.lineWidth);
    EXPECT_EQ(wrapWhole(line, s), wrapInParts(line, s, 158, 4));
  }
}

// Random notation marks and kanji, in parts of random lengths: the units
// found are those of the whole line.
TEST(LongLineTest, UnitsInPartsAreTheWholeLinesUnits) {
  const std::vector<std::string> pieces = {
      "\x81\x62", "\x81\x73", "\x81\x74", "\x81\x6D\x81\x94", "\x81\x6E", "\x81\x75",
      "\x81\x76", "\x81\x6B", "\x81\x6C", "\x81\x5E\x81\x5F", "\x81\x5E\x81\x8D\x81\x5F",
      "\x81\xA6", "\x88\x9F", "\x88\xA0", "\x82\xA0", "a", "\x9F", "\x9F\x9F", "\t"};
  SeededRandom random(24);
  for (int round = 0; round < 300; ++round) {
    std::string line;
    const int length = static_cast<int>(random.below(2000));
    for (int i = 0; i < length; ++i) line += random.pick(pieces);
    const int width = 2 + static_cast<int>(random.below(60));
    std::vector<NotationUnit> whole;
    findNotationUnits(line, width, whole);
    UnitsInParts parts(width);
    parts.startLine();
    std::set<std::pair<std::int64_t, std::int64_t>> found;
    std::size_t at = 0;
    std::int64_t settled = 0;
    for (bool ended = false; !ended;) {
      const std::size_t step = std::min<std::size_t>(line.size() - at, 1 + random.below(300));
      parts.append(std::string_view(line).substr(at, step));
      at += step;
      ended = at == line.size();
      const std::int64_t before = settled;
      settled = parts.settle(ended);
      ASSERT_GE(settled, before);
      for (const LongUnit& u : parts.units()) {
        // Every unit that holds a byte newly settled is there.
        EXPECT_GT(u.end, before);
        found.insert({u.begin, u.end});
      }
    }
    ASSERT_EQ(static_cast<std::int64_t>(line.size()), settled);
    std::set<std::pair<std::int64_t, std::int64_t>> expected;
    for (const NotationUnit& u : whole) expected.insert({u.begin, u.end});
    std::string diff;
    for (const auto& u : expected) {
      if (found.count(u) == 0) diff += " missing " + std::to_string(u.first) + "-" + std::to_string(u.second);
    }
    for (const auto& u : found) {
      if (expected.count(u) == 0) diff += " extra " + std::to_string(u.first) + "-" + std::to_string(u.second);
    }
    EXPECT_EQ("", diff) << "round " << round << " width " << width << " size " << line.size();
  }
}

}  // namespace
}  // namespace kestrune::testing
