// The notation of the Aozora Bunko collection that a line break would tear
// apart from what it belongs to. A reading tool looks a ruby's base and an
// annotation's referent up within the line, so a break inside one changes
// what the text says.
#ifndef KESTRUNE_WRAP_NOTATION_H_
#define KESTRUNE_WRAP_NOTATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Bytes [begin, end) of a line, both character starts.
struct NotationUnit {
  int begin;
  int end;
};

// Appends to `units` the units of `line`, one input line without its line
// end, in the order they end, that are at most `maxLength` bytes long and
// hold no TAB (the columns of a TAB depend on where it stands):
//   - a ruby 《…》 up to the first 》 after its 《, with its base: from the
//     last ｜ before it that no earlier 《 took (the first 《 after a ｜
//     takes it, a unit or not), else the run of kanji
//     (isKanji), 々, 〆 and ヶ right before it, else none;
//   - an annotation from ［＃ to the ］ that closes it, counting the ［ and ］
//     within, with the ※ right before it, or with the text right before it
//     when that is the X its first 「X」 names;
//   - an accent run 〔…〕 up to the first 〕;
//   - the repeat marks ／＼ and ／″＼.
// An opening mark whose closing one is not on the line within `maxLength`
// is an ordinary character. The marks inside a unit are not read again,
// except inside one that is too long, which is no unit at all.
void findNotationUnits(std::string_view line, int maxLength,
                       std::vector<NotationUnit>& units);

// The bytes of a line that lie inside a unit and are not where it begins:
// the places where no break may fall. One bit a byte.
class InsideUnits {
 public:
  // Forgets every mark and makes room for a line of `size` bytes.
  void clear(int size);
  // Marks the bytes of `unit`, of the line cleared for.
  void add(NotationUnit unit);

  // The marks from the byte `from` on: contains(at) answers for from + at,
  // up to the size marked.
  class View {
   public:
    View() = default;
    View(const std::uint64_t* words, int from) : words_(words), from_(from) {}
    bool contains(int at) const {
      const int i = from_ + at;
      return (words_[i >> 6] >> (i & 63) & 1) != 0;
    }
    // The last byte at or before `at` that lies inside no unit, counted
    // from the view's first byte: below 0 when that is inside one. Where a
    // unit begins lies inside none.
    int lastOutside(int at) const {
      const int i = from_ + at;
      int w = i >> 6;
      std::uint64_t outside = ~words_[w] & (~std::uint64_t{0} >> (63 - (i & 63)));
      // The line's first byte lies inside no unit.
      while (outside == 0) outside = ~words_[--w];
      return w * 64 + 63 - __builtin_clzll(outside) - from_;
    }

   private:
    const std::uint64_t* words_ = nullptr;
    int from_ = 0;
  };
  View from(int at) const { return View(words_.data(), at); }

 private:
  std::vector<std::uint64_t> words_;
};

inline void InsideUnits::add(NotationUnit unit) {
  // Every unit holds two characters at least, so `from` <= `last`.
  const int from = unit.begin + 1;
  const int last = unit.end - 1;
  const auto first = static_cast<std::size_t>(from >> 6);
  const int length = last - from + 1;
  if (length <= 64) {
    // Nearly every unit: its bits, shifted into place across the two words
    // they may lie in, written without a branch on whether they cross.
    const std::uint64_t bits = ~std::uint64_t{0} >> (64 - length);
    const int shift = from & 63;
    words_[first] |= bits << shift;
    words_[first + 1] |= bits >> 1 >> (63 - shift);
    return;
  }
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const auto end = static_cast<std::size_t>(last >> 6);
  words_[first] |= kAll << (from & 63);
  for (std::size_t w = first + 1; w < end; ++w) words_[w] = kAll;
  words_[end] |= kAll >> (63 - (last & 63));
}

// The ways of the pass over a line that sets the bits the search for units
// reads: a byte at a time, 16 bytes a step (SSE2, on every x86-64; else the
// bytes) or 32 (AVX2). All give the same bits.
enum class NotationPass { kBytes, kPortable, kAvx2 };

// findNotationUnits, keeping the space it works in from one line to the
// next: a caller that looks at many lines makes one and passes each through.
class NotationFinder {
 public:
  // With the fastest pass the processor offers.
  NotationFinder();
  // With `pass`, which must be offered; for tests of the passes.
  explicit NotationFinder(NotationPass pass);
  // Whether this build and processor offer `pass`.
  static bool offers(NotationPass pass);
  static NotationPass fastest();

