#include "wrap/notation_ahead.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <system_error>

#include "wrap/line_blocks.h"
#include "wrap/offset_input.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::wrapping {
namespace {

// Parts a marker may have ready before the caller reaches them.
constexpr std::size_t kPartsAhead = 4;
// Longer lines are left to the caller, which holds them anyway: a marker
// would keep another copy and its marks.
constexpr int kLongestMarked = 64 * 1024;

void pause() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

struct NotationAhead::Part {
  struct Line {
    std::uint64_t start;
    int length;
    bool mayHoldTab;
  };
  // The index + 1 of the part held here once its lines are marked, else 0
  // or that of one before.
  std::atomic<std::uint64_t> ready{0};
  InsideUnits marks;  // bit 0 for the part's first byte
  std::vector<Line> lines;  // those marked, in order
};

class NotationAhead::Marker {
 public:
  Marker(NotationAhead& owner, std::size_t index, std::size_t count)
      : owner_(owner), index_(index), count_(count) {}

  Part& partFor(std::uint64_t part) { return parts_[part / count_ % kPartsAhead]; }
  const Part& partFor(std::uint64_t part) const { return parts_[part / count_ % kPartsAhead]; }
  // The index + 1 of the part being marked now, else 0.
  std::uint64_t working() const { return working_.load(std::memory_order_acquire); }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run();
  void mark();
  // The place for `part`, once the caller is done with what it held; null
  // for a part of another marker's, one the caller has passed, or when
  // stopping.
  Part* begin(std::uint64_t part);
  void publish(Part& place, std::uint64_t part) {
    place.ready.store(part + 1, std::memory_order_release);
    working_.store(0, std::memory_order_release);
  }
  bool stopping() const { return owner_.stopping_.load(std::memory_order_relaxed); }

