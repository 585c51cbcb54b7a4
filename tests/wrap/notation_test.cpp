#include "wrap/notation.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_streams.h"
#include "support/process_runner.h"
#include "support/wrap_invariants.h"
#include "wrap/line_wrapper.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::StringInput;
using testing::StringOutput;

// The cases are written in UTF-8 and converted in one go: the texts are the
// collection's, and its characters are many.
std::vector<std::string> toShiftJisAll(const std::vector<std::string>& utf8) {
  std::string joined;
  for (const std::string& t : utf8) joined += t + "\n";
  const std::string sjis = testing::toShiftJis(joined);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    if (sjis[i] == '\n') {
      out.push_back(sjis.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The line with < and > around each unit found in it.
std::string marked(std::string_view line, int maxLength) {
  std::vector<NotationUnit> units;
  findNotationUnits(line, maxLength, units);
  std::string out;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    for (const NotationUnit& u : units) {
      if (static_cast<std::size_t>(u.end) == i) out += '>';
    }
    for (const NotationUnit& u : units) {
      if (static_cast<std::size_t>(u.begin) == i) out += '<';
    }
    if (i < line.size()) out += line[i];
  }
  return out;
}

std::string withoutBraces(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '<' && c != '>') out += c;
  }
  return out;
}

TEST(NotationTest, FindsTheUnitsOfTheCollectionsLines) {
  struct Case {
    const char* name;
    std::string expected;  // the line, with each unit in < >
    int maxLength = 200;
  };
  const std::vector<Case> cases = {
      {"ruby on a run of kanji", "　<親譲《おやゆず》>りの<無鉄砲《むてっぽう》>で"},
      {"ruby from a ｜", "「そりゃもう一年<｜前《まえ》>の事だ。」"},
      {"a ｜ serves one ruby only", "<｜前《まえ》>の<事《こと》>"},
      {"〆, ヶ and 々 belong to the base", "<〆切《しめきり》>を逃れるために、<市ヶ谷《いちがや》>、<悠々《ゆうゆう》>と"},
      {"ruby after kana has no base", "うつむけにがくり<《擬音》>と"},
      {"※ with its annotation, then ruby on 々 alone",
       "老婆の<※［＃「女＋尾」、第3水準1-15-81］><々《びび》>として"},
      {"a referent annotation takes its referent", "うつむけに<がくり［＃「がくり」に傍点］>と倒れた。"},
      {"a referent that is not right before it is not taken",
       "思わぬ人たち<［＃「思わぬ」に傍点］>と"},
      {"nested annotations are one unit",
       "<［＃注記付き］>勝安房守<［＃「本ト麟太郎※［＃コト、1-2-24］」の注記付き終わり］>"},
      {"an accent run", "繁雑な日本の <〔e'tiquette〕> も、"},
      {"repeat marks", "かわる<／＼>、しみ<／″＼>と、／だけ"},
      {"an unmatched 《 is an ordinary character", "無鉄砲《むてっぽ"},
      {"an unmatched ［＃ is ordinary, an unmatched 〔 too", "〔Quid aliud ［＃「がくり」に傍点"},
      {"［ without ＃ is no annotation", "［注］と"},
      {"a unit longer than the most is none, its inside read as usual",
       "あたりが※［＃「條」の「木」に代えて<無鉄砲《むてっぽう》>］", 30},
      {"a ｜ whose ruby is too long is taken all the same",
       "殿｜華屋宗玉大姉《くわをくしゆうぎよくだいし》はその<法諡《ほふし》>なり）の<候《さふらふ》>", 40},
      {"a ｜ before a 《 closed too far on is taken by it",
       "｜前《まえのことをよく<事《こと》>", 20},
  };
  std::vector<std::string> utf8;
  for (const Case& c : cases) utf8.push_back(c.expected);
  const std::vector<std::string> sjis = toShiftJisAll(utf8);
  ASSERT_EQ(cases.size(), sjis.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sjis[i], marked(withoutBraces(sjis[i]), cases[i].maxLength));
  }
}

