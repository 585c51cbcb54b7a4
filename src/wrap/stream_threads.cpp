#include "wrap/stream_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrune::wrapping {
namespace {

// The bytes of a piece as the source has them, translated as the stream
// they came from would translate them; then, where it is given, the rest of
// that stream.
class PieceInput final : public platform::TextInput {
 public:
  PieceInput(const platform::TextInput& like, std::string_view piece,
             platform::TextInput* rest)
      : TextInput(like.textMode()), piece_(piece), rest_(rest) {
    if (like.utf8Text()) setUtf8Text();
  }

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    if (piece_.empty()) {
      return rest_ != nullptr ? static_cast<std::ptrdiff_t>(rest_->takeUntranslated(buffer, size))
                              : 0;
    }
    const std::size_t n = std::min(size, piece_.size());
    std::memcpy(buffer, piece_.data(), n);
    piece_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view piece_;
  platform::TextInput* const rest_;
};

// Output kept in memory, in the form of the stream it is bound for.
class PieceOutput final : public platform::TextOutput {
 public:
  explicit PieceOutput(bool textMode, std::string& bytes)
      : TextOutput(textMode), bytes_(bytes) {}

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override {
    bytes_.append(bytes, size);
    return true;
  }

 private:
  std::string& bytes_;
};

// Its text is kept as the source has it: read straight into the piece,
// with no copy on the thread that reads, and translated where it is
// wrapped.
struct Piece {
  std::unique_ptr<char[]> text;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::string output;
  bool atInputStart = false;
  bool done = false;
  std::exception_ptr failure;
};

// Threads that wrap the pieces handed to them, in any order; the pieces are
// taken back in the order they were handed over.
class PieceWrappers {
 public:
  PieceWrappers(const platform::TextInput& like, const WrapSettings& settings, bool textMode,
                int threads)
      : like_(like), settings_(settings), textMode_(textMode) {
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~PieceWrappers() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    waiting_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  PieceWrappers(const PieceWrappers&) = delete;
  PieceWrappers& operator=(const PieceWrappers&) = delete;

  void hand(Piece& piece) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&piece);
    }
    waiting_.notify_one();
  }
  void awaitDone(const Piece& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&piece] { return piece.done; });
  }

 private:
  void work() {
    for (;;) {
      Piece* piece = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      try {
        piece->output.reserve(piece->size + piece->size / 32);
        PieceInput in(like_, std::string_view(piece->text.get(), piece->size), nullptr);
        PieceOutput out(textMode_, piece->output);
        wrapSerially(in, out, settings_, piece->atInputStart);
        out.flush();
      } catch (...) {
        piece->failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        piece->done = true;
      }
      finished_.notify_all();
    }
  }

  const platform::TextInput& like_;
  const WrapSettings& settings_;
  const bool textMode_;
  std::mutex mutex_;
  std::condition_variable waiting_;
  std::condition_variable finished_;
  std::deque<Piece*> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void wrapOnThreads(platform::TextInput& input, platform::TextOutput& output,
                   const WrapSettings& settings, int threads, std::size_t pieceBytes) {
  threads = std::min(threads, kMostStreamThreads);
  constexpr std::size_t kReadBytes = 64 * 1024;
  // Enough pieces in flight that no thread waits for the next while the
  // oldest is still being written.
  const std::size_t inFlightLimit = static_cast<std::size_t>(threads) + 2;
  const std::size_t longestLine = pieceBytes * 4;
  // Text mode ends the input for good at 0x1A: nothing after it is read.
  const bool endsAtEof = input.textMode() && !input.utf8Text();
  std::deque<std::unique_ptr<Piece>> inFlight;
  // Pieces written are used again, their memory with them: a fresh one
  // each time would have the host map and clear its pages anew.
  std::vector<std::unique_ptr<Piece>> spare;
  // Declared after the pieces, so its threads are stopped before any piece
  // they may hold goes away.
  std::unique_ptr<PieceWrappers> wrappers;
  const auto writeOldest = [&] {
    Piece& oldest = *inFlight.front();
    wrappers->awaitDone(oldest);
    if (oldest.failure) std::rethrow_exception(oldest.failure);
    output.writeTranslated(oldest.output);
    oldest.output.clear();
    oldest.done = false;
    spare.push_back(std::move(inFlight.front()));
    inFlight.pop_front();
  };
  std::string carried;
  bool atInputStart = true;
  bool ended = false;
  for (;;) {
    std::unique_ptr<Piece> piece;
    if (spare.empty()) {
      piece = std::make_unique<Piece>();
    } else {
      piece = std::move(spare.back());
      spare.pop_back();
    }
    Piece& p = *piece;
    p.atInputStart = atInputStart;
    p.size = 0;
    const auto makeRoom = [&p](std::size_t more) {
      if (p.capacity - p.size >= more) return;
      const std::size_t capacity = std::max(p.size + more, p.capacity * 2);
      auto text = std::unique_ptr<char[]>(new char[capacity]);
      if (p.size != 0) std::memcpy(text.get(), p.text.get(), p.size);
      p.text = std::move(text);
      p.capacity = capacity;
    };
    makeRoom(std::max(pieceBytes + kReadBytes, carried.size() + kReadBytes));
    std::memcpy(p.text.get(), carried.data(), carried.size());
    p.size = carried.size();
    carried.clear();
    const auto readMore = [&] {
      makeRoom(kReadBytes);
      char* const to = p.text.get() + p.size;
      std::size_t got = input.takeUntranslated(to, kReadBytes);
      if (got == 0) ended = true;
      if (endsAtEof) {
        if (const void* eof = std::memchr(to, 0x1A, got)) {
          got = static_cast<std::size_t>(static_cast<const char*>(eof) - to) + 1;
          ended = true;
        }
      }
      p.size += got;
    };
    while (!ended && p.size < pieceBytes) readMore();
    const auto lastLineEnd = [&p](std::size_t from) -> std::size_t {
      const void* lf = ::memrchr(p.text.get() + from, '\n', p.size - from);
      return lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - p.text.get())
                           : std::string::npos;
    };
    std::size_t lineEnd = ended ? p.size : lastLineEnd(0);
    while (!ended && lineEnd == std::string::npos && p.size < longestLine) {
      const std::size_t from = p.size;
      readMore();
      lineEnd = ended ? p.size : lastLineEnd(from);
    }
    if (lineEnd == std::string::npos || (ended && wrappers == nullptr)) {
      // The rest in order on this thread, from the start of its line.
      while (!inFlight.empty()) writeOldest();
      PieceInput rest(input, std::string_view(p.text.get(), p.size), ended ? nullptr : &input);
      wrapSerially(rest, output, settings, atInputStart);
      return;
    }
    if (ended) {
      if (p.size != 0) {
        wrappers->hand(p);
        inFlight.push_back(std::move(piece));
      }
      break;
    }
    carried.assign(p.text.get() + lineEnd + 1, p.size - lineEnd - 1);
    p.size = lineEnd + 1;
    if (wrappers == nullptr) {
      wrappers = std::make_unique<PieceWrappers>(input, settings, output.textMode(), threads);
    }
    wrappers->hand(p);
    inFlight.push_back(std::move(piece));
    atInputStart = false;
    while (inFlight.size() >= inFlightLimit) writeOldest();
  }
  while (!inFlight.empty()) writeOldest();
}

}  // namespace kestrune::wrapping