  NotationAhead& owner_;
  const std::size_t index_;
  const std::size_t count_;
  Part parts_[kPartsAhead];
  std::atomic<std::uint64_t> working_{0};
  std::thread thread_;
};

NotationAhead::Part* NotationAhead::Marker::begin(std::uint64_t part) {
  if (part % count_ != index_) return nullptr;
  Part& place = partFor(part);
  // The place is free once the caller has passed the part it holds: at
  // least `ahead` parts past it for `passedBy`.
  const auto passedBy = [this, &place, part](std::uint64_t ahead) {
    const std::uint64_t caller = owner_.callerPart_.load(std::memory_order_seq_cst);
    const std::uint64_t held = place.ready.load(std::memory_order_relaxed);
    return part < caller || held == 0 || held - 1 + ahead < caller;
  };
  // The caller mostly frees a place soon. Where it does not, this sleeps
  // until it has passed half the places, so that waking this costs the
  // caller a call to the host every few parts, not every one.
  for (int spin = 0; !passedBy(0) && spin < 20000; ++spin) {
    if (stopping()) return nullptr;
    pause();
  }
  if (!passedBy(0)) {
    const std::uint64_t ahead = count_ * (kPartsAhead / 2);
    std::unique_lock<std::mutex> lock(owner_.mutex_);
    owner_.sleepers_.fetch_add(1, std::memory_order_seq_cst);
    owner_.moved_.wait(lock, [this, &passedBy, ahead] { return stopping() || passedBy(ahead); });
    owner_.sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (stopping() || part < owner_.callerPart_.load(std::memory_order_seq_cst)) return nullptr;
  working_.store(part + 1, std::memory_order_release);
  place.lines.clear();
  place.marks.clear((1 << owner_.partShift_) + kLongestMarked + 1);
  return &place;
}

void NotationAhead::Marker::run() {
  // Memory short here leaves the parts of this marker to the caller, which
  // marks what it finds unmarked.
  try {
    mark();
  } catch (const std::bad_alloc&) {
    working_.store(0, std::memory_order_release);
  }
}

void NotationAhead::Marker::mark() {
  const auto input =
      std::make_unique<OffsetInput>(owner_.input_, owner_.from_, OffsetInput::Reads::kAside);
  LineBlocks blocks(*input);
  NotationFinder finder;
  const int width = owner_.width_;
  const int shift = owner_.partShift_;
  std::uint64_t offset = 0;  // where the block begins in the text
  std::uint64_t current = ~std::uint64_t{0};
  Part* place = nullptr;  // where the lines of `current` go, if this marks it
  for (;;) {
    // A line longer than those marked is not put together: its parts are
    // passed by, up to its end.
    const bool inLongLine = blocks.lineGoesOn();
    const std::string_view block = blocks.next(true, kLongestMarked);
    if (block.empty() || stopping()) break;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(block.data());
    const auto* const end = bytes + block.size();
    const unsigned char* line = inLongLine ? findLineEnd(bytes, end) + 1 : bytes;
    // A line end belongs to the line it ends; the next line begins after it.
    while (line < end) {
      const std::uint64_t start = offset + static_cast<std::uint64_t>(line - bytes);
      if (start >> shift != current) {
        if (place != nullptr) publish(*place, current);
        current = start >> shift;
        place = begin(current);
        if (stopping()) return;
      }
      if (place == nullptr) {
        line = findLineEnd(line, end) + 1;
        continue;
      }
      // Most lines of most texts are short: their end is found within the
      // width, and they are written whole without a look at a mark.
      const unsigned char* const bound = line + std::min<std::ptrdiff_t>(width, end - line);
      const unsigned char* lineEnd = findSpecialByte(line, bound);
      if (lineEnd == bound || *lineEnd == kTab) {
        // The pass that marks the line finds its end. It is shown no more
        // than the longest line marked and a byte: a longer one is not
        // recorded, and only its end is looked for further on.
        const auto shown = std::min<std::ptrdiff_t>(end - line, kLongestMarked + 1);
        const NotationFinder::LineFound found = finder.findInsideLineAt(
            std::string_view(reinterpret_cast<const char*>(line),
                             static_cast<std::size_t>(shown)),
            width, place->marks, static_cast<int>(start - (current << shift)));
        lineEnd = line + found.length;
        if (found.length <= kLongestMarked) {
          place->lines.push_back(Part::Line{start, found.length, found.mayHoldTab});
        } else {
          lineEnd = findLineEnd(lineEnd, end);
        }
      }
      line = lineEnd + 1;
    }
    offset += block.size();
  }
  if (place != nullptr) publish(*place, current);
}

NotationAhead::NotationAhead(platform::TextInput& input, std::uint64_t from, int width,
                             int partShift)
    : input_(input), from_(from), width_(width), partShift_(partShift) {}

NotationAhead::~NotationAhead() {
  stopping_.store(true);
  // Taken once, so that a marker between its test and its wait has either
  // seen stopping_ or waits already and hears the notice.
  { const std::lock_guard<std::mutex> lock(mutex_); }
  moved_.notify_all();
  for (const auto& marker : markers_) marker->join();
}

bool NotationAhead::start(int threads) {
  // Every marker is made before any starts: each knows how many take turns.
  const auto count = static_cast<std::size_t>(threads);
  for (std::size_t i = 0; i < count; ++i) {
    markers_.push_back(std::make_unique<Marker>(*this, i, count));
  }
  // The parts of a marker the host refuses are marked by the caller.
  bool started = false;
  for (const auto& marker : markers_) {
    try {
      marker->start();
      started = true;
    } catch (const std::system_error&) {
    }
  }
  return started;
}

void NotationAhead::passed(std::uint64_t offset) {
  const std::uint64_t part = offset >> partShift_;
  if (part <= callerPart_.load(std::memory_order_relaxed)) return;
  callerPart_.store(part, std::memory_order_seq_cst);
  // A marker asleep waits for the caller to move on; one that is not
  // tests callerPart_ again before it sleeps.
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    moved_.notify_all();
  }
}

bool NotationAhead::find(std::uint64_t start, MarkedLine& found) {
  const std::uint64_t index = start >> partShift_;
  if (index != partIndex_) {
    passed(start);
    partIndex_ = index;
    marker_ = markers_[index % markers_.size()].get();
    place_ = &marker_->partFor(index);
    ready_ = false;
    line_ = 0;
  }
  if (!ready_) {
    // A part being marked is nearly done: waiting costs less than marking
    // its lines here, unless the marker has lost its processor.
    for (int spin = 0; spin < 20000 && place_->ready.load(std::memory_order_acquire) != index + 1 &&
                       marker_->working() == index + 1;
         ++spin) {
      pause();
    }
    ready_ = place_->ready.load(std::memory_order_acquire) == index + 1;
    if (!ready_) return false;
  }
  const std::vector<Part::Line>& lines = place_->lines;
  while (line_ < lines.size() && lines[line_].start < start) ++line_;
  if (line_ == lines.size() || lines[line_].start != start) return false;
  const Part::Line& line = lines[line_];
  found = MarkedLine{&place_->marks, static_cast<int>(start - (index << partShift_)),
                     line.length, line.mayHoldTab};
  return true;
}

}  // namespace kestrune::wrapping
