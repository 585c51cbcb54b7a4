#include "wrap/notation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Processors of x86-64 that have AVX2 take the line 32 bytes a step; the
// program itself is built for any. A build that defines
// KESTRUNE_NOTATION_AVX2 as 0 leaves that path out.
#if !defined(KESTRUNE_NOTATION_AVX2)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_NOTATION_AVX2 1
#else
#define KESTRUNE_NOTATION_AVX2 0
#endif
#endif
#if KESTRUNE_NOTATION_AVX2
#include <immintrin.h>
#endif

#include "wrap/char_classes.h"

namespace kestrune {
namespace {

// Every mark that begins or ends a unit, and ｜, is 0x81 followed by one of
// these.
constexpr unsigned char kMarkLead = 0x81;
constexpr unsigned char kSlashTrail = 0x5E;         // ／
constexpr unsigned char kBarTrail = 0x62;           // ｜
constexpr unsigned char kAccentOpenTrail = 0x6B;    // 〔
constexpr unsigned char kAccentCloseTrail = 0x6C;   // 〕
constexpr unsigned char kBracketOpenTrail = 0x6D;   // ［
constexpr unsigned char kBracketCloseTrail = 0x6E;  // ］
constexpr unsigned char kRubyOpenTrail = 0x73;      // 《
constexpr unsigned char kRubyCloseTrail = 0x74;     // 》

constexpr std::uint16_t kSharp = 0x8194;        // ＃
constexpr std::uint16_t kQuoteOpen = 0x8175;    // 「
constexpr std::uint16_t kQuoteClose = 0x8176;   // 」
constexpr std::uint16_t kReferenceMark = 0x81A6;  // ※
constexpr std::uint16_t kBackslash = 0x815F;    // ＼
constexpr std::uint16_t kDoubleMark = 0x818D;   // ″
constexpr std::uint16_t kRepeatMark = 0x8158;   // 々
constexpr std::uint16_t kClosingMark = 0x8159;  // 〆
constexpr std::uint16_t kSmallKe = 0x8396;      // ヶ
constexpr bool isBaseCharacter(std::uint16_t code) {
  return isKanji(code) || code == kRepeatMark || code == kClosingMark ||
         code == kSmallKe;
}

// Whether the lead byte `lead` and the trail byte `trail` make a base
// character, read from a bit for each pair of bytes: the run of a ruby's
// base is read back a character at a time, most of them kanji, and the
// chain of comparisons the code takes costs more than the load.
class BaseTable {
 public:
  constexpr BaseTable() : bits_() {
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        const int code = lead << 8 | trail;
        if (isTrailByte(static_cast<unsigned char>(trail)) &&
            isBaseCharacter(static_cast<std::uint16_t>(code))) {
          bits_[code >> 6] |= std::uint64_t{1} << (code & 63);
        }
      }
    }
  }
  constexpr bool contains(unsigned char lead, unsigned char trail) const {
    const unsigned code = static_cast<unsigned>(lead) << 8 | trail;
    return (bits_[code >> 6] >> (code & 63) & 1) != 0;
  }

 private:
  std::uint64_t bits_[65536 / 64];
};

constexpr BaseTable kBaseTable;

// The bytes of a line that the search for units looks at, one bit a byte,
// 64 a word.
struct WordMasks {
  std::uint64_t marks;     // 0x81 followed by the trail of a mark (isMarkTrail)
  std::uint64_t leads;     // bytes in the lead ranges
  std::uint64_t specials;  // TAB, LF and CR
};

// Every mark a unit begins or ends with, and ｜: the trails after 0x81.
constexpr bool isMarkTrail(unsigned char byte) {
  return byte == kSlashTrail || byte == kBarTrail ||
         (byte >= kAccentOpenTrail && byte <= kBracketCloseTrail) ||
         byte == kRubyOpenTrail || byte == kRubyCloseTrail;
}

// The tests, a byte at a time: what the masks below find 16 or 32 bytes a
// step.
struct ByteMasks {
  // The masks of the 64 bytes at `p`, whose byte p[64] is read as well, as
  // the trail of a mark at p[63].
  static WordMasks word(const unsigned char* p) {
    WordMasks m{0, 0, 0};
    for (int k = 0; k < 64; ++k) {
      if (p[k] == kMarkLead && isMarkTrail(p[k + 1])) m.marks |= std::uint64_t{1} << k;
      if (isLeadByte(p[k])) m.leads |= std::uint64_t{1} << k;
      if (p[k] == kTab || isLineEnd(p[k])) m.specials |= std::uint64_t{1} << k;
    }
    return m;
  }
};

