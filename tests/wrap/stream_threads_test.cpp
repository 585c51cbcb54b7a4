// A stream cut after line ends and wrapped piece by piece on several threads
// comes out byte for byte as wrapped on one: over real text in both
// encodings and over random texts made of what can go wrong at a cut (CR
// LF split across reads, 0x1A, a lone lead byte before an LF, a byte-order
// mark after an LF, TABs, notation, lines longer than four pieces), with
// pieces of a few bytes, and when the input or the output fails midway.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/corpus_sample.h"
#include "support/memory_streams.h"
#include "support/rule_settings.h"
#include "support/seeded_random.h"
#include "support/utf8_agreement.h"
#include "wrap/stream_threads.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

struct Result {
  std::string bytes;
  bool readError = false;
  bool outputFailed = false;
  bool operator==(const Result& o) const {
    return bytes == o.bytes && readError == o.readError && outputFailed == o.outputFailed;
  }
};

void PrintTo(const Result& r, std::ostream* os) {
  *os << r.bytes.size() << " bytes" << (r.readError ? ", read error" : "")
      << (r.outputFailed ? ", output failed" : "");
}

struct Reading {
  bool utf8 = false;
  // Read at offsets, as a file: the wrapping threads read their pieces.
  bool positioned = false;
  std::size_t badByte = static_cast<std::size_t>(-1);
  bool failingInput = false;
  std::size_t failOutputAfter = static_cast<std::size_t>(-1);
  std::size_t readSize = 4096;
};

// threads 1: on this thread, as without the sharing.
Result wrap(const std::string& text, const WrapSettings& settings, const Reading& run, int threads,
            std::size_t pieceBytes) {
  StringInput in(text, true, run.readSize);
  StringOutput out(true, run.failOutputAfter);
  if (run.utf8) {
    in.setUtf8Text();
    out.setUtf8Text();
  }
  if (run.failingInput) in.failAtEnd();
  if (run.positioned) in.readAtOffsets();
  in.failReadsOf(run.badByte);
  if (threads == 1) {
    wrapping::wrapSerially(in, out, settings, true);
  } else {
    wrapping::wrapOnThreads(in, out, settings, threads, pieceBytes);
  }
  Result r;
  r.outputFailed = !out.flush();
  r.bytes = out.bytes();
  r.readError = in.readError();
  return r;
}

// Read in order and at offsets alike.
void expectSameOnThreads(const std::string& text, const WrapSettings& settings, Reading run) {
  const Result alone = wrap(text, settings, run, 1, 0);
  for (const bool positioned : {false, true}) {
    run.positioned = positioned;
    for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                         std::size_t{4096}, wrapping::kPieceBytes}) {
      for (const int threads : {2, 4}) {
        SCOPED_TRACE(std::string(positioned ? "at offsets" : "in order") + ", pieces of " +
                     std::to_string(pieceBytes) + ", " + std::to_string(threads) + " threads");
        EXPECT_EQ(wrap(text, settings, run, threads, pieceBytes), alone);
      }
    }
  }
}

WrapSettings settingsOf(int width, int tabWidth, unsigned rules, bool utf8) {
  WrapSettings s = withRules(width, tabWidth, rules);
  s.utf8Text = utf8 ? 1 : 0;
  return s;
}

TEST(StreamThreadsTest, CorpusTextInBothEncodings) {
  const std::string shiftJis = corpusSample(KESTRUNE_CORPUS_DIR, 600 * 1024);
  if (shiftJis.empty()) GTEST_SKIP() << "no corpus at " << KESTRUNE_CORPUS_DIR;
  // The cut may fall inside a character: the conversion takes what it can.
  std::string utf8;
  for (std::size_t keep = shiftJis.size(); utf8.empty() && keep > shiftJis.size() - 4; --keep) {
    utf8 = cp932ToUtf8(std::string_view(shiftJis).substr(0, keep)).value_or("");
  }
  ASSERT_FALSE(utf8.empty());
  struct Setting {
    int width, tabWidth;
    unsigned rules;
  };
  const Setting kSettings[] = {{78, 8, 0}, {40, 4, 32}, {13, 8, 63}, {2, 2, 0}};
  for (const Setting& s : kSettings) {
    SCOPED_TRACE("/w" + std::to_string(s.width) + " rules " + std::to_string(s.rules));
    for (const bool positioned : {false, true}) {
      Reading inShiftJis;
      inShiftJis.positioned = positioned;
      const WrapSettings sjisSettings = settingsOf(s.width, s.tabWidth, s.rules, false);
      EXPECT_EQ(wrap(shiftJis, sjisSettings, inShiftJis, 3, 4096),
                wrap(shiftJis, sjisSettings, inShiftJis, 1, 0));
      Reading inUtf8 = inShiftJis;
      inUtf8.utf8 = true;
      const WrapSettings utf8Settings = settingsOf(s.width, s.tabWidth, s.rules, true);
      EXPECT_EQ(wrap(utf8, utf8Settings, inUtf8, 3, 4096), wrap(utf8, utf8Settings, inUtf8, 1, 0));
    }
  }
}

