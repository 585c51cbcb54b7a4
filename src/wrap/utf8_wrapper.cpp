#include "wrap/utf8_wrapper.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "wrap/break_rules.h"
#include "wrap/line_blocks.h"
#include "wrap/line_machine.h"
#include "wrap/notation.h"
#include "wrap/notation_lines.h"
#include "wrap/utf8_classes.h"

namespace kestrune::wrapping {
namespace {

using namespace utf8class;

// What a probe entry holds for a character other than ASCII: never a TAB,
// a line end or a space. 　 alone has a probe of its own.
constexpr unsigned char kOtherProbe = 0x80;
constexpr unsigned char kFullWidthSpaceProbe = 0x81;
constexpr std::uint32_t kIdeographicSpace = 0x3000;
constexpr std::uint32_t kByteOrderMark = 0xFEFF;
constexpr std::uint32_t kZeroWidthJoiner = 0x200D;
constexpr std::uint32_t kEmojiPresentation = 0xFE0F;
// A byte that begins no valid sequence; its entry is 0: one column, no
// class, no cluster.
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// How a sequence that begins with a byte continues: the bytes after it, and
// the range its second byte must lie in, which rules out overlong forms,
// surrogates and code points past U+10FFFF. Every later byte lies in
// 0x80..0xBF. `after` 0: the byte begins no sequence.
struct SequenceStart {
  std::uint8_t after = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

struct SequenceTable {
  SequenceStart entries[256] = {};
};

constexpr SequenceTable buildSequenceTable() {
  SequenceTable t;
  for (int b = 0xC2; b <= 0xDF; ++b) t.entries[b].after = 1;
  for (int b = 0xE0; b <= 0xEF; ++b) t.entries[b].after = 2;
  for (int b = 0xF0; b <= 0xF4; ++b) t.entries[b].after = 3;
  t.entries[0xE0].low = 0xA0;
  t.entries[0xED].high = 0x9F;
  t.entries[0xF0].low = 0x90;
  t.entries[0xF4].high = 0x8F;
  return t;
}

constexpr SequenceTable kSequences = buildSequenceTable();

constexpr bool isSpecialCodePoint(std::uint32_t cp) {
  return cp == kTab || cp == kLf || cp == kCr;
}

constexpr bool isRegionalIndicator(std::uint32_t cp) {
  return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Decodes the character at `p`, with `end` the end of the bytes in hand.
// Returns its length and sets `cp`; kInvalid with length 1 for a byte that
// begins no valid sequence; 0 when the bytes in hand end inside a sequence
// that may still be valid.
inline int decodeAt(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  const SequenceStart s = kSequences.entries[b0];
  if (s.after == 0) {
    cp = kInvalid;
    return 1;
  }
  std::uint32_t value = b0 & (0x7F >> (s.after + 1));
  for (int i = 1; i <= s.after; ++i) {
    if (p + i == end) return 0;
    const unsigned char b = p[i];
    if (b < (i == 1 ? s.low : 0x80) || b > (i == 1 ? s.high : 0xBF)) {
      cp = kInvalid;
      return 1;
    }
    value = value << 6 | (b & 0x3F);
  }
  cp = value;
  return s.after + 1;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the scan reads UTF-8 bytes as little-endian words");

// A lead byte of three and two continuation bytes, read as one little-endian
// word: one compare instead of three. Reads p[3] too.
inline std::uint32_t threeBytes(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline bool isThreeByteSequence(const unsigned char* p) {
  return (threeBytes(p) & 0xC0C0F0u) == 0x8080E0u;
}
// Two three-byte sequences in the low six bytes of a little-endian word.
inline bool arePairOfThreeByteSequences(std::uint64_t bytes) {
  return (bytes & 0xC0C0F0C0C0F0u) == 0x8080E08080E0u;
}
// The code point of the three-byte sequence in the low bytes of `w`;
// overlong forms and surrogates are not ruled out here.
inline std::uint32_t threeByteCodePoint(std::uint32_t w) {
  const std::uint32_t k = w & 0x3F3F0Fu;
  return (k & 0x0Fu) << 12 | (k >> 2 & 0xFC0u) | (k >> 16 & 0x3Fu);
}

inline std::uint32_t entryFor(std::uint32_t cp) {
  return cp == kInvalid ? 0 : entryOf(cp);
}

// Whether the character `cp` (its entry `entry`, `size` bytes) goes on the
// cluster of `clusterBytes` bytes that ends in `previousCp`, with the
// boundary state `state` fresh at the cluster's start. The reader's rule;
// the parts of a long line end only where it ends a cluster.
inline bool joinsCluster(std::uint32_t previousCp, std::uint32_t previousEntry, std::uint32_t cp,
                         std::uint32_t entry, int size, std::size_t clusterBytes,
                         utf8proc_int32_t& state) {
  return cp != kInvalid && !isSpecialCodePoint(cp) && ((previousEntry | entry) & kJoins) != 0 &&
         !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previousCp),
                                           static_cast<utf8proc_int32_t>(cp), &state) &&
         clusterBytes + static_cast<std::size_t>(size) <= kMaxClusterBytes;
}

// One character of the input, as read by the buffered path.
struct Char {
  std::uint32_t cp = 0;
  std::uint32_t entry = 0;
  unsigned char bytes[4] = {};
  int size = 0;
  // Where its bytes begin in the cluster taken apart that holds it.
  std::uint32_t offset = 0;
  // Where its first byte lies in the block it was read from, which the
  // generation counts; rewindable when all its bytes came from that block,
  // so it can be read there again.
  std::uint32_t position = 0;
  std::uint32_t generation = 0;
  bool rewindable = false;
};

// What the wrapper places in its buffer: a character, or a grapheme cluster
// kept whole, with its bytes.
struct Unit {
  const char* bytes = nullptr;
  int size = 0;
  int columns = 1;
  std::uint8_t breakClass = 0;
  unsigned char probe = kOtherProbe;
  std::uint32_t position = 0;  // of its first byte in the block
  std::uint32_t generation = 0;
  bool rewindable = false;
};

unsigned char probeOf(std::uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  return cp == kIdeographicSpace ? kFullWidthSpaceProbe : kOtherProbe;
}

// The column entries of the buffer, with the bytes of what they hold.
struct Utf8Buffer {
  ByteKind kind[kMaxWidth + 2];
  std::uint8_t breakClass[kMaxWidth + 2];
  unsigned char probe[kMaxWidth + 2];
  // With r: the entry lies inside a notation unit that fits the width.
  std::uint8_t insideUnit[kMaxWidth + 2];
  // Where the unit at each entry begins in the block it was read from, -1
  // where it cannot be read there again (a TAB's spaces), and which block
  // that is.
  std::int32_t source[kMaxWidth + 2];
  std::uint32_t generation[kMaxWidth + 2];
  // Where the bytes of the unit at each entry begin in `bytes`.
  std::uint32_t offset[kMaxWidth + 3];
  std::string bytes;
};

// The buffer's first `length` entries.
class BufferedUtf8Line {
 public:
  BufferedUtf8Line(const Utf8Buffer& buffer, int length) : b_(buffer), length_(length) {}

  int length() const { return length_; }
  unsigned char byteAt(int at) const { return b_.probe[at]; }
  unsigned char byteAfter(int at) const { return at + 1 < length_ ? b_.probe[at + 1] : 0; }
  bool beginsTwoByte(int at) const { return b_.kind[at] == kLead; }
  bool standsAlone(int at) const { return b_.kind[at] == kSingle; }
  int characterBefore(int at) const { return b_.kind[at - 1] == kTrail ? at - 2 : at - 1; }
  std::uint8_t breakClass(int at) const { return b_.breakClass[at]; }
  bool isFullWidthSpace(int at) const { return b_.probe[at] == kFullWidthSpaceProbe; }
  bool insideUnit(int at) const { return b_.insideUnit[at] != 0; }

 private:
  const Utf8Buffer& b_;
  const int length_;
};

// Where a character of a line in its block begins, from the line's start:
// W + 2 columns of UTF-8 take fewer than 64 KiB.
using LineOffset = std::uint16_t;
static_assert((kMaxWidth + 3) * 4 < 0x10000, "a line offset must fit W + 2 columns");

// The first W + 2 columns of a line where it lies in its block, holding no
// TAB, no line end and no character that may join a cluster: each
// character is a unit of its own. `offset` holds, for each column, where
// its character begins; the two columns of a wide character share one, and
// offset[W + 2] is the end of the last character, or its start when a wide
// one begins at W + 1 and waits there for the next line.
class Utf8LineInBlock {
 public:
  // `marks`, with r (`keepsNotation`), holds the notation marks of the
  // line's bytes from its first one.
  Utf8LineInBlock(const unsigned char* line, const LineOffset* offset, int length,
                  bool keepsNotation, InsideUnits::View marks)
      : line_(line), offset_(offset), length_(length), keepsNotation_(keepsNotation), marks_(marks) {}

  int length() const { return length_; }
  // Only ASCII is asked for: the first byte of any other character is no
  // space, TAB or line end.
  unsigned char byteAt(int at) const { return line_[offset_[at]]; }
  unsigned char byteAfter(int at) const { return line_[offset_[at + 1]]; }
  bool beginsTwoByte(int at) const { return offset_[at + 1] == offset_[at]; }
  bool standsAlone(int at) const {
    return offset_[at + 1] != offset_[at] && (at == 0 || offset_[at - 1] != offset_[at]);
  }
  int characterBefore(int at) const {
    return at >= 2 && offset_[at - 2] == offset_[at - 1] ? at - 2 : at - 1;
  }
  // From the small table where it has the character, which the scan keeps
  // in the cache.
  std::uint8_t breakClass(int at) const {
    std::uint32_t cp = 0;
    decodeAt(line_ + offset_[at], line_ + offset_[at + 1] + 4, cp);
    if (cp < 0x10000) {
      const std::uint8_t layout = kBmpLayout[0][cp];
      if ((layout & kLayoutPlaced) == 0) return static_cast<std::uint8_t>(layout >> kLayoutClassShift);
    }
    return breakClassOf(entryFor(cp));
  }
  bool isFullWidthSpace(int at) const {
    const unsigned char* p = line_ + offset_[at];
    return p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80;
  }
  bool insideUnit(int at) const { return keepsNotation_ && marks_.contains(offset_[at]); }

 private:
  const unsigned char* const line_;
  const LineOffset* const offset_;
  const int length_;
  const bool keepsNotation_;
  const InsideUnits::View marks_;
};

#if defined(__x86_64__)
// Runs of three-byte characters four at a time: one compare finds four
// sequences in twelve bytes, one shuffle puts each into a lane of its own,
// and the code points come out of three masks and shifts for all four;
// four wide characters store their eight column offsets in one write. In a
// function of its own, compiled for SSSE3 and called only where the
// processor has it; it stops at the first four that are anything else, or
// when eight more columns might not fit, and the caller goes on from there.
__attribute__((target("ssse3"))) const unsigned char* scanFourAtATime(
    const unsigned char* p, const unsigned char* end, const unsigned char* line,
    const std::uint8_t* layoutTable, LineOffset* offset, int& column, int window) {
  const __m128i leadMask = _mm_setr_epi8(
      static_cast<char>(0xF0), static_cast<char>(0xC0), static_cast<char>(0xC0),
      static_cast<char>(0xF0), static_cast<char>(0xC0), static_cast<char>(0xC0),
      static_cast<char>(0xF0), static_cast<char>(0xC0), static_cast<char>(0xC0),
      static_cast<char>(0xF0), static_cast<char>(0xC0), static_cast<char>(0xC0), 0, 0, 0, 0);
  const __m128i leadPattern = _mm_setr_epi8(
      static_cast<char>(0xE0), static_cast<char>(0x80), static_cast<char>(0x80),
      static_cast<char>(0xE0), static_cast<char>(0x80), static_cast<char>(0x80),
      static_cast<char>(0xE0), static_cast<char>(0x80), static_cast<char>(0x80),
      static_cast<char>(0xE0), static_cast<char>(0x80), static_cast<char>(0x80), 0, 0, 0, 0);
  // Lane i: the third, second and first byte of sequence i, then zero.
  const __m128i toLanes = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i low6 = _mm_set1_epi32(0x3F);
  const __m128i middle6 = _mm_set1_epi32(0x3F00);
  const __m128i high4 = _mm_set1_epi32(0x0F0000);
  const __m128i columnSteps = _mm_setr_epi16(0, 0, 3, 3, 6, 6, 9, 9);
  while (end - p >= 16 && column + 8 <= window) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i matched = _mm_cmpeq_epi8(_mm_and_si128(bytes, leadMask), leadPattern);
    if ((_mm_movemask_epi8(matched) & 0x0FFF) != 0x0FFF) break;
    const __m128i lanes = _mm_shuffle_epi8(bytes, toLanes);
    const __m128i codePoints = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(lanes, low6), _mm_srli_epi32(_mm_and_si128(lanes, middle6), 2)),
        _mm_srli_epi32(_mm_and_si128(lanes, high4), 4));
    alignas(16) std::uint32_t cp[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cp), codePoints);
    const unsigned l0 = layoutTable[cp[0]], l1 = layoutTable[cp[1]];
    const unsigned l2 = layoutTable[cp[2]], l3 = layoutTable[cp[3]];
    if (((l0 | l1 | l2 | l3) & kLayoutJoins) != 0) break;
    const auto at = static_cast<LineOffset>(p - line);
    if ((l0 & l1 & l2 & l3 & kLayoutWide) != 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(offset + column),
                       _mm_add_epi16(_mm_set1_epi16(static_cast<short>(at)), columnSteps));
      column += 8;
    } else {
      const unsigned layouts[4] = {l0, l1, l2, l3};
      for (int i = 0; i < 4; ++i) {
        const auto start = static_cast<LineOffset>(at + 3 * i);
        offset[column] = start;
        offset[column + 1] = start;
        column += 1 + static_cast<int>(layouts[i] >> 1 & 1);
      }
    }
    p += 12;
  }
  return p;
}
#endif

