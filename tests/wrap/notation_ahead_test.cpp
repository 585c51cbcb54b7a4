// Lines marked ahead by other threads, each reading the file again at
// offsets, come out byte for byte as marked by the wrapper itself: over real
// text, over random notation with every line end, stray CRs, TABs, 0x1A and
// lines too long to be marked ahead, with parts of a few bytes and reads of
// one, and when a read fails or the file changes under the readers.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/corpus_sample.h"
#include "support/memory_streams.h"
#include "support/rule_settings.h"
#include "support/seeded_random.h"
#include "wrap/line_wrapper.h"
#include "wrap/notation_ahead.h"
#include "wrap/stream_threads.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

struct Result {
  std::string bytes;
  bool readError = false;
  bool operator==(const Result& o) const {
    return bytes == o.bytes && readError == o.readError;
  }
};

void PrintTo(const Result& r, std::ostream* os) {
  *os << r.bytes.size() << " bytes" << (r.readError ? ", read error" : "");
}

struct Reading {
  bool textMode = true;
  std::size_t readSize = 4096;
  std::size_t badByte = static_cast<std::size_t>(-1);
  const std::string* rewritten = nullptr;  // what the other readers find
};

// threads 0: marked by the wrapper alone.
Result wrap(const std::string& text, const WrapSettings& settings, const Reading& run,
            int threads, int partShift) {
  StringInput in(text, run.textMode, run.readSize);
  StringOutput out(run.textMode);
  in.readAtOffsets();
  in.failReadsOf(run.badByte);
  if (run.rewritten != nullptr) in.rewriteForOthers(*run.rewritten);
  if (threads == 0) {
    wrapping::wrapSerially(in, out, settings, true);
  } else {
    wrapping::wrapMarkingAhead(in, out, settings, threads, partShift);
  }
  out.flush();
  return Result{out.bytes(), in.readError()};
}

void expectSameMarkedAhead(const std::string& text, const WrapSettings& settings,
                           const Reading& run) {
  const Result alone = wrap(text, settings, run, 0, 0);
  for (const int partShift : {0, 3, 8, wrapping::NotationAhead::kPartShift}) {
    for (const int threads : {1, 2, 3}) {
      SCOPED_TRACE("parts of " + std::to_string(1 << partShift) + " bytes, " +
                   std::to_string(threads) + " threads");
      EXPECT_EQ(wrap(text, settings, run, threads, partShift), alone);
    }
  }
}

std::string randomNotation(SeededRandom& random) {
  static const std::vector<std::string> kTokens = {
      "a", "1", " ", "\t", "\r", "\n", "\r\n", "\n\n", "\x82",  // a lead byte alone
      "\x82\xa0", "\x81\x40", "\x8a\xbf", "\x8a\xbf\x8e\x9a",
      "\x81\x73", "\x81\x74",                  // 《 》
      "\x8a\xbf\x81\x73\x82\xa9\x82\xf1\x81\x74",  // 漢《かん》
      "\x81\x62",                              // ｜
      "\x81\x6d\x81\x94", "\x81\x6e",          // ［＃ ］
      "\x81\x75", "\x81\x76",                  // 「 」
      "\x81\x6b", "\x81\x6c",                  // 〔 〕
      "\x81\x5e\x81\x5f",                      // ／＼
      "\x81\xa6",                              // ※
      "\x81\x42", "\x81\x41", "\xb1", std::string(90, 'x'),
      std::string(60, '\x88')};
  const std::uint32_t count = 1 + random.below(random.below(4) == 0 ? 600 : 80);
  return random.join(kTokens, count);
}

TEST(NotationAheadTest, RandomNotationAsMarkedAlone) {
  SeededRandom random(1220);
  for (int i = 0; i < 150; ++i) {
    const std::string text = randomNotation(random);
    const int widths[] = {2, 5, 12, 40, 78};
    const WrapSettings settings = withRules(widths[random.below(5)],
                                            2 + static_cast<int>(random.below(7)),
                                            32 | random.below(32));
    Reading run;
    run.textMode = random.below(4) != 0;
    run.readSize = 1 + random.below(64);
    SCOPED_TRACE("case " + std::to_string(i));
    expectSameMarkedAhead(text, settings, run);
  }
}