// The bits of the bytes inside units, against the units themselves, with
// units that end at, cross and span 64-bit words.
TEST(NotationTest, MarksTheBytesInsideUnitsAndWhereTheyEnd) {
  const int size = 400;
  const std::vector<NotationUnit> units = {
      {0, 4}, {4, 10}, {60, 64}, {62, 66}, {63, 130}, {190, 192}, {200, 400}};
  InsideUnits inside;
  inside.clear(size);
  for (const NotationUnit& u : units) inside.add(u);
  const auto insideOne = [&units](int at) {
    for (const NotationUnit& u : units) {
      if (u.begin < at && at < u.end) return true;
    }
    return false;
  };
  for (int from : {0, 1, 63, 64, 100, 201}) {
    const InsideUnits::View view = inside.from(from);
    int outside = 0;  // the last byte so far inside no unit
    for (int i = 0; i < size; ++i) {
      if (!insideOne(i)) outside = i;
      if (i < from) continue;
      SCOPED_TRACE("from " + std::to_string(from) + ", byte " + std::to_string(i));
      ASSERT_EQ(insideOne(i), view.contains(i - from));
      ASSERT_EQ(outside - from, view.lastOutside(i - from));
    }
  }
  // Cleared for the next line, nothing of these is left.
  inside.clear(size);
  for (int at = 0; at < size; ++at) ASSERT_FALSE(inside.from(0).contains(at)) << at;
}

// A finder kept from line to line, as the wrapper keeps one, finds in each
// what a fresh one finds: nothing of a longer line before it is read again.
TEST(NotationTest, AFinderKeptForManyLinesFindsWhatAFreshOneFinds) {
  std::vector<std::string> utf8 = {
      "　親譲《おやゆず》りの無鉄砲《むてっぽう》で小供の時から損ばかりしている。［＃「小供」に傍点］",
      "無鉄砲《むてっぽ",
      "",
      "｜前《まえ》",
      "〔e'tiquette〕 かわる／＼",
  };
  std::string longLine;
  while (longLine.size() < 600) longLine += utf8[0];
  utf8.insert(utf8.begin(), longLine);
  std::vector<std::string> lines = toShiftJisAll(utf8);
  lines.push_back(lines[0].substr(0, 201));  // ends inside a character and a unit
  NotationFinder finder;
  for (int maxLength : {20, 78, 9999}) {
    for (const std::string& line : lines) {
      std::vector<NotationUnit> fresh;
      std::vector<NotationUnit> kept;
      findNotationUnits(line, maxLength, fresh);
      finder.find(line, maxLength, kept);
      ASSERT_EQ(fresh.size(), kept.size()) << line.size() << " bytes, at most " << maxLength;
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(fresh[i].begin, kept[i].begin);
        EXPECT_EQ(fresh[i].end, kept[i].end);
      }
    }
  }
}

// Lines drawn from the bytes the passes tell apart: every mark and its
// trail on its own, 0x81 before other bytes, runs of lead-range bytes that
// pair either way, TAB, and the line ends, which only findInsideLine stops
// at. Long enough to cross many 64-byte words.
std::string randomNotationBytes(std::mt19937& random, std::size_t size) {
  static const std::vector<std::string> pieces = {
      "\x81\x73", "\x81\x74", "\x81\x62", "\x81\x6D", "\x81\x6E", "\x81\x94", "\x81\x6B",
      "\x81\x6C", "\x81\x5E", "\x81\x5F", "\x81\x8D", "\x81\x75", "\x81\x76", "\x81\xA6",
      "\x81",     "s",        "t",        "b",        "m",        "n",        "^",
      "\x88\x9F", "\x8A\xBF", "\x81\x58", "\x83\x96", "\x82\xA0", "\x9F",     "\xE0",
      "\xFC",     "\xA0",     "a",        "\t",       "\n",       "\r",       "\x88\x81"};
  std::string line;
  while (line.size() < size) line += pieces[random() % pieces.size()];
  return line;
}