// The notation rule (r) on UTF-8 text, by way of the Shift-JIS finder: each
// input line is handed to the wrapper as one block, and its units are found
// on a stand-in line in which every character with a code page 932 form is
// its Shift-JIS bytes. Any other character stands in as a kanji when it is a
// CJK ideograph (it may be a ruby's base, as 𠮟), else as a character of no
// notation, of two bytes when it takes two columns. So the marks, the
// kanji and the lengths are those of the Shift-JIS text wherever it has a
// form; a character of a cluster kept whole counts on its own, which can
// only make a unit longer. Each character takes the mark of its stand-in,
// on its first byte.
class Utf8Notation {
 public:
  static constexpr bool kManyLinesABlock = false;
  static constexpr bool kFindsFileBytes = false;

  explicit Utf8Notation(int wideShift) : wideShift_(wideShift) {}

  NotationFinder::LineFound markLine(std::string_view text, int width, InsideUnits& inside) {
    // A block holds one line: its line end, if any, is its last byte.
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    if (size != 0 && isLineEnd(bytes[size - 1])) --size;
    standIn_.clear();
    starts_.clear();
    for (std::size_t i = 0; i < size;) {
      i += static_cast<std::size_t>(readCharacter(bytes + i, bytes + size,
                                                  static_cast<std::int64_t>(i), 0));
    }
    units_.clear();
    finder_.find(standIn_, width, units_);
    inside.clear(static_cast<int>(size) + 1);
    if (!units_.empty()) {
      // The stand-in's bytes inside a unit, then each character's mark.
      insideStandIn_.assign(standIn_.size() + 1, 0);
      for (const NotationUnit& u : units_) {
        std::memset(insideStandIn_.data() + u.begin + 1, 1,
                    static_cast<std::size_t>(u.end - u.begin - 1));
      }
      for (const Start& c : starts_) {
        if (insideStandIn_[static_cast<std::size_t>(c.standIn)] != 0) markByte(c.byte, inside);
      }
    }
    return {static_cast<int>(size), true};
  }