// Each test of Sse2Masks is a comparison or two. After adding 1,
// the trails of isMarkTrail are 0x5F, 0x63, 0x6C..0x6F (those whose top six
// bits are 0x6C's) and 0x74..0x75 (top seven 0x74's). Adding 0xE0 and 0x83
// moves the lead ranges to 0x61..0x7F and 0x63..0x7F, the top of the signed
// bytes, where one signed comparison finds each.
#if defined(__SSE2__)
struct Sse2Masks {
  static WordMasks sixteen(const unsigned char* p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_add_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), _mm_set1_epi8(1));
    const __m128i trails = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8(kSlashTrail + 1)),
                     _mm_cmpeq_epi8(next, _mm_set1_epi8(kBarTrail + 1))),
        _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8(static_cast<char>(0xFC))),
                           _mm_set1_epi8(kAccentOpenTrail + 1)),
            _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8(static_cast<char>(0xFE))),
                           _mm_set1_epi8(kRubyOpenTrail + 1))));
    const __m128i marks = _mm_and_si128(
        _mm_cmpeq_epi8(here, _mm_set1_epi8(static_cast<char>(kMarkLead))), trails);
    const __m128i leads = _mm_or_si128(
        _mm_cmpgt_epi8(_mm_add_epi8(here, _mm_set1_epi8(static_cast<char>(0xE0))),
                       _mm_set1_epi8(0x60)),
        _mm_cmpgt_epi8(_mm_add_epi8(here, _mm_set1_epi8(static_cast<char>(0x83))),
                       _mm_set1_epi8(0x62)));
    const __m128i specials =
        _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kTab)),
                     _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kLf)),
                                  _mm_cmpeq_epi8(here, _mm_set1_epi8(kCr))));
    return {static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(marks))),
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(leads))),
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(specials)))};
  }

  static WordMasks word(const unsigned char* p) {
    const WordMasks a = sixteen(p);
    const WordMasks b = sixteen(p + 16);
    const WordMasks c = sixteen(p + 32);
    const WordMasks d = sixteen(p + 48);
    return {a.marks | b.marks << 16 | c.marks << 32 | d.marks << 48,
            a.leads | b.leads << 16 | c.leads << 32 | d.leads << 48,
            a.specials | b.specials << 16 | c.specials << 32 | d.specials << 48};
  }
};
using DefaultMasks = Sse2Masks;
#else
using DefaultMasks = ByteMasks;
#endif

#if KESTRUNE_NOTATION_AVX2
// isMarkTrail as a table, for the one byte a word that the masks test on
// their own.
struct MarkTrailTable {
  constexpr MarkTrailTable() : entries() {
    for (int b = 0; b < 256; ++b) entries[b] = isMarkTrail(static_cast<unsigned char>(b));
  }
  bool entries[256];
};

constexpr MarkTrailTable kMarkTrails;

// The masks 32 bytes a step, for the processors that have AVX2, which can
// look a byte's class up in a table of 16 by each of its halves: a class
// holds for the byte when both halves' entries have its bit. The classes
// lie apart in the upper half: 0x5?, 0x6? and 0x7? for the trails of
// isMarkTrail (bits 0x07), 0x8?, 0x9?, 0xE? and 0xF? for the lead ranges
// (0x70), 0x0? for TAB, LF and CR (0x80). A byte's own class is looked up,
// and a mark is 0x81 before a byte of a trail class.
struct Avx2Masks {
  // The tables of the halves, for 16 bytes: both 16-byte lanes of a 32-byte
  // register take the same.
  static constexpr unsigned char kLowHalves[16] = {0x60, 0x70, 0x72, 0x74, 0x74, 0x70,
                                                   0x70, 0x70, 0x70, 0xF0, 0xF0, 0x72,
                                                   0x72, 0xB2, 0x33, 0x30};
  static constexpr unsigned char kHighHalves[16] = {0x80, 0, 0, 0, 0, 0x01, 0x02, 0x04,
                                                    0x10, 0x20, 0, 0, 0, 0, 0x20, 0x40};