TEST(NotationAheadTest, LinesTooLongToMarkAheadAndTheEndOfTheText) {
  // A line longer than the threads mark, between lines they do; then 0x1A,
  // which ends the text in text mode with bytes behind it.
  const std::string ruby = "\x8a\xbf\x81\x73\x82\xa9\x82\xf1\x81\x74";  // 漢《かん》
  std::string line;
  while (line.size() < 200) line += ruby + "\x82\xa0";
  std::string huge;
  while (huge.size() < 70 * 1024) huge += ruby + "\x82\xa0";
  std::string text;
  for (int i = 0; i < 40; ++i) text += line + "\r\n";
  text += huge + "\r\n";
  for (int i = 0; i < 40; ++i) text += "\t" + line + "\r\n";
  text += "\x1a" + line + "\r\n";
  for (const bool textMode : {true, false}) {
    SCOPED_TRACE(textMode ? "text mode" : "binary mode");
    Reading run;
    run.textMode = textMode;
    expectSameMarkedAhead(text, withRules(40, 8, 32), run);
  }
}

TEST(NotationAheadTest, FailedReadEndsTheSameWay) {
  SeededRandom random(5);
  std::string text;
  while (text.size() < 20000) text += randomNotation(random) + "\r\n";
  text.erase(std::remove(text.begin(), text.end(), '\x1a'), text.end());
  for (const std::size_t badByte : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
    SCOPED_TRACE("bad byte at " + std::to_string(badByte));
    Reading run;
    run.badByte = badByte;
    run.readSize = 512;
    EXPECT_TRUE(wrap(text, withRules(30, 8, 32), run, 0, 0).readError);
    expectSameMarkedAhead(text, withRules(30, 8, 32), run);
  }
}

TEST(NotationAheadTest, FileChangedUnderTheReadersGoesOnAlone) {
  // From the tenth line on, the other readers find each line ended early,
  // inside a ruby, and its rest as a line of its own: their lines begin
  // where the stream's do, but end elsewhere, and their marks would let a
  // break fall inside the rubies. The stream marks its lines itself from
  // the first such line on.
  const std::string ruby = "\x8a\xbf\x8e\x9a\x81\x73\x82\xa9\x82\xf1\x82\xb6\x81\x74";
  std::string text;
  std::string rewritten;
  for (int i = 0; i < 60; ++i) {
    std::string line;
    for (int k = 0; k < 12; ++k) line += ruby;
    text += line + "\n";
    if (i >= 10) line[32] = '\n';
    rewritten += line + "\n";
  }
  Reading run;
  run.rewritten = &rewritten;
  expectSameMarkedAhead(text, withRules(20, 8, 32), run);
  // Alike in length, the two texts would not show it.
  ASSERT_EQ(text.size(), rewritten.size());
  EXPECT_NE(wrap(text, withRules(20, 8, 32), Reading{}, 0, 0).bytes,
            wrap(rewritten, withRules(20, 8, 32), Reading{}, 0, 0).bytes);
}

TEST(NotationAheadTest, CorpusTextAsTheFilterWrapsIt) {
  const std::string text = corpusSample(KESTRUNE_CORPUS_DIR, 1024 * 1024);
  if (text.empty()) GTEST_SKIP() << "no corpus at " << KESTRUNE_CORPUS_DIR;
  // The filter's own choice: marked ahead when the file is long enough.
  for (const int width : {20, 40, 78}) {
    SCOPED_TRACE("/w" + std::to_string(width));
    WrapSettings ahead = withRules(width, 8, 32);
    ahead.notationMarkers = 2;
    StringInput in(text, true, 64 * 1024);
    in.readAtOffsets();
    StringOutput out;
    wrapStream(in, out, ahead);
    out.flush();
    Reading run;
    run.readSize = 64 * 1024;
    EXPECT_EQ(out.bytes(), wrap(text, withRules(width, 8, 32), run, 0, 0).bytes);
    expectSameMarkedAhead(text, withRules(width, 8, 32), run);
  }
}

}  // namespace
}  // namespace kestrune::testing