  void startLongLine() {
    starts_.clear();
    clusterStarts_.clear();
    decoded_ = 0;
    standInLength_ = 0;
    ended_ = false;
  }

  void readLongLine(std::string_view held, std::int64_t heldFrom, std::size_t /*fresh*/,
                    bool ended, UnitsInParts& parts) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(held.data());
    const unsigned char* const end = bytes + held.size();
    const std::int64_t length = heldFrom + static_cast<std::int64_t>(held.size());
    standIn_.clear();
    ended_ = ended;
    // A character is read once all the bytes it may take are here.
    while (decoded_ < length && (ended || length - decoded_ >= 4)) {
      std::uint32_t cp = 0;
      const int size = readCharacter(bytes + (decoded_ - heldFrom), end, decoded_, standInLength_, cp);
      followCluster(cp, size);
      decoded_ += size;
    }
    standInLength_ += static_cast<std::int64_t>(standIn_.size());
    parts.append(standIn_);
  }

  // Held back to the start of the cluster that holds the first character
  // not settled, or the last one read while more may join it: the reader
  // asks for a cluster's mark once it has read the next character, and
  // keeps the marks of only the part that holds that and the one before.
  std::int64_t settledBytes(std::int64_t settled) const {
    const auto first = firstStandInFrom(settled);
    if (first == starts_.end() && (ended_ || decoded_ == 0)) return decoded_;
    // The last character read begins before decoded_.
    const std::int64_t within = first != starts_.end() ? first->byte : decoded_ - 1;
    const auto cluster = std::upper_bound(clusterStarts_.begin(), clusterStarts_.end(), within);
    return *(cluster - 1);
  }

  void markPart(const std::vector<LongUnit>& units, std::int64_t from, std::int64_t to, int pad,
                InsideUnits& marks) const {
    for (const LongUnit& u : units) {
      for (auto c = firstStandInFrom(u.begin + 1);
           c != starts_.end() && c->standIn < u.end && c->byte < to; ++c) {
        markByte(c->byte - from + pad, marks);
      }
    }
  }

  void handedOut(std::int64_t to) {
    auto first = starts_.begin();
    while (first != starts_.end() && first->byte < to) ++first;
    starts_.erase(starts_.begin(), first);
    // The start of the cluster in hand stays, as a part ends at one.
    auto cluster = clusterStarts_.begin();
    while (cluster + 1 < clusterStarts_.end() && cluster[1] <= to) ++cluster;
    clusterStarts_.erase(clusterStarts_.begin(), cluster);
  }

 private:
  // Where a character begins in the line's bytes and where its stand-in
  // begins.
  struct Start {
    std::int64_t byte;
    std::int64_t standIn;
  };

  std::vector<Start>::const_iterator firstStandInFrom(std::int64_t at) const {
    return std::lower_bound(starts_.begin(), starts_.end(), at,
                            [](const Start& s, std::int64_t a) { return s.standIn < a; });
  }
  // A character inside a unit is marked on its first byte alone: the
  // reader asks of no other.
  static void markByte(std::int64_t at, InsideUnits& marks) {
    const auto byte = static_cast<int>(at);
    marks.add(NotationUnit{byte - 1, byte + 1});
  }

  // Reads the character at `p`, with the bytes in hand up to `end`, and
  // appends its stand-in to standIn_; notes in starts_ that it begins at
  // byte `at` and its stand-in at standInBase plus where standIn_ puts it.
  // Returns its length.
  int readCharacter(const unsigned char* p, const unsigned char* end, std::int64_t at,
                    std::int64_t standInBase) {
    std::uint32_t cp = 0;
    return readCharacter(p, end, at, standInBase, cp);
  }
  int readCharacter(const unsigned char* p, const unsigned char* end, std::int64_t at,
                    std::int64_t standInBase, std::uint32_t& cp) {
    int length = decodeAt(p, end, cp);
    if (length == 0) {
      cp = kInvalid;
      length = 1;
    }
    starts_.push_back({at, standInBase + static_cast<std::int64_t>(standIn_.size())});
    appendStandIn(cp, standIn_);
    return length;
  }

  // Notes where the long line's character `cp`, of `size` bytes at
  // decoded_, begins a cluster as the reader forms them.
  void followCluster(std::uint32_t cp, int size) {
    const std::uint32_t entry = entryFor(cp);
    const bool joins = !clusterStarts_.empty() && previousCp_ != kInvalid &&
                       !isSpecialCodePoint(previousCp_) &&
                       joinsCluster(previousCp_, previousEntry_, cp, entry, size, clusterBytes_,
                                    clusterState_);
    if (!joins) {
      clusterStarts_.push_back(decoded_);
      clusterBytes_ = 0;
      clusterState_ = 0;
    }
    clusterBytes_ += static_cast<std::size_t>(size);
    previousCp_ = cp;
    previousEntry_ = entry;
  }

  static bool isIdeograph(std::uint32_t cp) {
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
  }

  // The stand-in of the character `cp` (kInvalid for a byte alone).
  void appendStandIn(std::uint32_t cp, std::string& to) const {
    const std::uint32_t entry = entryFor(cp);
    if ((entry & kHasShiftJis) != 0) {
      const std::uint16_t code = shiftJisCodeOf(entry);
      if (code > 0xFF) to += static_cast<char>(code >> 8);
      to += static_cast<char>(code & 0xFF);
    } else if (cp != kInvalid && isIdeograph(cp)) {
      to += "\x88\x9F";  // 亜
    } else if (columnsOf(entry, wideShift_) == 2) {
      to += "\x82\xA0";  // あ
    } else {
      to += 'a';
    }
  }

  const int wideShift_;
  NotationFinder finder_;  // its scratch kept from line to line
  std::string standIn_;
  std::vector<NotationUnit> units_;
  std::vector<std::uint8_t> insideStandIn_;
  // The characters of the line marked last, or those of the long line in
  // hand read and not handed out.
  std::vector<Start> starts_;
  // Of the long line: the bytes read as characters, and the length of
  // their stand-in.
  std::int64_t decoded_ = 0;
  std::int64_t standInLength_ = 0;
  bool ended_ = false;  // all of it is read
  // Where its clusters begin, from the one that holds the first byte not
  // handed out on, and the last one as far as read: its bytes, its last
  // character and the boundary state.
  std::vector<std::int64_t> clusterStarts_;
  std::size_t clusterBytes_ = 0;
  std::uint32_t previousCp_ = 0;
  std::uint32_t previousEntry_ = 0;
  utf8proc_int32_t clusterState_ = 0;
};