  struct Bits {
    std::uint32_t lead81;  // 0x81
    std::uint32_t trails;
    std::uint32_t leads;
    std::uint32_t specials;
  };

  [[gnu::target("avx2")]] static std::uint32_t bitsOf(__m256i m) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }

  [[gnu::target("avx2")]] static Bits thirtyTwo(const unsigned char* p) {
    const __m256i lowHalves = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowHalves)));
    const __m256i highHalves = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighHalves)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i classes = _mm256_and_si256(
        _mm256_shuffle_epi8(lowHalves, _mm256_and_si256(here, nibble)),
        _mm256_shuffle_epi8(highHalves, _mm256_and_si256(_mm256_srli_epi16(here, 4), nibble)));
    // A class's bits, kept and added to what carries any of them into the
    // top bit, which is the one a byte's mask takes.
    return {bitsOf(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(static_cast<char>(kMarkLead)))),
            bitsOf(_mm256_add_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x07)),
                                   _mm256_set1_epi8(0x7F))),
            bitsOf(_mm256_add_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x70)),
                                   _mm256_set1_epi8(0x70))),
            bitsOf(classes)};
  }

  [[gnu::target("avx2")]] static WordMasks word(const unsigned char* p) {
    const Bits a = thirtyTwo(p);
    const Bits b = thirtyTwo(p + 32);
    const std::uint64_t trails = std::uint64_t{a.trails} | std::uint64_t{b.trails} << 32;
    const std::uint64_t next =
        trails >> 1 | static_cast<std::uint64_t>(kMarkTrails.entries[p[64]]) << 63;
    return {(std::uint64_t{a.lead81} | std::uint64_t{b.lead81} << 32) & next,
            std::uint64_t{a.leads} | std::uint64_t{b.leads} << 32,
            std::uint64_t{a.specials} | std::uint64_t{b.specials} << 32};
  }
};

#endif

// What the pass over a line keeps from one word to the next, and where it
// writes.
struct LinePass {
  std::uint64_t* marks;  // the next entry of the marks that begin a character
  std::uint64_t* leads;  // the next word of lead starts
  std::uint64_t lastLeads = 0;   // the previous word's leads
  std::uint64_t carry = 0;       // a run begun at an even index goes on
  std::uint64_t lastStarts = 0;  // the previous word's lead starts

  // Takes the masks of the word at `base`. A run of lead-range bytes that
  // begins at an even index is found by adding its first bit to it: the
  // carry runs through the run and clears it, and no further.
  void take(const WordMasks& m, int base) {
    constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
    const std::uint64_t runStarts = m.leads & ~(m.leads << 1 | lastLeads >> 63);
    std::uint64_t sum;
    const bool over1 = __builtin_add_overflow(m.leads, runStarts & ~kOddBits, &sum);
    const bool over2 = __builtin_add_overflow(sum, carry, &sum);
    carry = static_cast<std::uint64_t>(over1) | static_cast<std::uint64_t>(over2);
    // A bit of a run begun at an even index is clear in sum, of one begun
    // at an odd index set; it begins a character where its index is alike.
    const std::uint64_t starts = m.leads & ~(sum ^ kOddBits);
    *leads++ = starts;
    // Only the words that hold marks are entered, so that a walk over the
    // marks meets no empty word.
    const std::uint64_t found = m.marks & ~(starts << 1 | lastStarts >> 63);
    marks[0] = found;
    marks[1] = static_cast<std::uint64_t>(base);
    marks += found != 0 ? 2 : 0;
    lastLeads = m.leads;
    lastStarts = starts;
  }
};

