/*
 * Pins down how character codes are classed for line breaking, from single predicates up to whole
 * lookup tables. The first tests try the range predicates at the codes on both sides of each edge,
 * and the next ones hold the forbidden-character sets to codes written out here. The last test
 * then takes those same predicates and set walks as its reference and compares the tables with
 * them over the full code range. A wrong predicate or set can therefore fail there too, so read
 * the earlier failures first. The tests share no state and may run in any order.
 */
#include "wrap/char_classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

::testing::Message hex(unsigned value) {
  ::testing::Message m;
  // The parameter is unsigned so that a byte passed in prints as a number; streamed as unsigned
  // char it would come out as a character.
  m << "0x" << std::hex << value;
  return m;
}

// Two separate ranges count as leads, 0x81 to 0x9F and 0xE0 to 0xFC. Each end is listed with its
// outer neighbour, so a bound off by one in either direction fails.
TEST(CharClassesTest, LeadByteRangeEdges) {
  struct Case {
    unsigned char byte;
    bool lead;
  };
  const Case kCases[] = {
      {0x00, false}, {0x7F, false}, {0x80, false}, {0x81, true},
      {0x9F, true},  {0xA0, false}, {0xDF, false}, {0xE0, true},
      {0xFC, true},  {0xFD, false}, {0xFF, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.byte));
    EXPECT_EQ(c.lead, isLeadByte(c.byte));
  }
}

TEST(CharClassesTest, HalfWidthAlnumIsAsciiOnly) {
  struct Case {
    std::uint16_t code;
    bool alnum;
  };
  // The false entries from 0x2F to 0x7B are mostly the direct neighbours of the three ranges.
  // 0x8261 has the low byte 0x61, the letter a, so a predicate that cut its argument to one byte
  // would wrongly accept it.
  const Case kCases[] = {
      {0x30, true},  {0x39, true},  {0x41, true},  {0x5A, true},
      {0x61, true},  {0x7A, true},  {0x2F, false}, {0x3A, false},
      {0x40, false}, {0x5B, false}, {0x5F, false}, {0x60, false},
      {0x7B, false}, {0xB1, false},  // ｱ
      {0xC1, false},  // ﾁ: 0x41 + 0x80, katakana are no letters
      {0x8261, false},  // Ｂ: full-width letters count elsewhere
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.code));
    EXPECT_EQ(c.alnum, isHalfWidthAlnum(c.code));
  }
}

TEST(CharClassesTest, FullWidthLetterAndDigitRangeEdges) {
  struct Case {
    std::uint16_t code;
    bool letter;
    bool digit;
  };
  // Digits and letters are disjoint, and the capitals and small letters do not adjoin: 0x827A to
  // 0x8280 lies between them. A single range from 0x8260 to 0x829A would fail on that gap.
  const Case kCases[] = {
      {0x824E, false, false}, {0x824F, false, true},   // ０
      {0x8258, false, true},                           // ９
      {0x8259, false, false}, {0x825F, false, false},
      {0x8260, true, false},                           // Ａ
      {0x8279, true, false},                           // Ｚ
      {0x827A, false, false}, {0x8280, false, false},
      {0x8281, true, false},                           // ａ
      {0x829A, true, false},                           // ｚ
      {0x829B, false, false},
      {0x0030, false, false}, {0x0041, false, false},  // one-byte 0 and A
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.code));
    EXPECT_EQ(c.letter, isFullWidthLetter(c.code));
    EXPECT_EQ(c.digit, isFullWidthDigit(c.code));
  }
}

TEST(LineBreakSetsTest, ListedEdgeCases) {
  struct Case {
    const char* set;
    bool wide;
    std::uint16_t code;
    bool member;
  };
  // Code zero must be in no set. The sets are zero-terminated strings, and a search in the manner
  // of strchr would find the terminator and call it a member.
  const Case kCases[] = {
      {lineStartForbiddenNarrow, false, 0x2D, true},    // - hyphen-minus
      {lineStartForbiddenNarrow, false, 0x3A, false},   // :
      {lineStartForbiddenNarrow, false, 0x00, false},
      {lineEndForbiddenNarrow, false, 0x00, false},
      {lineStartForbiddenNarrow, false, 0x812D, true},  // only the low byte counts
      {lineStartForbiddenWide, true, 0x8781, true},     // 〟
      {lineStartForbiddenWide, true, 0x815B, false},    // ー
      {lineEndForbiddenWide, true, 0x8780, true},       // 〝
      {lineStartForbiddenWide, true, 0x0000, false},
      {lineEndForbiddenWide, true, 0x0000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.code));
    // Both kinds of set are plain char strings, so nothing in the type tells them apart; the flag
    // has to pick the walk that fits.
    EXPECT_EQ(c.member, c.wide ? isInWideSet(c.set, c.code)
                               : isInNarrowSet(c.set, c.code));
  }
}