using Utf8NotationLines = NotationLines<Utf8Notation>;

// UTF-8 text for the line machine (wrap/line_machine.h): a unit is a
// character, or a grapheme cluster kept whole, of one or two columns; the
// buffer holds, for each column, what the break rules ask of it, and the
// bytes of the units beside.
class Utf8Text final : public LineMachine<Utf8Text> {
 public:
  Utf8Text(platform::TextInput& input, platform::TextOutput& output,
           const WrapSettings& settings, Utf8Buffer& buffer, Utf8NotationLines* notation)
      : LineMachine(output, settings),
        input_(input),
        b_(buffer),
        wideShift_(settings.narrowAmbiguous != 0 ? kWideShift + 1 : kWideShift),
        layoutTable_(kBmpLayout[settings.narrowAmbiguous != 0 ? 1 : 0]),
        notation_(notation) {}

  // A byte-order mark at the start is written at once and takes no column.
  void skipByteOrderMark();

 private:
  friend LineMachine;
  // Characters may be read ahead of a line.
  static constexpr bool kLinesInBlock = false;

  // Reading bytes and characters, for the buffered path.
  int takeByte() {
    if (pushedBack_ != 0) return pushback_[--pushedBack_];
    if (in_ == inEnd_ && !takeBlock()) return platform::TextInput::kEnd;
    return *in_++;
  }
  std::string_view nextBlock() {
    return notation_ != nullptr ? notation_->take() : input_.takeBlock();
  }
  void onBlock() {
    blockStart_ = in_;
    ++blockGeneration_;
  }
  bool decodeNext(Char& c);
  bool peekChar(Char*& c) {
    if (!haveLookahead_) {
      if (!decodeNext(lookahead_)) return false;
      haveLookahead_ = true;
    }
    c = &lookahead_;
    return true;
  }
  bool nextUnit(Unit& u);
  bool readsAhead() const {
    return pushedBack_ != 0 || haveLookahead_ || queued_ < parts_.size();
  }
  void skipLineEndReadAhead();
  bool settlePending(int& length);
  void fill(int& length);

