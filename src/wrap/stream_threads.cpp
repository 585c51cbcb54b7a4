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
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text_encoding.h"
#include "wrap/offset_input.h"

namespace kestrune::wrapping {
namespace {

// A piece's bytes as the source has them, translated as the stream they
// came from translates them.
class PieceInput final : public platform::TextInput {
 public:
  PieceInput(const platform::TextInput& like, std::string_view piece)
      : TextInput(like.textMode()), piece_(piece) {
    if (like.utf8Text()) setUtf8Text();
  }

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, piece_.size());
    std::memcpy(buffer, piece_.data(), n);
    piece_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view piece_;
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

// Where a piece lies in its source; the thread that wraps it reads it there,
// and keeps its bytes as the source has them until it translates them.
struct Piece {
  std::unique_ptr<char[]> text;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::string output;
  // With an encoding output: the output encoded, and its count of
  // characters written in a nearest form.
  std::string encoded;
  std::uint64_t unmappable = 0;
  bool atInputStart = false;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  // Set by that thread: the piece could not be read whole (a failed read,
  // a file cut short meanwhile), or it holds the 0x1A that ends the text.
  bool unread = false;
  bool endsInput = false;
  bool done = false;
  std::exception_ptr failure;

  void makeRoom(std::size_t more) {
    if (capacity - size >= more) return;
    const std::size_t wanted = std::max(size + more, capacity * 2);
    auto bytes = std::unique_ptr<char[]>(new char[wanted]);
    if (size != 0) std::memcpy(bytes.get(), text.get(), size);
    text = std::move(bytes);
    capacity = wanted;
  }
};

// Threads that wrap the pieces handed to them, in any order; the pieces are
// taken back in the order they were handed over.
class PieceWrappers {
 public:
  PieceWrappers(platform::TextInput& like, const WrapSettings& settings, bool textMode,
                const platform::EncodingOutput* encoder, int threads)
      : like_(like),
        settings_(settings),
        textMode_(textMode),
        encoder_(encoder),
        endsAtEof_(like.textMode() && !like.utf8Text()) {
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the host has no more threads to give: those made do
      }
    }
  }
  bool working() const { return !threads_.empty(); }
  ~PieceWrappers() { stop(); }
  // Drops the pieces not yet begun and waits for the others.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    waiting_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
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
        if (!read(*piece)) {
          markDone(*piece);
          continue;
        }
        piece->output.reserve(piece->size + piece->size / 32);
        PieceInput in(like_, std::string_view(piece->text.get(), piece->size));
        PieceOutput out(textMode_, piece->output);
        wrapSerially(in, out, settings_, piece->atInputStart);
        out.flush();
        // The encoding is a pass of its own over the text, taken here
        // rather than by the thread that writes in order.
        if (encoder_ != nullptr) {
          piece->encoded.clear();
          piece->unmappable = 0;
          encoder_->encodeApart(piece->output, piece->atInputStart, piece->encoded,
                                piece->unmappable);
        }
      } catch (...) {
        piece->failure = std::current_exception();
      }
      markDone(*piece);
    }
  }

  void markDone(Piece& piece) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      piece.done = true;
    }
    finished_.notify_all();
  }

  // Reads the piece's bytes of the source; false, with `unread` set, when
  // they cannot all be read.
  bool read(Piece& piece) {
    piece.size = 0;
    const auto length = static_cast<std::size_t>(piece.to - piece.from);
    piece.makeRoom(length);
    while (piece.size < length) {
      const std::ptrdiff_t got = like_.readUntranslatedAt(
          piece.text.get() + piece.size, length - piece.size, piece.from + piece.size);
      if (got <= 0) {
        piece.unread = true;
        return false;
      }
      piece.size += static_cast<std::size_t>(got);
    }
    if (endsAtEof_) {
      if (const void* eof = std::memchr(piece.text.get(), 0x1A, piece.size)) {
        piece.size = static_cast<std::size_t>(static_cast<const char*>(eof) - piece.text.get()) + 1;
        piece.endsInput = true;
      }
    }
    return true;
  }

  platform::TextInput& like_;
  const WrapSettings& settings_;
  const bool textMode_;
  const platform::EncodingOutput* const encoder_;
  const bool endsAtEof_;
  std::mutex mutex_;
  std::condition_variable waiting_;
  std::condition_variable finished_;
  std::deque<Piece*> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The pieces in flight, handed to the wrapping threads in input order and
// written in that order; spent pieces are used again, their memory with
// them, since a fresh one each time would have the host map and clear its
// pages anew.
class PiecesInOrder {
 public:
  PiecesInOrder(platform::TextInput& input, platform::TextOutput& output,
                const WrapSettings& settings, int threads)
      : output_(output),
        encoder_(dynamic_cast<platform::EncodingOutput*>(&output)),
        // Enough that no thread waits for the next piece while the oldest
        // is being written.
        limit_(static_cast<std::size_t>(threads) + 2),
        wrappers_(std::make_unique<PieceWrappers>(input, settings, output.textMode(), encoder_,
                                                  threads)) {}
  bool working() const { return wrappers_->working(); }