// The passes that set the bits, a byte at a time and 16 or 32 bytes a
// step, find the same units in every line; and the pass that finds the
// line's end as well marks what the one given the line alone marks.
TEST(NotationTest, EveryPassFindsTheSameUnits) {
  std::vector<std::string> lines = toShiftJisAll({
      "　親譲《おやゆず》りの無鉄砲《むてっぽう》で小供の時から損ばかりしている。［＃「小供」に傍点］",
      "※［＃「てへん+劣」、第3水準1-84-77］日華｜蛋粉《たんぷん》〔e'tiquette〕かわる／＼／″＼",
  });
  // The last bytes of a line that runs to the end of its block are taken
  // apart from the words before them.
  lines.push_back(std::string(100, 'a') + "\t");
  lines.push_back(std::string(64, 'a') + "\x81\x73" "a" "\x81\x74\t");
  std::mt19937 random(14);
  for (int i = 0; i < 400; ++i) {
    std::string line = randomNotationBytes(random, random() % 700);
    lines.push_back(line);
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](char c) { return c == '\r' || c == '\n'; }),
               line.end());
    lines.push_back(line);
  }
  std::vector<NotationPass> passes;
  for (NotationPass pass : {NotationPass::kPortable, NotationPass::kAvx2}) {
    if (NotationFinder::offers(pass)) passes.push_back(pass);
  }
  NotationFinder reference(NotationPass::kBytes);
  for (const std::string& text : lines) {
    for (int maxLength : {6, 20, 78, 9999}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, at most " + std::to_string(maxLength));
      std::vector<NotationUnit> expected;
      reference.find(text, maxLength, expected);
      for (NotationPass pass : passes) {
        NotationFinder finder(pass);
        std::vector<NotationUnit> units;
        finder.find(text, maxLength, units);
        ASSERT_EQ(expected.size(), units.size()) << static_cast<int>(pass);
        for (std::size_t u = 0; u < units.size(); ++u) {
          ASSERT_EQ(expected[u].begin, units[u].begin) << static_cast<int>(pass);
          ASSERT_EQ(expected[u].end, units[u].end) << static_cast<int>(pass);
        }
      }
      // The line up to its first line end, with what follows it in the
      // block.
      const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
      const std::string_view line(text.data(), end);
      InsideUnits whole;
      whole.clear(static_cast<int>(end) + 1);
      reference.findInside(line, maxLength, whole);
      for (NotationPass pass : passes) {
        NotationFinder finder(pass);
        InsideUnits found;
        const NotationFinder::LineFound got = finder.findInsideLine(text, maxLength, found);
        ASSERT_EQ(static_cast<int>(end), got.length) << static_cast<int>(pass);
        if (line.find('\t') != std::string_view::npos) {
          ASSERT_TRUE(got.mayHoldTab);
        }
        for (int at = 0; at <= got.length; ++at) {
          ASSERT_EQ(whole.from(0).contains(at), found.from(0).contains(at))
              << static_cast<int>(pass) << " byte " << at;
        }
      }
    }
  }
}

TEST(NotationTest, ReadsCharactersAsTheWrapperDoes) {
  // 0x81 0x73 is 《 only where a character begins: after the lead byte
  // 0x82 it is the trail of another character.
  EXPECT_EQ("\x82\x81\x73" "a" "\x81\x74", marked("\x82\x81\x73" "a" "\x81\x74", 100));
  // A TAB has no fixed width, so a unit holds none.
  EXPECT_EQ("\x8A\xBF\x81\x73\t\x81\x74", marked("\x8A\xBF\x81\x73\t\x81\x74", 100));
  // A lead byte before the end of the line is a character of its own.
  EXPECT_EQ("<\x8A\xBF\x81\x73" "a" "\x81\x74>\x81",
            marked("\x8A\xBF\x81\x73" "a" "\x81\x74\x81", 100));
}