  // The buffer.
  unsigned char probeAt(int at) const { return b_.probe[at]; }
  std::uint32_t offsetAt(int at) const {
    return at < length_ ? b_.offset[at] : static_cast<std::uint32_t>(b_.bytes.size());
  }
  void storeEntry(int at, ByteKind kind, std::uint8_t breakClass, unsigned char probe) {
    b_.kind[at] = kind;
    b_.breakClass[at] = breakClass;
    b_.probe[at] = probe;
    b_.insideUnit[at] = 0;
    b_.source[at] = -1;
    b_.offset[at] = static_cast<std::uint32_t>(b_.bytes.size());
  }
  bool standsAloneAt(int at) const { return b_.kind[at] == kSingle; }
  void storeDeferredTab(int at) { storeEntry(at, kSingle, 0, kTab); }
  void storeSpaces(int from, int to) {
    for (int at = from; at < to; ++at) {
      storeEntry(at, kSingle, narrowBreakClass(kSpace), kSpace);
      b_.bytes.push_back(' ');
    }
  }
  void clearBuffer() { b_.bytes.clear(); }
  void moveEntries(int from, int count);
  bool readRestAgain();
  BufferedUtf8Line bufferedLine() const { return BufferedUtf8Line(b_, length_); }
  // A TAB read just before it may have expanded to nothing: the entry is
  // then no place to read again from.
  void noteSource(int at, const Unit& u) {
    b_.source[at] = u.rewindable && !tabSinceEntry_ ? static_cast<std::int32_t>(u.position) : -1;
    b_.generation[at] = u.generation;
    tabSinceEntry_ = false;
  }
  void writeBuffered(int count) {
    output_.writeLine(std::string_view(b_.bytes.data(), offsetAt(count)));
  }
  void writeBufferedOpen(int count) {
    output_.write(std::string_view(b_.bytes.data(), offsetAt(count)));
  }

  // The in-block path.
  // Inlined into every caller: the scan of every line must not pay a call
  // for the rare one that settles a hanging mark.
  [[gnu::always_inline]] InBlockScan scanInBlock(const unsigned char* line) {
    return scanInBlock(line, width_ + 2);
  }
  [[gnu::always_inline]] InBlockScan scanInBlock(const unsigned char* line, int window);
  InBlockScan scanRestInBlock(const unsigned char* rest, int at);
  Utf8LineInBlock lineInBlock(const unsigned char* line) {
    return Utf8LineInBlock(
        line, lineOffset_, width_ + 2,
        notation_ != nullptr, notation_ != nullptr ? notation_->marksFrom(line) : InsideUnits::View());
  }
  int bytesBefore(const unsigned char* /*line*/, int column) const { return lineOffset_[column]; }

  platform::TextInput& input_;
  Utf8Buffer& b_;
  const int wideShift_;
  const std::uint8_t* const layoutTable_;
#if defined(__x86_64__)
  const bool fourAtATime_ = __builtin_cpu_supports("ssse3");
#endif
  Utf8NotationLines* const notation_;

  const unsigned char* blockStart_ = nullptr;
  std::uint32_t blockGeneration_ = 0;
  // Bytes read past a sequence that turned out invalid, last one first.
  unsigned char pushback_[3] = {};
  int pushedBack_ = 0;
  Char lookahead_;
  bool haveLookahead_ = false;
  // A cluster made only of characters with code page 932 forms, taken
  // apart: its characters not yet handed out, with their bytes in cluster_.
  std::string cluster_;
  std::vector<Char> parts_;
  std::size_t queued_ = 0;