std::string randomText(SeededRandom& random, bool utf8) {
  static const std::vector<std::string> kShiftJis = {
      "a", "1", " ", "\t", "\r", "\n", "\r\n", "\n\n", "\x1a",
      "\x82",  // a lead byte alone, before whatever comes
      "\x82\xa0", "\x81\x40", "\x8a\xbf", "\x81\x73", "\x81\x74", "\x81\x69", "\x81\x6a",
      "\x81\x62", "\x81\x6d\x81\x94", "\x81\x6e", "\x81\x75", "\x81\x76", "\x81\x42",
      "\x81\x41", "\xb1", "\xde", std::string(90, 'x'), std::string(30, '\x88')};
  static const std::vector<std::string> kUtf8 = {
      "a", " ", "\t", "\r", "\n", "\r\n", "\n\n", "\x1a", "\xef\xbb\xbf",  // BOM
      "\xe3\x81",  // a cut-off sequence
      "\xe3\x81\x82", "\xe3\x80\x80", "\xe6\xbc\xa2", "\xe3\x80\x8a", "\xe3\x80\x8b",
      "\xef\xbd\x9c", "\xef\xbc\xbb\xef\xbc\x83", "\xef\xbc\xbd", "\xe3\x80\x82",
      "\xe3\x81\x8b\xe3\x82\x99",                      // か + U+3099
      "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",  // a ZWJ sequence
      "\xc3\xa9", "e\xcc\x81", "\xe2\x97\x8b", std::string(90, 'x')};
  const auto& tokens = utf8 ? kUtf8 : kShiftJis;
  const std::uint32_t count = 1 + random.below(random.below(4) == 0 ? 400 : 60);
  return random.join(tokens, count);
}

TEST(StreamThreadsTest, RandomTextsCutAnywhere) {
  SeededRandom random(20261220);
  for (int i = 0; i < 400; ++i) {
    const bool utf8 = i % 2 == 1;
    const std::string text = randomText(random, utf8);
    const int widths[] = {2, 5, 12, 40, 78};
    const WrapSettings settings =
        settingsOf(widths[random.below(5)], 2 + static_cast<int>(random.below(7)),
                   random.below(128), utf8);
    Reading run;
    run.utf8 = utf8;
    run.readSize = 1 + random.below(32);
    SCOPED_TRACE("case " + std::to_string(i));
    expectSameOnThreads(text, settings, run);
  }
}

TEST(StreamThreadsTest, FailuresMidwayEndTheSameWay) {
  SeededRandom random(7);
  std::string text;
  for (int i = 0; i < 40; ++i) text += randomText(random, false) + "\r\n";
  // No 0x1A, which would end the Shift-JIS text before the failures.
  text.erase(std::remove(text.begin(), text.end(), '\x1a'), text.end());
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "Shift-JIS");
    Reading failingRead;
    failingRead.utf8 = utf8;
    failingRead.failingInput = true;
    expectSameOnThreads(text, settingsOf(20, 8, 0, utf8), failingRead);
    EXPECT_TRUE(wrap(text, settingsOf(20, 8, 0, utf8), failingRead, 2, 64).readError);
    // A bad byte inside the text, read a byte a read so that every way of
    // reading fails at it.
    for (const std::size_t badByte : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
      Reading failingMidway;
      failingMidway.utf8 = utf8;
      failingMidway.readSize = 1;
      failingMidway.badByte = badByte;
      SCOPED_TRACE("bad byte at " + std::to_string(badByte));
      const Result alone = wrap(text, settingsOf(20, 8, 0, utf8), failingMidway, 1, 0);
      EXPECT_TRUE(alone.readError);
      failingMidway.positioned = true;
      for (const std::size_t pieceBytes : {std::size_t{5}, std::size_t{300}}) {
        EXPECT_EQ(wrap(text, settingsOf(20, 8, 0, utf8), failingMidway, 3, pieceBytes), alone);
      }
    }
    Reading fullDisk;
    fullDisk.utf8 = utf8;
    fullDisk.failOutputAfter = text.size() / 3;
    expectSameOnThreads(text, settingsOf(20, 8, 0, utf8), fullDisk);
    EXPECT_TRUE(wrap(text, settingsOf(20, 8, 0, utf8), fullDisk, 2, 64).outputFailed);
  }
}

TEST(StreamThreadsTest, LineLongerThanFourPiecesEndsTheSharing) {
  // Short lines in flight, then one line of 10,000 bytes with pieces of 16
  // (longer than four pieces and the 4 KB looked at past a cut): the rest
  // goes on one thread from that line's start, in order.
  std::string text;
  for (int i = 0; i < 50; ++i) text += "\x82\xa0\x82\xa2 line\r\n";
  text += std::string(10000, 'a') + "\r\n";
  for (int i = 0; i < 50; ++i) text += "\x8a\xbf\x8e\x9a\r\n";
  Reading atOffsets;
  atOffsets.positioned = true;
  const Result alone = wrap(text, settingsOf(30, 8, 0, false), atOffsets, 1, 0);
  EXPECT_EQ(wrap(text, settingsOf(30, 8, 0, false), atOffsets, 2, 16), alone);
  EXPECT_EQ(wrap(text, settingsOf(30, 8, 0, false), atOffsets, 4, 16), alone);
}

}  // namespace
}  // namespace kestrune::testing