TEST(NotationTest, ReadsRubyBasesAndClosingMarksByteForByte) {
  // The base run is read back through bytes that are all in the lead
  // ranges, where characters begin only by their pairing from the run's
  // start, and across trails outside them; a 0x81 0x74 whose 0x81 is a
  // trail is no 》.
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
    int maxLength;
  };
  const Case cases[] = {
      {"two kanji whose bytes are all lead-range", "\x88\x9F\x88\x9F\x81\x73" "a" "\x81\x74",
       "<\x88\x9F\x88\x9F\x81\x73" "a" "\x81\x74>", 100},
      {"0x889E is no kanji and ends the base", "\x88\x9E\x88\x9F\x81\x73" "a" "\x81\x74",
       "\x88\x9E<\x88\x9F\x81\x73" "a" "\x81\x74>", 100},
      {"the base crosses a trail outside the lead ranges",
       "\x8A\xBF\x88\x9F\x81\x73" "a" "\x81\x74", "<\x8A\xBF\x88\x9F\x81\x73" "a" "\x81\x74>", 100},
      {"a one-byte character ends the base", "a\x8A\xBF\x81\x73" "a" "\x81\x74",
       "a<\x8A\xBF\x81\x73" "a" "\x81\x74>", 100},
      {"a letter after a kanji whose trail is lead-range ends the base",
       "\x8A\x9F" "a\x88\x9F\x81\x73" "a" "\x81\x74", "\x8A\x9F" "a<\x88\x9F\x81\x73" "a" "\x81\x74>", 100},
      {"a lead byte paired with a letter ends the base", "\x88" "a\x8A\xBF\x81\x73" "a" "\x81\x74",
       "\x88" "a<\x8A\xBF\x81\x73" "a" "\x81\x74>", 100},
      {"ヶ after a lead-range kanji and 0xFA5C", "\xFA\x5C\x88\x9F\x83\x96\x81\x73" "a" "\x81\x74",
       "<\xFA\x5C\x88\x9F\x83\x96\x81\x73" "a" "\x81\x74>", 100},
      {"0xFA5B is no kanji", "\xFA\x5B\x88\x9F\x81\x73" "a" "\x81\x74",
       "\xFA\x5B<\x88\x9F\x81\x73" "a" "\x81\x74>", 100},
      {"a 0x81 0x74 inside a character is passed by",
       "\x8A\xBF\x81\x73\x88\x81\x74\x81\x74", "<\x8A\xBF\x81\x73\x88\x81\x74\x81\x74>", 100},
      {"a 0x81 0x6C inside a character is no 〕", "\x81\x6B\x88\x81\x6C" "a\x81\x6C",
       "<\x81\x6B\x88\x81\x6C" "a\x81\x6C>", 100},
      {"the closing mark as the last character the length allows",
       "\x8A\xBF\x81\x73" "ab\x81\x74", "<\x8A\xBF\x81\x73" "ab\x81\x74>", 8},
      {"one byte too long", "\x8A\xBF\x81\x73" "ab\x81\x74", "\x8A\xBF\x81\x73" "ab\x81\x74", 7},
      {"a TAB before the closing mark", "\x81\x6B" "a\tb\x81\x6C", "\x81\x6B" "a\tb\x81\x6C", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, marked(c.line, c.maxLength));
  }
}

std::string wrapped(const std::string& text, int width, bool notation) {
  WrapSettings s;
  s.lineWidth = static_cast<std::int16_t>(width);
  s.keepNotation = notation ? 1 : 0;
  StringInput in(text);
  StringOutput out(false);
  wrapStream(in, out, s);
  return out.str();
}

