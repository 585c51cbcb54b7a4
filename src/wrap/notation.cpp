#include "wrap/notation.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wrap/char_classes.h"

namespace kestrune {
namespace {

// Every mark that starts a unit, and ｜, is 0x81 followed by one of these.
constexpr unsigned char kMarkLead = 0x81;
constexpr unsigned char kBarTrail = 0x62;          // ｜
constexpr unsigned char kRubyOpenTrail = 0x73;     // 《
constexpr unsigned char kBracketOpenTrail = 0x6D;  // ［
constexpr unsigned char kAccentOpenTrail = 0x6B;   // 〔
constexpr unsigned char kSlashTrail = 0x5E;        // ／

constexpr std::uint16_t kRubyClose = 0x8174;    // 》
constexpr std::uint16_t kBracketOpen = 0x816D;  // ［
constexpr std::uint16_t kBracketClose = 0x816E;  // ］
constexpr std::uint16_t kSharp = 0x8194;        // ＃
constexpr std::uint16_t kQuoteOpen = 0x8175;    // 「
constexpr std::uint16_t kQuoteClose = 0x8176;   // 」
constexpr std::uint16_t kReferenceMark = 0x81A6;  // ※
constexpr std::uint16_t kAccentClose = 0x816C;  // 〕
constexpr std::uint16_t kBackslash = 0x815F;    // ＼
constexpr std::uint16_t kDoubleMark = 0x818D;   // ″
constexpr std::uint16_t kRepeatMark = 0x8158;   // 々
constexpr std::uint16_t kClosingMark = 0x8159;  // 〆
constexpr std::uint16_t kSmallKe = 0x8396;      // ヶ
constexpr int kTab = 0x09;

constexpr bool isCandidateTrail(unsigned char byte) {
  return byte == kBarTrail || byte == kRubyOpenTrail ||
         byte == kBracketOpenTrail || byte == kAccentOpenTrail ||
         byte == kSlashTrail;
}

constexpr bool isBaseCharacter(std::uint16_t code) {
  return isKanji(code) || code == kRepeatMark || code == kClosingMark ||
         code == kSmallKe;
}

// isBaseCharacter for the lead byte `lead` and the trail byte `trail` of a
// two-byte character, read from a table of the 256 lead values and the
// trails of a 256-bit row: the run of a ruby's base is read back a
// character at a time, most of them kanji, and the chain of comparisons
// the code takes costs more than the two loads.
class BaseTable {
 public:
  constexpr BaseTable() : row_(), bits_() {
    int rows = 1;  // row 0: no trail makes a base
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      std::uint64_t bits[4] = {};
      bool any = false;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (isBaseCharacter(static_cast<std::uint16_t>(lead << 8 | trail))) {
          bits[trail >> 6] |= std::uint64_t{1} << (trail & 63);
          any = true;
        }
      }
      if (!any) continue;
      int same = 1;
      while (same < rows && !(bits_[same][0] == bits[0] && bits_[same][1] == bits[1] &&
                              bits_[same][2] == bits[2] && bits_[same][3] == bits[3])) {
        ++same;
      }
      if (same == rows) {
        for (int i = 0; i < 4; ++i) bits_[rows][i] = bits[i];
        ++rows;
      }
      row_[lead] = static_cast<std::uint8_t>(same);
    }
  }
  constexpr bool contains(unsigned char lead, unsigned char trail) const {
    return (bits_[row_[lead]][trail >> 6] >> (trail & 63) & 1) != 0;
  }

 private:
  std::uint8_t row_[256];
  std::uint64_t bits_[8][4];
};

constexpr BaseTable kBaseTable;