// Enters in `marks` the marks of the line s[0, n) that begin a character,
// as pairs of a word of bits and the index of its first byte, for the words
// that hold any, followed by a pair with the bit of n; sets in `leads` the
// bits of the lead-range bytes that begin one. `marks` has room for
// n / 64 + 2 pairs, `leads` for n / 64 + 1 words. With kFindEnd, the line
// is the bytes of s[0, n) before the first LF or CR among them, and n is set
// to its length: the caller need not search for its end first. False when
// the line holds no TAB.
template <typename Masks, bool kFindEnd>
[[gnu::always_inline]] inline bool markLineWith(const unsigned char* s, int& n,
                                                std::uint64_t* marks, std::uint64_t* leads) {
  LinePass pass{marks, leads};
  std::uint64_t specials = 0;
  int base = 0;
  for (; n - base >= 65; base += 64) {
    WordMasks m = Masks::word(s + base);
    if constexpr (kFindEnd) {
      // A word holds a TAB or a line end once a paragraph or so.
      for (std::uint64_t bits = m.specials; bits != 0; bits &= bits - 1) {
        const int k = __builtin_ctzll(bits);
        if (!isLineEnd(s[base + k])) continue;
        // The bytes from the line end on belong to the next line. The mark
        // bit before it is clear, the end being no trail of a mark.
        n = base + k;
        const std::uint64_t before = (std::uint64_t{1} << k) - 1;
        m.marks &= before;
        m.leads &= before;
        specials |= m.specials & before;
        if (k != 0) pass.take(m, base);
        pass.marks[0] = std::uint64_t{1} << (n & 63);
        pass.marks[1] = static_cast<std::uint64_t>(n & ~63);
        return specials != 0;
      }
    }
    specials |= m.specials;
    pass.take(m, base);
  }
  if constexpr (kFindEnd) {
    for (int at = base; at < n; ++at) {
      if (isLineEnd(s[at])) {
        n = at;
        break;
      }
    }
  }
  if (base < n) {
    WordMasks m;
    if (n >= 65) {
      // The last 1 to 64 bytes: the masks of the 64 bytes that end one
      // before the line does, shifted. The line's last byte can begin no
      // mark, and no character begins after it, so its lead bit is never
      // asked for.
      const int shift = 65 - (n - base);  // 1 to 64
      m = Masks::word(s + n - 65);
      m.marks = m.marks >> 1 >> (shift - 1);
      m.leads = m.leads >> 1 >> (shift - 1);
    } else {
      unsigned char line[80] = {};
      std::memcpy(line, s, static_cast<std::size_t>(n));
      m = Masks::word(line);
    }
    // The shifted masks leave out the line's last byte, which may be a TAB.
    specials |= m.specials | static_cast<std::uint64_t>(s[n - 1] == kTab);
    pass.take(m, base);
  }
  // The bit of n ends every walk over the marks.
  pass.marks[0] = std::uint64_t{1} << (n & 63);
  pass.marks[1] = static_cast<std::uint64_t>(n & ~63);
  return specials != 0;
}

using MarkLine = NotationFinder::MarkLine;

template <typename Masks, bool kFindEnd>
bool markLineBy(const unsigned char* s, int& n, std::uint64_t* marks, std::uint64_t* leads) {
  return markLineWith<Masks, kFindEnd>(s, n, marks, leads);
}

#if KESTRUNE_NOTATION_AVX2
template <bool kFindEnd>
[[gnu::target("avx2"), gnu::flatten]] bool markLineAvx2(const unsigned char* s, int& n,
                                                        std::uint64_t* marks,
                                                        std::uint64_t* leads) {
  return markLineWith<Avx2Masks, kFindEnd>(s, n, marks, leads);
}
#endif

// The pass `pass`, with or without the search for the line's end, or null
// where this build or processor lacks it.
template <bool kFindEnd>
MarkLine markLineFor(NotationPass pass) {
  switch (pass) {
    case NotationPass::kBytes:
      return markLineBy<ByteMasks, kFindEnd>;
    case NotationPass::kPortable:
      return markLineBy<DefaultMasks, kFindEnd>;
#if KESTRUNE_NOTATION_AVX2
    case NotationPass::kAvx2:
      return __builtin_cpu_supports("avx2") ? markLineAvx2<kFindEnd> : nullptr;
#endif
    default:
      return nullptr;
  }
}

// The fastest pass this processor offers.
NotationPass fastestPass() {
  return markLineFor<false>(NotationPass::kAvx2) != nullptr ? NotationPass::kAvx2
                                                             : NotationPass::kPortable;
}

// A mark among the entries of a line's marks, and through ++ the next one.
// The entry of the line's size follows the last mark, and no walk goes past
// it.
class MarkCursor {
 public:
  explicit MarkCursor(const std::uint64_t* entries)
      : entry_(entries), bits_(entries[0]), base_(static_cast<int>(entries[1])) {}
  int operator*() const { return base_ + __builtin_ctzll(bits_); }
  MarkCursor& operator++() {
    bits_ &= bits_ - 1;
    // An entry holds two marks or so: whether this was its last one is a
    // guess the processor would often get wrong, so the next entry is
    // taken without a branch.
    const bool last = bits_ == 0;
    entry_ += last ? 2 : 0;
    bits_ |= entry_[0] & (std::uint64_t{0} - static_cast<std::uint64_t>(last));
    base_ = static_cast<int>(entry_[1]);
    return *this;
  }