  // A TAB was read after the last entry stored (see noteSource).
  bool tabSinceEntry_ = false;
  // The break class of the two-column unit waiting at W + 1.
  std::uint8_t pendingClass_ = 0;
  // The fast path's column offsets.
  LineOffset lineOffset_[kMaxWidth + 3];
};
bool Utf8Text::decodeNext(Char& c) {
  const int pushed = pushedBack_;
  const int b0 = takeByte();
  if (b0 == platform::TextInput::kEnd) return false;
  // Bytes given back lie right before in_, in the same block.
  c.position = static_cast<std::uint32_t>(in_ - blockStart_) - static_cast<std::uint32_t>(pushed != 0 ? pushed : 1);
  c.generation = blockGeneration_;
  c.rewindable = in_ - blockStart_ >= (pushed != 0 ? pushed : 1);
  c.bytes[0] = static_cast<unsigned char>(b0);
  c.size = 1;
  c.cp = kInvalid;
  c.entry = 0;
  if (b0 < 0x80) {
    c.cp = static_cast<std::uint32_t>(b0);
    c.entry = entryOf(c.cp);
    return true;
  }
  const SequenceStart s = kSequences.entries[b0];
  if (s.after == 0) return true;
  std::uint32_t value = static_cast<std::uint32_t>(b0) & (0x7F >> (s.after + 1));
  for (int i = 1; i <= s.after; ++i) {
    const int b = takeByte();
    const bool fits = b != platform::TextInput::kEnd && b >= (i == 1 ? s.low : 0x80) &&
                      b <= (i == 1 ? s.high : 0xBF);
    if (!fits) {
      // The lead byte stands alone; the bytes after it are read again.
      if (b != platform::TextInput::kEnd) pushback_[pushedBack_++] = static_cast<unsigned char>(b);
      for (int j = i - 1; j >= 1; --j) pushback_[pushedBack_++] = c.bytes[j];
      c.size = 1;
      return true;
    }
    c.bytes[i] = static_cast<unsigned char>(b);
    value = value << 6 | (static_cast<std::uint32_t>(b) & 0x3F);
  }
  c.size = s.after + 1;
  c.cp = value;
  c.entry = entryOf(value);
  c.rewindable = c.rewindable && c.generation == blockGeneration_;
  return true;
}

// The next unit: a character, or a grapheme cluster that holds a character
// without a code page 932 form. The boundary is asked of utf8proc only
// between characters that may join, with its state fresh at the start of
// each cluster (safe after a boundary).
bool Utf8Text::nextUnit(Unit& u) {
  if (queued_ < parts_.size()) {
    const Char& c = parts_[queued_++];
    u.bytes = cluster_.data() + c.offset;
    u.position = c.position;
    u.generation = c.generation;
    u.rewindable = c.rewindable;
    u.size = c.size;
    u.columns = columnsOf(c.entry, wideShift_);
    u.breakClass = breakClassOf(c.entry);
    u.probe = probeOf(c.cp);
    return true;
  }
  Char* next = nullptr;
  if (!peekChar(next)) return false;
  const Char first = *next;
  haveLookahead_ = false;
  cluster_.assign(reinterpret_cast<const char*>(first.bytes), static_cast<std::size_t>(first.size));
  parts_.clear();
  queued_ = 0;
  u.columns = columnsOf(first.entry, wideShift_);
  u.breakClass = breakClassOf(first.entry);
  u.probe = probeOf(first.cp);
  u.position = first.position;
  u.generation = first.generation;
  u.rewindable = first.rewindable;
  if (first.cp == kInvalid || isSpecialCodePoint(first.cp)) {
    u.bytes = cluster_.data();
    u.size = first.size;
    return true;
  }
  utf8proc_int32_t state = 0;
  Char previous = first;
  int count = 1;
  bool allHaveForms = (first.entry & kHasShiftJis) != 0;
  bool wide = false;
  parts_.push_back(first);
  parts_.back().offset = 0;
  while (peekChar(next)) {
    const Char c = *next;
    if (!joinsCluster(previous.cp, previous.entry, c.cp, c.entry, c.size, cluster_.size(), state)) {
      break;
    }
    haveLookahead_ = false;
    if ((c.cp == kEmojiPresentation && (previous.entry & kEmoji) != 0) ||
        (previous.cp == kZeroWidthJoiner && (c.entry & kPictographic) != 0) ||
        (isRegionalIndicator(previous.cp) && isRegionalIndicator(c.cp))) {
      wide = true;
    }
    allHaveForms = allHaveForms && (c.entry & kHasShiftJis) != 0;
    parts_.push_back(c);
    parts_.back().offset = static_cast<std::uint32_t>(cluster_.size());
    cluster_.append(reinterpret_cast<const char*>(c.bytes), static_cast<std::size_t>(c.size));
    previous = c;
    ++count;
  }
  if (count > 1 && allHaveForms) {
    // Shift-JIS has no clusters: each character is a unit of its own.
    queued_ = 1;
    u.bytes = cluster_.data();
    u.size = first.size;
    return true;
  }
  parts_.clear();
  u.bytes = cluster_.data();
  u.size = static_cast<int>(cluster_.size());
  if (count > 1) {
    u.probe = kOtherProbe;
    if (wide) u.columns = 2;
  }
  return true;
}

void Utf8Text::skipByteOrderMark() {
  Char* first = nullptr;
  if (peekChar(first) && first->cp == kByteOrderMark) {
    output_.write(std::string_view(reinterpret_cast<const char*>(first->bytes),
                                   static_cast<std::size_t>(first->size)));
    haveLookahead_ = false;
  }
}