TEST(LineBreakSetsTest, WideWalkTakesPairsAtEvenOffsetsOnly) {
  const char kSet[] = "\x81\x41\x42\x43";
  // The pairs start at offsets 0 and 2. 0x4243 is found although 0x42 is no lead byte: the walk
  // goes by position and does not test for leads.
  EXPECT_TRUE(isInWideSet(kSet, 0x8141));
  EXPECT_TRUE(isInWideSet(kSet, 0x4243));
  EXPECT_FALSE(isInWideSet(kSet, 0x4142));  // a trail and the next lead
  EXPECT_FALSE(isInWideSet("", 0x8141));
}

// Membership over every code against the characters of the tables, written
// here as codes: no member missing, none added, no stray byte in a set.
TEST(LineBreakSetsTest, HoldExactlyTheListedCharacters) {
  struct SetCase {
    const char* name;
    const char* set;
    bool wide;
    std::vector<std::uint16_t> members;
  };
  const SetCase kSets[] = {
      {"lineStartForbiddenWide", lineStartForbiddenWide, true,
       {0x8141, 0x8142, 0x8143, 0x8144, 0x8148, 0x8149, 0x816A,
        0x816C, 0x816E, 0x8170, 0x8174, 0x8176, 0x8178, 0x817A,
        0x8166, 0x8168, 0x8145, 0x8781, 0x8172}},
      {"lineStartForbiddenNarrow", lineStartForbiddenNarrow, false,
       {0xA4, 0xA1, 0x2C, 0x2E, 0x3F, 0x21, 0x29, 0x5D, 0x7D, 0xA3, 0xDE,
        0xDF, 0xA5, 0x2D}},
      {"lineEndForbiddenWide", lineEndForbiddenWide, true,
       {0x8169, 0x816B, 0x816D, 0x816F, 0x8173, 0x8175, 0x8177, 0x8179,
        0x8165, 0x8167, 0x8780, 0x8171}},
      {"lineEndForbiddenNarrow", lineEndForbiddenNarrow, false,
       {0x28, 0x5B, 0x7B, 0xA2}},
  };
  for (const SetCase& s : kSets) {
    SCOPED_TRACE(s.name);
    // The length catches what membership can't, such as a character stored twice. For 19 wide
    // members the string must be 38 bytes long.
    EXPECT_EQ(s.members.size() * (s.wide ? 2 : 1), std::strlen(s.set));
    // A narrow walk looks at the low byte alone, so codes above 0xFF would only repeat earlier
    // answers: 0x01A4 would count as 0xA4.
    const unsigned last = s.wide ? 0xFFFF : 0xFF;
    // The counter is wider than the codes on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (unsigned code = 0; code <= last; ++code) {
      const bool expected = std::find(s.members.begin(), s.members.end(),
                                      code) != s.members.end();
      const auto c = static_cast<std::uint16_t>(code);
      const bool actual = s.wide ? isInWideSet(s.set, c) : isInNarrowSet(s.set, c);
      // Only a mismatch is reported, and the loop goes on, so one run lists every wrong code.
      if (expected != actual) ADD_FAILURE() << "code " << hex(code);
    }
  }
}