 private:
  const std::uint64_t* entry_;
  std::uint64_t bits_;  // the bits of the entry from this mark on
  int base_;            // the index of the entry's first byte
};

// One line, read as the wrapper reads it: a lead byte and a trail byte make
// a character, any other byte is one of its own.
//
// Where characters begin is worked out for the whole line at once, 64 bytes
// a step, and kept as bits: a byte outside the lead ranges ends a
// character, so in a run of lead-range bytes characters begin at the run's
// first byte and every second one after it (each lead-range byte is a trail
// too). A mark, whose bytes are both trails, begins a character unless the
// byte before it is a lead-range byte that begins one. The marks that begin
// characters are kept as bits too: text is mostly free of marks, and the
// search for units visits only them.
class Line {
 public:
  // With a `mark` that finds the line's end, the line is the bytes of
  // `text` before its first LF or CR.
  Line(std::string_view text, MarkLine mark, std::vector<std::uint64_t>& marks,
       std::vector<std::uint64_t>& leads)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(static_cast<int>(text.size())),
        marks_(sized(marks, 2 * wordCount())),
        leads_(sized(leads, wordCount())) {
    hasTab_ = mark(s_, n_, marks_, leads_);
  }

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

  // The first of the marks that begin a character, which are followed by n_.
  MarkCursor marks() const { return MarkCursor(marks_); }

  bool mayHoldTab() const { return hasTab_; }

  // A TAB in [from, to).
  bool tabBetween(int from, int to) const {
    return hasTab_ &&
           std::memchr(s_ + from, kTab, static_cast<std::size_t>(to - from)) != nullptr;
  }

  // Moves `mark` on to the first of the marks from it on that is 0x81
  // `trail` and lies before `limit`; false when there is none, or a TAB
  // between `from`, a character start before the first of them, and it ends
  // the search.
  bool find(MarkCursor& mark, int from, int limit, unsigned char trail) const {
    const int stop = limit < n_ ? limit : n_;
    while (*mark < stop && s_[*mark + 1] != trail) ++mark;
    return *mark < stop && !tabBetween(from, *mark);
  }

  // Moves `mark` on to the ］ of the ［ opened before `from`, counting the
  // pairs within; false when there is none.
  bool findBracketClose(MarkCursor& mark, int from, int limit) const {
    const int stop = limit < n_ ? limit : n_;
    int depth = 1;
    for (; *mark < stop; ++mark) {
      const unsigned char trail = s_[*mark + 1];
      if (trail == kBracketOpenTrail) {
        ++depth;
      } else if (trail == kBracketCloseTrail && --depth == 0) {
        return !tabBetween(from, *mark);
      }
    }
    return false;
  }

  // The closing mark of the pair open..close opened just before `from`,
  // counting the pairs within, or -1; read a character at a time, for the
  // few marks that are no bits.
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

  // The start of the run of base characters that ends at `at`, a character
  // start, and does not reach before `known`, another one. Every base
  // character is two bytes.
  int baseRunStart(int known, int at) const {
    // The run mostly ends at a kana or a mark, which the table alone tells.
    while (at - 2 >= known && kBaseTable.contains(s_[at - 2], s_[at - 1]) &&
           leadBeginsCharacter(at - 2)) {
      at -= 2;
    }
    return at;
  }

  // Whether the byte at `at` is a lead-range byte that begins a character;
  // asked only before the line's last byte.
  bool leadBeginsCharacter(int at) const {
    return (leads_[at >> 6] >> (at & 63) & 1) != 0;
  }

 private:
  std::size_t wordCount() const { return static_cast<std::size_t>(n_ / 64 + 2); }
  // The words of `words`, grown to `count` where it is shorter: held as a
  // pointer, not through the vector, the search need not load where they
  // lie again at each bit it reads.
  static std::uint64_t* sized(std::vector<std::uint64_t>& words, std::size_t count) {
    if (words.size() < count) words.resize(count);
    return words.data();
  }

