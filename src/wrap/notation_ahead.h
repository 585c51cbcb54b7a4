// The notation units of a file's lines, looked for by threads of their own
// ahead of the wrapper that asks for them: the search for units costs about
// half as much again as wrapping. Each of those threads reads the file
// itself, at offsets, in a stream of its own, and hands over only marks:
// memory one processor writes and another reads, then another writes over,
// costs more in the caches' traffic than the search saves. Internal to
// wrap/.
#ifndef KESTRUNE_WRAP_NOTATION_AHEAD_H_
#define KESTRUNE_WRAP_NOTATION_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/text_stream.h"
#include "wrap/notation.h"
#include "wrap/wrap_settings.h"

namespace kestrune::wrapping {

class NotationAhead {
 public:
  // The marks of a line: bit bitsAt of `marks` stands for its first byte.
  struct MarkedLine {
    const InsideUnits* marks;
    int bitsAt;
    int length;  // without its line end
    bool mayHoldTab;
  };

  // The text is cut into parts of 2^kPartShift bytes by where its lines
  // begin, and each thread marks every so many of them in turn: the same
  // cuts for all, whatever they read at a time.
  static constexpr int kPartShift = 16;

  // For the lines of `input`, a file read at offsets, from `from` on, as
  // the stream that reads it in order translates them; `width` is the
  // longest unit kept whole.
  NotationAhead(platform::TextInput& input, std::uint64_t from, int width,
                int partShift = kPartShift);
  ~NotationAhead();
  NotationAhead(const NotationAhead&) = delete;
  NotationAhead& operator=(const NotationAhead&) = delete;

  // Starts up to `threads` threads. False when the host gives none.
  bool start(int threads);

  // The marks of the line that begins `start` bytes into the text (as the
  // stream hands it out), when a thread has them; false when the caller is
  // to mark it itself. Called on one thread, with `start` never smaller
  // than before. What is found stays valid until a line of another part
  // of the text is asked for.
  bool find(std::uint64_t start, MarkedLine& found);

  // The caller has read past `offset` and asks for no line before it.
  void passed(std::uint64_t offset);

 private:
  struct Part;
  class Marker;

  platform::TextInput& input_;
  const std::uint64_t from_;
  const int width_;
  const int partShift_;
  std::vector<std::unique_ptr<Marker>> markers_;

  // The part of the text the caller is in, which the markers read: they
  // neither mark parts before it nor fill a part's place while the caller
  // may still ask for what it held.
  std::atomic<std::uint64_t> callerPart_{0};
  std::mutex mutex_;
  std::condition_variable moved_;
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};

  // The part last asked for, where its marks are to come, and the line of
  // it found last.
  std::uint64_t partIndex_ = ~std::uint64_t{0};
  const Marker* marker_ = nullptr;
  const Part* place_ = nullptr;
  bool ready_ = false;
  std::size_t line_ = 0;
};

// wrapSerially with the notation rule and its lines marked ahead by
// `threads` threads in parts of 2^partShift bytes, whatever the input's
// size, for a source read at offsets: for tests.
void wrapMarkingAhead(platform::TextInput& input, platform::TextOutput& output,
                      const WrapSettings& settings, int threads, int partShift);

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_NOTATION_AHEAD_H_