  // A pass over the line s[0, n) (internal to the finder).
  using MarkLine = bool (*)(const unsigned char* s, int& n, std::uint64_t* marks,
                            std::uint64_t* leads);

  void find(std::string_view line, int maxLength, std::vector<NotationUnit>& units);

  // Where a search of a line taken in parts (UnitsInParts) left off, at
  // offsets from the part's first byte: a ｜ not yet taken, the last
  // character start known to follow no base character, and the first byte
  // whose marks are still to be looked at.
  struct PartState {
    bool hasBar = false;
    int bar = 0;
    int known = 0;
    int resume = 0;
  };
  // As find, on `text`, bytes of a line that begin at a character start,
  // from where `state` left off and looking at the marks before `stop`
  // alone; leaves `state` where it stopped.
  void findPart(std::string_view text, int maxLength, int stop, PartState& state,
                std::vector<NotationUnit>& units);
  // As find, marking the units in `inside`, cleared for the line, instead
  // of listing them.
  void findInside(std::string_view line, int maxLength, InsideUnits& inside);
  // As findInside, for the line that `text` begins with: the bytes before
  // its first LF or CR, or all of them. Clears `inside` for the line and the
  // byte after it. One pass over the line finds its end and its marks: the
  // caller need not search for the end.
  struct LineFound {
    int length;
    bool mayHoldTab;  // false when the line holds no TAB
  };
  LineFound findInsideLine(std::string_view text, int maxLength, InsideUnits& inside);
  // As findInsideLine, for a line that begins `offset` bytes into what
  // `inside` was cleared for, which it is not cleared again: the units of
  // many lines marked side by side, where they lie in their block.
  LineFound findInsideLineAt(std::string_view text, int maxLength, InsideUnits& inside,
                             int offset);

 private:
  // Calls sized(n) with the line's length n before any found(unit).
  template <typename Sized, typename Found>
  LineFound search(std::string_view text, bool findEnd, int maxLength, Sized sized,
                   Found found, PartState* part = nullptr, int stop = 0);

  MarkLine markLine_;
  MarkLine markLineToEnd_;  // finds the line's end as well
  // The marks of the line that begin a character, one bit a byte in the
  // words that hold any, each with where it begins; and one bit a byte, 64
  // a word, for the lead-range bytes that begin one.
  std::vector<std::uint64_t> marks_;
  std::vector<std::uint64_t> leads_;
};

// A unit of a line that may be longer than an int counts, at offsets from
// the line's first byte.
struct LongUnit {
  std::int64_t begin;
  std::int64_t end;
};

// The units of one line taken in parts, for a line too long to be held
// whole: a unit spans at most `maxLength` bytes, so the search needs only
// the bytes around the place it has reached, and the memory it takes is in
// proportion to maxLength, not to the line. The units are those that
// findNotationUnits finds on the whole line.
class UnitsInParts {
 public:
  explicit UnitsInParts(int maxLength) : maxLength_(maxLength) {}

  // Forgets the last line; the next bytes appended begin a line.
  void startLine();
  // The line's next bytes, without its line end.
  void append(std::string_view bytes) { text_.append(bytes.data(), bytes.size()); }
  // Searches the bytes appended, all of them when the line has `ended`.
  // Returns how many of the line's bytes are settled: every unit that holds
  // one of them is known. units() then holds every unit found that ends
  // after the bytes settled before this call.
  std::int64_t settle(bool ended);
  const std::vector<LongUnit>& units() const { return units_; }

 private:
  // How far a search looks on past a mark, and back before one.
  std::int64_t lookahead() const { return std::int64_t{maxLength_} + 8; }

  const int maxLength_;
  std::string text_;  // the bytes from base_ on
  std::int64_t base_ = 0;
  std::int64_t searched_ = 0;  // the marks before it have been looked at
  std::int64_t settled_ = 0;
  std::vector<LongUnit> units_;
  std::vector<NotationUnit> found_;
  NotationFinder::PartState state_;
  // state_'s offsets, from the line's first byte.
  std::int64_t barAt_ = 0;
  std::int64_t knownAt_ = 0;
  std::int64_t resumeAt_ = 0;
  NotationFinder finder_;
};

}  // namespace kestrune

#endif  // KESTRUNE_WRAP_NOTATION_H_