  // A piece as new, its memory kept where it is one used before.
  std::unique_ptr<Piece> fresh() {
    if (spare_.empty()) return std::make_unique<Piece>();
    std::unique_ptr<Piece> piece = std::move(spare_.back());
    spare_.pop_back();
    piece->output.clear();
    piece->unread = false;
    piece->endsInput = false;
    piece->done = false;
    return piece;
  }
  // Hands the piece over; writes the oldest while too many are in flight.
  // False once a piece written ended the input or could not be read whole:
  // the pieces after it are dropped (see stoppedAt).
  bool hand(std::unique_ptr<Piece> piece) {
    wrappers_->hand(*piece);
    inFlight_.push_back(std::move(piece));
    while (inFlight_.size() >= limit_) {
      if (!writeOldest()) return false;
    }
    return true;
  }
  bool writeAll() {
    while (!inFlight_.empty()) {
      if (!writeOldest()) return false;
    }
    return true;
  }
  // Where the piece that stopped the writing ended, when it ended the input,
  // else (it could not be read whole) where it began.
  std::uint64_t stoppedAt() const { return stoppedAt_; }
  bool inputEnded() const { return inputEnded_; }

 private:
  bool writeOldest() {
    Piece& oldest = *inFlight_.front();
    wrappers_->awaitDone(oldest);
    if (oldest.failure) std::rethrow_exception(oldest.failure);
    if (oldest.unread || oldest.endsInput) {
      if (oldest.endsInput) write(oldest);
      stoppedAt_ = oldest.endsInput ? oldest.to : oldest.from;
      inputEnded_ = oldest.endsInput;
      wrappers_->stop();
      inFlight_.clear();
      return false;
    }
    write(oldest);
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
    return true;
  }

  void write(const Piece& piece) {
    if (encoder_ != nullptr) {
      encoder_->writeEncoded(piece.encoded, piece.unmappable);
    } else {
      output_.writeTranslated(piece.output);
    }
  }

  platform::TextOutput& output_;
  platform::EncodingOutput* const encoder_;
  const std::size_t limit_;
  std::deque<std::unique_ptr<Piece>> inFlight_;
  std::vector<std::unique_ptr<Piece>> spare_;
  // Declared after the pieces, so its threads are stopped before any piece
  // they may hold goes away.
  std::unique_ptr<PieceWrappers> wrappers_;
  std::uint64_t stoppedAt_ = 0;
  bool inputEnded_ = false;
};

// A source read at any offset: this thread only finds where the pieces end,
// reading a little at each cut, and the wrapping threads read their pieces
// side by side. The last piece, and all from one that cannot be read whole,
// are read in order on this thread, as a source that grew or shrank
// meanwhile would be.
void wrapReadAtOffsets(platform::TextInput& input, platform::TextOutput& output,
                       const WrapSettings& settings, int threads, std::size_t pieceBytes,
                       platform::TextInput::Extent extent) {
  constexpr std::size_t kLookBytes = 4096;
  const std::uint64_t longestLine = pieceBytes * 4;
  PiecesInOrder pieces(input, output, settings, threads);
  if (!pieces.working()) {
    wrapSerially(input, output, settings, true);
    return;
  }
  std::uint64_t from = extent.position;
  char look[kLookBytes];
  bool handed = true;
  while (handed && from < extent.end && extent.end - from > pieceBytes) {
    // The piece ends after the first LF from pieceBytes on.
    std::uint64_t cut = from + pieceBytes;
    std::uint64_t to = 0;
    while (to == 0 && cut - from < longestLine) {
      const std::ptrdiff_t got = input.readUntranslatedAt(look, kLookBytes, cut);
      if (got <= 0) break;
      if (const void* lf = std::memchr(look, '\n', static_cast<std::size_t>(got))) {
        to = cut + static_cast<std::uint64_t>(static_cast<const char*>(lf) - look) + 1;
      }
      cut += static_cast<std::uint64_t>(got);
    }
    if (to == 0) break;  // a long line, or the end of what can be read
    std::unique_ptr<Piece> piece = pieces.fresh();
    piece->atInputStart = from == extent.position;
    piece->from = from;
    piece->to = to;
    handed = pieces.hand(std::move(piece));
    from = to;
  }
  if (handed) handed = pieces.writeAll();
  if (!handed) {
    if (pieces.inputEnded()) {
      // At the 0x1A that ends the text: read no further than its piece.
      input.moveUntranslatedTo(pieces.stoppedAt());
      return;
    }
    // From the piece that could not be read whole.
    from = pieces.stoppedAt();
  }
  // The rest read in order through the stream, so that a failed read is
  // its read error.
  OffsetInput rest(input, from, OffsetInput::Reads::kAsTheSource);
  wrapSerially(rest, output, settings, from == extent.position);
  // Where a run that read the source in order leaves it: at its end.
  input.moveUntranslatedTo(rest.at());
}

}  // namespace

void wrapOnThreads(platform::TextInput& input, platform::TextOutput& output,
                   const WrapSettings& settings, int threads, std::size_t pieceBytes) {
  threads = std::min(threads, kMostStreamThreads);
  // A pipe is read in order, and one thread keeps up with what it brings.
  if (const auto extent = input.positionedSource();
      extent && extent->end - extent->position > 2 * pieceBytes) {
    wrapReadAtOffsets(input, output, settings, threads, pieceBytes, *extent);
    return;
  }
  wrapSerially(input, output, settings, true);
}

}  // namespace kestrune::wrapping