  const unsigned char* const s_;
  int n_;  // set by the pass when it finds the line's end
  std::uint64_t* const marks_;
  std::uint64_t* const leads_;
  bool hasTab_ = false;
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
  // ※ is 0x81 0xA6: a lead-range byte that begins a character there makes
  // the character right before the annotation.
  if (at >= 2 && line.leadBeginsCharacter(at - 2) &&
      line.bytes()[at - 2] == kReferenceMark >> 8 &&
      line.bytes()[at - 1] == (kReferenceMark & 0xFF)) {
    return at - 2;
  }
  return at;
}

}  // namespace

template <typename Sized, typename Found>
NotationFinder::LineFound NotationFinder::search(std::string_view text, bool findEnd, int maxLength, Sized sized,
                           Found found, PartState* part, int stop) {
  const Line line(text, findEnd ? markLineToEnd_ : markLine_, marks_, leads_);
  sized(line.size());
  // A ｜ that no 《 has taken yet: -1, or, in a part, one that may lie
  // before the part's first byte (so far back that no unit begins there).
  int bar = -1;
  bool hasBar = false;
  // A character start at or before `at` that follows no base character: the
  // line start, the end of a unit, or the end of a mark looked at.
  int known = 0;
  MarkCursor mark = line.marks();
  int n = line.size();
  int lastEnd = 0;  // of the last unit found
  if (part != nullptr) {
    hasBar = part->hasBar;
    bar = part->bar;
    known = std::max(part->known, 0);
    while (*mark < part->resume && *mark < n) ++mark;
    n = std::min(stop, n);
  }
  for (; *mark < n;) {
    const int at = *mark;
    int end = -1;
    int begin = at;
    MarkCursor close = mark;  // the mark that ends the unit
    switch (line.bytes()[at + 1]) {
      case kBarTrail:
        bar = at;
        hasBar = true;
        break;
      case kRubyOpenTrail: {
        // A ｜ marks the base of the 《 that follows it, whether or not that
        // makes a unit: left for a later ruby, it would stretch that one's
        // base back over everything between.
        const bool taken = hasBar;
        hasBar = false;
        begin = taken ? bar : line.baseRunStart(known, at);
        // A ｜ before the part lies too far back for a 》 to be found.
        if (!line.find(++close, at + 2, begin + maxLength, kRubyCloseTrail)) break;
        if (taken && line.tabBetween(bar, at)) break;
        end = *close + 2;
        break;
      }
      case kBracketOpenTrail:
        if (line.codeOrZero(at + 2) != kSharp) break;
        if (!line.findBracketClose(++close, at + 4, at + maxLength)) break;
        end = *close + 2;
        begin = annotationBegin(line, at, *close);
        break;
      case kAccentOpenTrail:
        if (line.find(++close, at + 2, at + maxLength, kAccentCloseTrail)) end = *close + 2;
        break;
      case kSlashTrail:
        // ＼ and ″ are no marks: the mark after this one lies beyond.
        if (line.codeOrZero(at + 2) == kBackslash) {
          end = at + 4;
        } else if (line.codeOrZero(at + 2) == kDoubleMark &&
                   line.codeOrZero(at + 4) == kBackslash) {
          end = at + 6;
        }
        break;
      default:  // a closing mark outside any unit: an ordinary character
        ++mark;
        continue;
    }
    if (end > 0 && end - begin <= maxLength) {
      found(NotationUnit{begin, end});
      known = end;
      lastEnd = end;
      mark = ++close;
    } else {
      known = at + 2;
      ++mark;
    }
  }
  if (part != nullptr) {
    part->hasBar = hasBar;
    part->bar = bar;
    part->known = known;
    // Every mark before the stop has been looked at, or lies in a unit.
    part->resume = std::max({part->resume, n, lastEnd});
  }
  return {line.size(), line.mayHoldTab()};
}

void NotationFinder::findPart(std::string_view text, int maxLength, int stop,
                              PartState& state, std::vector<NotationUnit>& units) {
  search(text, false, maxLength, [](int) {},
         [&units](NotationUnit unit) { units.push_back(unit); }, &state, stop);
}

void UnitsInParts::startLine() {
  text_.clear();
  base_ = searched_ = settled_ = 0;
  units_.clear();
  state_ = NotationFinder::PartState{};
  barAt_ = knownAt_ = resumeAt_ = 0;
}