// The characters named as no members are the ones a careless table adds.
TEST(LineBreakSetsTest, NamedNonMembers) {
  const std::uint16_t kWide[] = {
      0x8146, 0x8147,  // ：；
      0x815B,          // ー
      0x829F, 0x82C1,  // ぁ っ
      0x8383,          // ャ
      0x8154, 0x8158,  // ゝ 々
      0x8163,          // …
  };
  const std::uint16_t kNarrow[] = {
      0x3A, 0x3B,  // : ;
      0xB0,        // ｰ
      0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // ｧ..ｯ
  };
  for (std::uint16_t code : kWide) {
    SCOPED_TRACE(hex(code));
    // Both sets are asked, since a character missing from one could have been put in the other by
    // mistake.
    EXPECT_FALSE(isInWideSet(lineStartForbiddenWide, code));
    EXPECT_FALSE(isInWideSet(lineEndForbiddenWide, code));
  }
  for (std::uint16_t code : kNarrow) {
    SCOPED_TRACE(hex(code));
    EXPECT_FALSE(isInNarrowSet(lineStartForbiddenNarrow, code));
    EXPECT_FALSE(isInNarrowSet(lineEndForbiddenNarrow, code));
  }
}

// The wrapper decides on the lookup tables; they must say what the set walks
// and the range tests say, for every one-byte and every two-byte code.
TEST(BreakClassTablesTest, AgreeWithTheSetsForEveryCode) {
  using namespace breakclass;
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const auto code = static_cast<std::uint16_t>(byte);
    // Built from the walks and predicates alone, never from the table under test. Bits are OR-ed
    // in because one code may belong to several classes.
    std::uint8_t expected = 0;
    if (isInNarrowSet(lineStartForbiddenNarrow, code)) expected |= kStartForbidden;
    if (isInNarrowSet(lineEndForbiddenNarrow, code)) expected |= kEndForbidden;
    if (isHalfWidthAlnum(code)) expected |= kHalfWidthAlnum;
    if (isInNarrowSet(normalStartForbiddenNarrow, code)) {
      expected |= placeBits(kStartForbiddenFromNormal);
    }
    if (isInNarrowSet(normalEndForbiddenNarrow, code)) {
      expected |= placeBits(kEndForbiddenFromNormal);
    }
    if (isInNarrowSet(hangingNarrow, code)) expected |= placeBits(kHanging);
    if (expected != narrowBreakClass(static_cast<unsigned char>(byte))) {
      ADD_FAILURE() << "byte " << hex(byte);
    }
  }
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    const auto c = static_cast<std::uint16_t>(code);
    std::uint8_t expected = 0;
    if (isInWideSet(lineStartForbiddenWide, c)) expected |= kStartForbidden;
    if (isInWideSet(lineEndForbiddenWide, c)) expected |= kEndForbidden;
    if (isFullWidthLetter(c)) expected |= kFullWidthWord;
    // A digit carries the word bit as well as its own. 0x8252, three past ０ at 0x824F, gets both
    // bits, while Ａ at 0x8260 gets only kFullWidthWord.
    if (isFullWidthDigit(c)) expected |= kFullWidthWord | kFullWidthDigit;
    if (isInWideSet(normalStartForbiddenWide, c)) expected |= placeBits(kStartForbiddenFromNormal);
    if (isInWideSet(strictStartForbiddenWide, c)) expected |= placeBits(kStartForbiddenWhenStrict);
    if (isInWideSet(normalEndForbiddenWide, c)) expected |= placeBits(kEndForbiddenFromNormal);
    if (isInWideSet(hangingWide, c)) expected |= placeBits(kHanging);
    // The inseparables take places in their stored order: ―, …, ‥.
    for (int i = 0; inseparableWide[2 * i] != '\0'; ++i) {
      // The casts matter where char is signed: 0x81 would otherwise be negative and no pair would
      // match. With i = 1 the bytes 0x81 and 0x63 give 0x81 * 256 + 0x63 = 0x8163, the code of ….
      const unsigned pair = static_cast<unsigned char>(inseparableWide[2 * i]) * 256u +
                            static_cast<unsigned char>(inseparableWide[2 * i + 1]);
      // The index is added to the first place, so the order of the string and that of the
      // LevelPlace values must change together.
      if (pair == code) expected |= placeBits(static_cast<LevelPlace>(kInseparableDash + i));
    }
    // The second cast keeps the low byte: 0x8163 is looked up as lead 0x81 and trail 0x63.
    const std::uint8_t actual = wideBreakClass(static_cast<unsigned char>(code >> 8),
                                               static_cast<unsigned char>(code));
    if (expected != actual) ADD_FAILURE() << "code " << hex(code);
  }
}

}  // namespace
}  // namespace kestrune