// The unwritten rest of the last line to the front, with its bytes.
void Utf8Text::moveEntries(int from, int count) {
  const std::uint32_t fromByte = offsetAt(from);
  const auto n = static_cast<std::size_t>(count);
  std::memmove(b_.kind, b_.kind + from, n);
  std::memmove(b_.breakClass, b_.breakClass + from, n);
  std::memmove(b_.probe, b_.probe + from, n);
  std::memmove(b_.insideUnit, b_.insideUnit + from, n);
  std::memmove(b_.source, b_.source + from, n * sizeof b_.source[0]);
  std::memmove(b_.generation, b_.generation + from, n * sizeof b_.generation[0]);
  for (int i = 0; i < count; ++i) b_.offset[i] = b_.offset[from + i] - fromByte;
  b_.bytes.erase(0, fromByte);
}

// When the rest still lies in the block in hand, as read, it is dropped and
// the input goes back to where it begins, so the next line is wrapped where
// it lies: once a line crossed a block or held a cluster, the rest of a long
// paragraph would else go through the buffer. Not for a rest with a TAB's
// spaces, which would be read again at another column, nor after the end.
bool Utf8Text::readRestAgain() {
  if (inputEnded_ || tabSinceEntry_ || b_.generation[resumeAt_] != blockGeneration_) {
    return false;
  }
  for (int at = resumeAt_; at < length_; ++at) {
    if (b_.kind[at] != kTrail && b_.source[at] < 0) return false;
  }
  in_ = blockStart_ + b_.source[resumeAt_];
  length_ = 0;
  b_.bytes.clear();
  pendingTail_ = false;
  haveLookahead_ = false;
  pushedBack_ = 0;
  parts_.clear();
  queued_ = 0;
  return true;
}

// A line end right after a cut, where characters are read ahead: a cluster
// taken apart holds none, and one in the lookahead is consumed.
void Utf8Text::skipLineEndReadAhead() {
  if (queued_ < parts_.size()) return;
  Char* next = nullptr;
  if (!peekChar(next)) {
    inputEnded_ = true;
    return;
  }
  if (next->cp == kLf || next->cp == kCr) haveLookahead_ = false;
}

// The unit that waited at W + 1 was read whole: its second column goes in
// front of whatever is read next.
bool Utf8Text::settlePending(int& length) {
  b_.kind[length] = kTrail;
  b_.breakClass[length] = pendingClass_;
  b_.probe[length] = kOtherProbe;
  b_.offset[length] = b_.offset[length - 1];
  ++length;
  return true;
}

void Utf8Text::fill(int& length) {
  const int limit = width_ + 2;
  Unit u;
  while (length < limit) {
    if (!nextUnit(u)) {
      inputEnded_ = true;
      break;
    }
    if (isLineEnd(u.probe) && u.size == 1) {
      storeEntry(length, kSingle, 0, u.probe);
      noteSource(length++, u);
      break;
    }
    if (u.probe == kTab && u.size == 1) {
      tabSinceEntry_ = true;
      length = expandTab(length);
      continue;
    }
    if (u.columns == 2) {
      storeEntry(length, kLead, u.breakClass, u.probe);
      noteSource(length, u);
      if (notation_ != nullptr) b_.insideUnit[length] = notation_->insideAt(u.position, u.generation);
      b_.bytes.append(u.bytes, static_cast<std::size_t>(u.size));
      if (length == limit - 1) {
        pendingTail_ = true;
        pendingClass_ = u.breakClass;
        ++length;
        break;
      }
      b_.kind[length + 1] = kTrail;
      b_.breakClass[length + 1] = u.breakClass;
      b_.probe[length + 1] = kOtherProbe;
      b_.offset[length + 1] = b_.offset[length];
      length += 2;
    } else {
      storeEntry(length, kSingle, u.breakClass, u.probe);
      noteSource(length, u);
      if (notation_ != nullptr) b_.insideUnit[length] = notation_->insideAt(u.position, u.generation);
      ++length;
      b_.bytes.append(u.bytes, static_cast<std::size_t>(u.size));
    }
  }
}