TEST(NotationTest, WrapsUnitsWholeOrByTheOrdinaryRules) {
  struct Case {
    const char* name;
    int width;
    std::string input;
    std::string expected;  // output lines joined by |
  };
  const std::vector<Case> cases = {
      {"a ruby that would cross the break moves whole", 20,
       "　親譲《おやゆず》りの無鉄砲《むてっぽう》で",
       "　親譲《おやゆず》り|の|無鉄砲《むてっぽう》|で"},
      {"a ruby wider than the width breaks as usual", 18,
       "　親譲《おやゆず》りの無鉄砲《むてっぽう》で",
       "　親譲《おやゆず》|りの無鉄砲《むてっ|ぽう》で"},
      {"a ｜ base moves with its ruby", 16, "もう一年｜前《まえ》の事だ",
       "もう一年|｜前《まえ》の事|だ"},
      {"a ruby after kana moves alone", 20, "うつむけにがくり《擬音》とたおれた",
       "うつむけにがくり|《擬音》とたおれた"},
      {"the line-start rule at the unit's end", 14, "あああ腰《こし》。です",
       "あああ|腰《こし》。で|す"},
      {"the line-end rule at the unit's start, then no break point", 20,
       "ああああ「真木島《まきのしま》」", "ああああ|「真木島《まきのしま》|」"},
      {"a referent annotation moves with its referent", 30,
       "うつむけにがくり［＃「がくり」に傍点］と",
       "うつむけに|がくり［＃「がくり」に傍点］と"},
      {"an annotation wider than the width breaks as usual, ruby after it not", 20,
       "老婆の※［＃「女＋尾」、第3水準1-15-81］々《びび》",
       "老婆の※［＃「女＋|尾」、第3水準1-15-8|1］々《びび》"},
      {"an accent run moves whole", 20, "繁雑な日本の 〔e'tiquette〕 も、",
       "繁雑な日本の |〔e'tiquette〕 も、"},
      {"repeat marks stay together", 12, "かわるがわ／＼る", "かわるがわ|／＼る"},
      {"voiced repeat marks stay together", 12, "しみじみし／″＼と", "しみじみし|／″＼と"},
      {"an unmatched 《 breaks as usual", 20, "親譲りの無鉄砲《むてっぽう",
       "親譲りの無鉄砲《むて|っぽう"},
      {"rubies after one too wide for its ｜ move whole", 40,
       "　秀林院《しうりんゐん》様（細川越中守｜忠興《ただおき》の夫人、秀林院殿｜華屋宗玉大姉"
       "《くわをくしゆうぎよくだいし》はその法諡《ほふし》なり）のお果てなされ候《さふらふ》次第のこと。",
       "　秀林院《しうりんゐん》様（細川越中守|｜忠興《ただおき》の夫人、秀林院殿｜華屋|"
       "宗玉大姉《くわをくしゆうぎよくだいし》は|その法諡《ほふし》なり）のお果てなされ|"
       "候《さふらふ》次第のこと。"},
  };

  std::vector<std::string> utf8;
  for (const Case& c : cases) {
    utf8.push_back(c.input);
    std::string lines = c.expected;
    for (char& ch : lines) {
      if (ch == '|') ch = '\n';
    }
    utf8.push_back(lines);
  }
  const std::vector<std::string> sjis = toShiftJisAll(utf8);
  std::size_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& input = sjis[k];
    std::string expected;
    for (std::size_t lines = std::count(c.expected.begin(), c.expected.end(), '|') + 1;
         lines > 0; --lines) {
      expected += sjis[++k] + "\n";
    }
    ++k;
    EXPECT_EQ(expected, wrapped(input + "\n", c.width, true));
  }
}

TEST(NotationTest, TextWithoutNotationWrapsAsWithoutTheRule) {
  const std::vector<std::string> texts = toShiftJisAll({
      "　親譲りの無鉄砲で小供の時から損ばかりしている。小学校に居る時分学校の二階から",
      "a\tb\tc 「ＡＢＣ」、１２３。ｱｲｳ 《 》 ［ ］ ｜ ※",
  });
  for (const std::string& t : texts) {
    for (const int width : {2, 5, 20, 40}) {
      SCOPED_TRACE(width);
      const std::string text = t + "\n\n" + t + "\r\n" + t;
      EXPECT_EQ(wrapped(text, width, false), wrapped(text, width, true));
    }
  }
}

TEST(NotationTest, TheCorpusCheckCatchesBrokenNotation) {
  struct Case {
    const char* name;
    int width;
    std::string input, output, failure;
  };
  const std::vector<Case> cases = {
      {"a ruby split from its base", 20, "無鉄砲《むてっぽう》で", "無鉄砲/《むてっぽう》で",
       "inside a notation unit"},
      {"a ruby split inside", 20, "無鉄砲《むてっぽう》で", "無鉄砲《むて/っぽう》で",
       "inside a notation unit"},
      {"a line over the width with a break allowed", 10, "ああああああ", "ああああああ",
       "over the width"},
      {"text lost", 20, "あいう", "あい", "ends before the input"},
      {"text changed", 20, "あいう", "あいい", "not the input's next text"},
  };
  std::vector<std::string> utf8;
  for (const Case& c : cases) {
    utf8.push_back(c.input);
    utf8.push_back(c.output);
  }
  const std::vector<std::string> sjis = toShiftJisAll(utf8);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string output = sjis[2 * i + 1] + "\n";
    std::replace(output.begin(), output.end(), '/', '\n');
    WrapSettings s;
    s.lineWidth = static_cast<std::int16_t>(cases[i].width);
    s.keepNotation = 1;
    const std::string failure = testing::checkNotationKept(sjis[2 * i] + "\n", output, s);
    EXPECT_NE(std::string::npos, failure.find(cases[i].failure)) << failure;
  }
}

}  // namespace
}  // namespace kestrune