std::int64_t UnitsInParts::settle(bool ended) {
  units_.erase(std::remove_if(units_.begin(), units_.end(),
                              [this](const LongUnit& u) { return u.end <= settled_; }),
               units_.end());
  const std::int64_t end = base_ + static_cast<std::int64_t>(text_.size());
  // A mark's unit is known once the bytes it may reach to are here.
  const std::int64_t stop = ended ? end : end - lookahead();
  if (stop <= searched_) return settled_;
  NotationFinder::PartState state = state_;
  // Kept apart from the part's first byte, as the search takes them.
  state.bar = static_cast<int>(std::max<std::int64_t>(barAt_ - base_, -lookahead()));
  state.known = static_cast<int>(std::max<std::int64_t>(knownAt_ - base_, 0));
  state.resume = static_cast<int>(resumeAt_ - base_);
  found_.clear();
  finder_.findPart(text_, maxLength_, static_cast<int>(stop - base_), state, found_);
  for (const NotationUnit& u : found_) units_.push_back(LongUnit{base_ + u.begin, base_ + u.end});
  state_ = state;
  barAt_ = base_ + state.bar;
  knownAt_ = base_ + state.known;
  resumeAt_ = base_ + state.resume;
  searched_ = stop;
  // A unit found further on begins less than maxLength before its mark.
  settled_ = ended ? end : std::max(settled_, stop - maxLength_);
  // A later search looks back no further than this from where it goes on.
  const std::int64_t keep = stop - lookahead();
  if (keep > base_) {
    std::int64_t from = keep;
    // The byte after one that is no lead byte begins a character; else
    // the characters are counted from the first byte kept.
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::int64_t back = keep - 1;
    while (back >= base_ && back >= keep - 16 && isLeadByte(bytes[back - base_])) --back;
    if (back >= base_ && back >= keep - 16) {
      from = back + 1;
    } else {
      std::int64_t at = base_;
      while (true) {
        const std::int64_t i = at - base_;
        const std::int64_t length =
            isLeadByte(bytes[i]) && at + 1 < end && isTrailByte(bytes[i + 1]) ? 2 : 1;
        if (at + length > keep) break;
        at += length;
      }
      from = at;
    }
    text_.erase(0, static_cast<std::size_t>(from - base_));
    base_ = from;
  }
  return settled_;
}


void NotationFinder::find(std::string_view line, int maxLength,
                          std::vector<NotationUnit>& units) {
  search(line, false, maxLength, [](int) {},
         [&units](NotationUnit unit) { units.push_back(unit); });
}

void NotationFinder::findInside(std::string_view line, int maxLength, InsideUnits& inside) {
  search(line, false, maxLength, [](int) {},
         [&inside](NotationUnit unit) { inside.add(unit); });
}

NotationFinder::LineFound NotationFinder::findInsideLine(std::string_view text, int maxLength, InsideUnits& inside) {
  return search(text, true, maxLength, [&inside](int size) { inside.clear(size + 1); },
                [&inside](NotationUnit unit) { inside.add(unit); });
}

NotationFinder::LineFound NotationFinder::findInsideLineAt(std::string_view text,
                                                           int maxLength, InsideUnits& inside,
                                                           int offset) {
  return search(text, true, maxLength, [](int) {}, [&inside, offset](NotationUnit unit) {
    inside.add(NotationUnit{unit.begin + offset, unit.end + offset});
  });
}

void InsideUnits::clear(int size) {
  // A unit's marks may reach into the word after its last byte's, as empty
  // bits.
  const auto words = static_cast<std::size_t>(size / 64 + 2);
  if (words_.size() < words) words_.resize(words);
  std::fill(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(words), 0);
}

NotationFinder::NotationFinder() : NotationFinder(fastest()) {}

NotationFinder::NotationFinder(NotationPass pass)
    : markLine_(markLineFor<false>(pass)), markLineToEnd_(markLineFor<true>(pass)) {}

NotationPass NotationFinder::fastest() {
  static const NotationPass pass = fastestPass();
  return pass;
}

bool NotationFinder::offers(NotationPass pass) { return markLineFor<false>(pass) != nullptr; }

void findNotationUnits(std::string_view line, int maxLength,
                       std::vector<NotationUnit>& units) {
  NotationFinder().find(line, maxLength, units);
}

}  // namespace kestrune