// The first `window` columns lie in the block with no TAB, no line end and
// no character that may join a cluster, or end in an LF short of the width.
inline InBlockScan Utf8Text::scanInBlock(const unsigned char* const line, const int window) {
  constexpr InBlockScan kToBuffer{InBlockScan::kToBuffer, nullptr};
  const unsigned char* const end = inEnd_;
  LineOffset* const offset = lineOffset_;
  const std::uint8_t* const layoutTable = layoutTable_;
  const unsigned char* p = line;
  int column = 0;
  // Four bytes can be read from here on: the word compare of a three-byte
  // sequence needs no other bound.
  const unsigned char* const wordEnd = end - line > 3 ? end - 3 : line;
  // Two characters a step while both fit: four columns at most.
  const unsigned char* const pairEnd = end - line > 7 ? end - 7 : line;
  for (;;) {
#if defined(__x86_64__)
    if (fourAtATime_) {
      p = scanFourAtATime(p, end, line, layoutTable, offset, column, window);
    }
#endif
    // Runs of three-byte characters, as nearly all of Japanese text, in
    // loops of their own: the layout in one load, which also rules out
    // overlong forms and surrogates.
    while (p < pairEnd && column + 4 <= window) {
      std::uint64_t pair;
      std::memcpy(&pair, p, sizeof pair);
      if (!arePairOfThreeByteSequences(pair)) break;
      const unsigned first = layoutTable[threeByteCodePoint(static_cast<std::uint32_t>(pair))];
      const unsigned second =
          layoutTable[threeByteCodePoint(static_cast<std::uint32_t>(pair >> 24))];
      if (((first | second) & kLayoutJoins) != 0) break;
      const auto at = static_cast<LineOffset>(p - line);
      offset[column] = at;
      offset[column + 1] = at;
      column += 1 + static_cast<int>(first >> 1 & 1);
      offset[column] = static_cast<LineOffset>(at + 3);
      offset[column + 1] = static_cast<LineOffset>(at + 3);
      column += 1 + static_cast<int>(second >> 1 & 1);
      p += 6;
    }
    while (column < window && p < wordEnd && isThreeByteSequence(p)) {
      const unsigned layout = layoutTable[threeByteCodePoint(threeBytes(p))];
      if ((layout & kLayoutJoins) != 0) return kToBuffer;
      const auto at = static_cast<LineOffset>(p - line);
      offset[column] = at;
      offset[column + 1] = at;
      column += 1 + static_cast<int>(layout >> 1 & 1);
      p += 3;
    }
    if (column >= window) break;
    if (p == end) return kToBuffer;
    const unsigned char b = *p;
    if (b < 0x80) {
      if (b <= kCr && (b == kLf || b == kTab || b == kCr)) break;
      offset[column++] = static_cast<LineOffset>(p - line);
      ++p;
    } else {
      std::uint32_t cp = 0;
      const int size = decodeAt(p, end, cp);
      if (size == 0) return kToBuffer;
      const std::uint32_t entry = entryFor(cp);
      if ((entry & kJoins) != 0) return kToBuffer;
      const auto at = static_cast<LineOffset>(p - line);
      offset[column++] = at;
      if (((entry >> wideShift_) & 1) != 0) offset[column++] = at;
      p += size;
    }
    if (column >= window) break;
  }
  if (column < window) {
    // A TAB or a line end within the window.
    if (*p != kLf || column >= width_) return kToBuffer;
    // The LF as a column of its own, for a hanging mark just before it.
    offset[column] = static_cast<LineOffset>(p - line);
    offset[column + 1] = static_cast<LineOffset>(p - line + 1);
    return {InBlockScan::kEndsShort, p};
  }
  // The last character must end its cluster: the next one may not join it.
  if (p == end) return kToBuffer;
  if (p < wordEnd && isThreeByteSequence(p)) {
    // The table the scan has in the cache.
    if ((layoutTable[threeByteCodePoint(threeBytes(p))] & kLayoutJoins) != 0) return kToBuffer;
  } else {
    std::uint32_t cp = 0;
    if (*p >= 0x80 && (decodeAt(p, end, cp) == 0 || (entryFor(cp) & kJoins) != 0)) {
      return kToBuffer;
    }
  }
  // A wide character at W + 1 waits there: offset[W + 2] repeats its start.
  offset[window] = column > window ? offset[window - 1] : static_cast<LineOffset>(p - line);
  return {InBlockScan::kFillsWindow, nullptr};
}

// The rest after a cut left open for the mark at `at` is settled by the
// mark, the character after it and the one after that: only those are
// decoded where no TAB can lie in the W + 2 columns the buffer would hold
// of the rest, which would expand it from the rest's first column. A
// column takes at most four bytes.
InBlockScan Utf8Text::scanRestInBlock(const unsigned char* const rest, const int at) {
  const int window = width_ + 2;
  const int settling = at + 4;
  const auto reach = static_cast<std::size_t>(4 * window);
  if (settling < window && static_cast<std::size_t>(inEnd_ - rest) > reach &&
      std::memchr(rest, kTab, reach) == nullptr) {
    // What the whole window would leave to the buffer, these columns leave
    // too; what they settle, it would settle alike.
    return scanInBlock(rest, settling);
  }
  return scanInBlock(rest);
}

// The buffer for a stream on this thread, as fresh: kept from one stream to
// the next, since the pieces of a long input come one after another and
// memory given back and asked for again each time costs the host more than
// wrapping them. Only the first W + 2 entries (W + 3 offsets) are ever
// touched.
Utf8Buffer& bufferForThisThread(int width) {
  thread_local std::unique_ptr<Utf8Buffer> kept;
  if (kept == nullptr) {
    kept = std::make_unique<Utf8Buffer>();
    return *kept;
  }
  Utf8Buffer& b = *kept;
  const auto used = static_cast<std::size_t>(width + 2);
  std::memset(b.kind, 0, used * sizeof b.kind[0]);
  std::memset(b.breakClass, 0, used * sizeof b.breakClass[0]);
  std::memset(b.probe, 0, used * sizeof b.probe[0]);
  std::memset(b.insideUnit, 0, used * sizeof b.insideUnit[0]);
  std::memset(b.source, 0, used * sizeof b.source[0]);
  std::memset(b.generation, 0, used * sizeof b.generation[0]);
  std::memset(b.offset, 0, (used + 1) * sizeof b.offset[0]);
  b.bytes.clear();
  return b;
}

}  // namespace

void wrapUtf8Stream(platform::TextInput& input, platform::TextOutput& output,
                    const WrapSettings& settings, bool atInputStart, std::size_t longestWhole) {
  Utf8Buffer& buffer = bufferForThisThread(clampWidth(settings.lineWidth));
  // With r, each line comes whole, as one block.
  std::unique_ptr<Utf8NotationLines> notation;
  if (settings.keepNotation != 0) {
    notation = std::make_unique<Utf8NotationLines>(
        input, clampWidth(settings.lineWidth), longestWhole,
        settings.narrowAmbiguous != 0 ? kWideShift + 1 : kWideShift);
  }
  auto wrapper = std::make_unique<Utf8Text>(input, output, settings, buffer, notation.get());
  if (atInputStart) wrapper->skipByteOrderMark();
  wrapper->run();
}

}  // namespace kestrune::wrapping