// One line, read as the wrapper reads it: a lead byte and a trail byte make
// a character, any other byte is one of its own.
class Line {
 public:
  Line(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(static_cast<int>(text.size())) {}

  int size() const { return n_; }
  const unsigned char* bytes() const { return s_; }
  int lengthAt(int at) const {
    return isLeadByte(s_[at]) && at + 1 < n_ && isTrailByte(s_[at + 1]) ? 2 : 1;
  }
  std::uint16_t codeAt(int at) const {
    return lengthAt(at) == 2 ? static_cast<std::uint16_t>(s_[at] << 8 | s_[at + 1])
                             : s_[at];
  }
  // The code of the character at `at`, or 0 past the end.
  std::uint16_t codeOrZero(int at) const { return at < n_ ? codeAt(at) : 0; }

  // The first 0x81 at or after `from` whose next byte is a candidate trail,
  // or n_. Text is mostly free of marks, so sixteen bytes are looked at a
  // step; whether a hit begins a character is the caller's question.
  int nextCandidate(int from) const {
#if defined(__SSE2__)
    const __m128i lead = _mm_set1_epi8(static_cast<char>(kMarkLead));
    const __m128i bar = _mm_set1_epi8(static_cast<char>(kBarTrail));
    const __m128i ruby = _mm_set1_epi8(static_cast<char>(kRubyOpenTrail));
    const __m128i bracket = _mm_set1_epi8(static_cast<char>(kBracketOpenTrail));
    const __m128i accent = _mm_set1_epi8(static_cast<char>(kAccentOpenTrail));
    const __m128i slash = _mm_set1_epi8(static_cast<char>(kSlashTrail));
    while (n_ - from >= 17) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + from));
      const __m128i next =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + from + 1));
      const __m128i trails = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(next, bar), _mm_cmpeq_epi8(next, ruby)),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, bracket),
                                    _mm_cmpeq_epi8(next, accent)),
                       _mm_cmpeq_epi8(next, slash)));
      const unsigned hits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, lead), trails)));
      if (hits != 0) return from + __builtin_ctz(hits);
      from += 16;
    }
#endif
    for (; from + 1 < n_; ++from) {
      if (s_[from] == kMarkLead && isCandidateTrail(s_[from + 1])) return from;
    }
    return n_;
  }

  // The first character `code` at or after the character start `from` and
  // before `limit`, or -1; a TAB ends the search. A TAB byte can be no
  // trail, so every one is a TAB character, and the bytes between need not
  // be decoded one character at a time: a byte pair equal to `code` is
  // checked to begin a character only when met. One that does not is the
  // trail of the character before it, so the byte after it begins one and
  // the next check need not search back past it.
  int find(int from, int limit, std::uint16_t code) const {
    const int stop = limit < n_ ? limit : n_;
    const auto lead = static_cast<unsigned char>(code >> 8);
    const auto trail = static_cast<unsigned char>(code & 0xFF);
    int known = from;
    for (int at = from; at < stop; ++at) {
      const unsigned char byte = s_[at];
      if (byte == kTab) return -1;
      if (byte != lead || at + 1 >= n_ || s_[at + 1] != trail) continue;
      if (beginsCharacterAfter(known, at)) return at;
      known = at + 1;
    }
    return -1;
  }

  // The closing mark of the pair open..close opened just before `from`,
  // counting the pairs within, or -1.
  int findClosing(int from, int limit, std::uint16_t open, std::uint16_t close) const {
    int depth = 1;
    for (int at = from; at < limit && at < n_; at += lengthAt(at)) {
      const std::uint16_t c = codeAt(at);
      if (c == open) {
        ++depth;
      } else if (c == close) {
        if (--depth == 0) return at;
      } else if (c == kTab) {
        return -1;
      }
    }
    return -1;
  }

  // beginsCharacter, for `at` not before `known`, a character start. The
  // bytes from `known` up to a run of lead-range bytes ending at `at` pair
  // off from `known`, so the search back stops there: in Japanese text most
  // bytes are in the lead ranges, and a search from the line start would
  // cross most of the line again for every mark.
  bool beginsCharacterAfter(int known, int at) const {
    if (!isTrailByte(s_[at])) return true;
    int j = at;
    while (j > known && isLeadByte(s_[j - 1])) --j;
    return ((at - j) & 1) == 0;
  }

  // The start of the run of base characters that ends at `at`, a character
  // start. The run stops at `known`, a character start that follows no base
  // character. Every base character is two bytes. The run of lead-range
  // bytes before `at` is searched back once: from its first byte, which
  // begins a character, its bytes pair off, so the characters in it are
  // read from the right two bytes a step without a search back for each.
  // The byte before that run lies outside the lead ranges and ends a
  // character, one byte or the trail of the two before it.
  int baseRunStart(int known, int at) const {
    while (at > known) {
      int j = at;
      while (j > known && isLeadByte(s_[j - 1])) --j;
      if (((at - j) & 1) != 0) return at;  // the byte before `at` stands alone
      while (at > j) {
        if (!kBaseTable.contains(s_[at - 2], s_[at - 1])) {
          return at;
        }
        at -= 2;
      }
      if (at == known) return at;
      // s_[at - 1] is outside the lead ranges: a one-byte character, no
      // base, or the trail of a character at at - 2.
      if (at - 2 < known || !isLeadByte(s_[at - 2]) || !isTrailByte(s_[at - 1]) ||
          !beginsCharacterAfter(known, at - 2) ||
          !kBaseTable.contains(s_[at - 2], s_[at - 1])) {
        return at;
      }
      at -= 2;
    }
    return at;
  }

 private:
  const unsigned char* const s_;
  const int n_;
};

// Where the annotation ［＃…］ at [at, end) begins with what it belongs to.
int annotationBegin(const Line& line, int at, int end) {
  const int quote = at + 4;
  if (line.codeOrZero(quote) == kQuoteOpen) {
    const int close = line.findClosing(quote + 2, end, kQuoteOpen, kQuoteClose);
    const int length = close - (quote + 2);
    if (close > 0 && length > 0 && length <= at &&
        std::memcmp(line.bytes() + at - length, line.bytes() + quote + 2,
                    static_cast<std::size_t>(length)) == 0 &&
        beginsCharacter(line.bytes(), at - length)) {
      return at - length;
    }
  }
  if (at >= 2 && previousCharacter(line.bytes(), at) == at - 2 &&
      line.codeAt(at - 2) == kReferenceMark) {
    return at - 2;
  }
  return at;
}

}  // namespace

void findNotationUnits(std::string_view text, int maxLength,
                       std::vector<NotationUnit>& units) {
  const Line line(text);
  const int n = line.size();
  int bar = -1;  // a ｜ that no ruby has taken yet
  // A character start at or before `at` that follows no base character: the
  // line start, the end of a unit, or the end of a mark looked at. Searches
  // back stop there, so each byte is searched back over about once.
  int known = 0;
  int at = line.nextCandidate(0);
  while (at < n) {
    if (!line.beginsCharacterAfter(known, at)) {
      at = line.nextCandidate(at + 1);
      continue;
    }
    int end = -1;
    int begin = at;
    switch (line.bytes()[at + 1]) {
      case kBarTrail:
        bar = at;
        break;
      case kRubyOpenTrail: {
        begin = bar >= 0 ? bar : line.baseRunStart(known, at);
        const int close = line.find(at + 2, begin + maxLength, kRubyClose);
        if (close < 0) break;
        if (bar >= 0 && std::memchr(line.bytes() + bar, kTab,
                                    static_cast<std::size_t>(at - bar)) != nullptr) {
          break;
        }
        bar = -1;
        end = close + 2;
        break;
      }
      case kBracketOpenTrail: {
        if (line.codeOrZero(at + 2) != kSharp) break;
        const int close =
            line.findClosing(at + 4, at + maxLength, kBracketOpen, kBracketClose);
        if (close < 0) break;
        end = close + 2;
        begin = annotationBegin(line, at, close);
        break;
      }
      case kAccentOpenTrail: {
        const int close = line.find(at + 2, at + maxLength, kAccentClose);
        if (close >= 0) end = close + 2;
        break;
      }
      default:  // ／
        if (line.codeOrZero(at + 2) == kBackslash) {
          end = at + 4;
        } else if (line.codeOrZero(at + 2) == kDoubleMark &&
                   line.codeOrZero(at + 4) == kBackslash) {
          end = at + 6;
        }
        break;
    }
    if (end > 0 && end - begin <= maxLength) {
      units.push_back({begin, end});
      known = end;
    } else {
      known = at + 2;
    }
    at = line.nextCandidate(known);
  }
}

}  // namespace kestrune
