// Buffered byte streams with the text-mode translation of the original
// platform. Every standard stream and every file stream of the program is one
// of these; the wrapper takes them by reference, so tests run it over memory.
#ifndef KESTRUNE_PLATFORM_TEXT_STREAM_H_
#define KESTRUNE_PLATFORM_TEXT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};
bool operator<(FileTime a, FileTime b);
bool operator==(FileTime a, FileTime b);
inline bool operator>=(FileTime a, FileTime b) { return !(a < b); }

// A readable stream. In text mode every CR (0x0D) is removed and the byte 0x1A
// ends the input; in binary mode the bytes pass unchanged. UTF-8 text mode
// (setUtf8Text) removes only a CR right before an LF, and 0x1A is a byte
// like any other.
//
// get() is an inline buffer operation; the source is asked for a whole block
// only when the buffer is empty. A reader that scans many bytes at a time
// takes whole blocks with takeBlock() instead, and walks them with a pointer
// of its own: no buffer state is stored and reloaded for every byte.
class TextInput {
 public:
  static constexpr int kEnd = -1;

  explicit TextInput(bool textMode = true) : textMode_(textMode) {}
  virtual ~TextInput() = default;
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // The next byte as 0..255, or kEnd once the input has ended or a read has
  // failed. kEnd is sticky: the source is not asked again afterwards.
  int get() {
    if (next_ < end_) return static_cast<unsigned char>(*next_++);
    return refill();
  }

  // Every byte that get() would return before the buffer runs dry, taken at
  // once: the bytes still buffered if there are any, else the next block of
  // the source, translated. Never empty while bytes are left, however many
  // raw blocks the translation empties (all CRs); empty exactly where get()
  // would return kEnd, and failed() is then true, as after that get. The
  // bytes stay valid until the next get() or takeBlock() on this stream.
  // Calls may be mixed with get() freely: each byte is delivered once.
  std::string_view takeBlock() {
    if (next_ == end_ && !fillBuffer()) return {};
    const std::string_view block(next_, static_cast<std::size_t>(end_ - next_));
    next_ = end_;
    return block;
  }

  // Switches a text-mode stream to UTF-8 text mode before its first read; a
  // binary-mode stream stays as it is.
  void setUtf8Text() { utf8Text_ = textMode_; }
  // Switches the stream to binary mode before its first read: a reader that
  // converts the bytes first translates them itself.
  void setBinary() { textMode_ = utf8Text_ = false; }

  // The modes, for a reader that translates a source's bytes itself in a
  // stream of its own.
  bool textMode() const { return textMode_; }
  bool utf8Text() const { return utf8Text_; }

  // A source that is a file read at any offset, so that several threads
  // can read parts of it at once: where this stream stands in it and where
  // it ends now. None for a pipe, a terminal and the like. Only for a
  // stream nothing was taken from yet.
  struct Extent {
    std::uint64_t position = 0;
    std::uint64_t end = 0;
  };
  virtual std::optional<Extent> positionedSource() { return std::nullopt; }
  // Up to `size` bytes of such a source from `offset`, as it has them,
  // without moving the stream: the count, 0 past its end, negative when
  // the read fails. May be called from several threads at once.
  virtual std::ptrdiff_t readUntranslatedAt(char* /*to*/, std::size_t /*size*/,
                                            std::uint64_t /*offset*/) {
    return -1;
  }
  // Moves the stream to `offset` of such a source, as though it had been
  // read up to there; false when it cannot.
  virtual bool moveUntranslatedTo(std::uint64_t /*offset*/) { return false; }
  // readUntranslatedAt as this stream's own read, on its one thread: 0 once
  // the source has ended or a read has failed (readError() tells which).
  std::size_t takeUntranslatedAt(char* to, std::size_t size, std::uint64_t offset);

  // A get has returned kEnd, or takeBlock() an empty block (end of input or a
  // read error).
  bool failed() const { return failed_; }
  // A read failed, as opposed to the input ending. Implies failed() once the
  // buffered bytes before the error have been taken.
  bool readError() const { return readError_; }

  // The permission bits (rwx for user, group and others) of the file read,
  // which an output made from it takes; 0666 where there is no such file.
  std::uint16_t permissions() const { return permissions_; }
  void setPermissions(std::uint16_t bits) { permissions_ = bits & 0777; }
  // When the file read was last changed, as the host told it on opening;
  // none where there is no such file.
  const std::optional<FileTime>& modified() const { return modified_; }
  void setModified(FileTime time) { modified_ = time; }

 protected:
  // Reads up to `size` raw bytes. Returns the count, 0 at the end of the
  // source, or a negative value on a read error.
  virtual std::ptrdiff_t readRaw(char* buffer, std::size_t size) = 0;

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  int refill() {
    return fillBuffer() ? static_cast<unsigned char>(*next_++) : kEnd;
  }
  // Reads raw blocks until one leaves a byte after the translation; false,
  // with failed() set, when the input has ended or failed instead.
  bool fillBuffer();

  const char* next_ = nullptr;
  const char* end_ = nullptr;
  // Removes the CRs of [buffer_, end) that text mode removes and cuts the
  // bytes at a 0x1A, which ends the source; returns the new end.
  char* dropCrs(char* end);
  // UTF-8 text mode: hands out the bytes of [rest_, restEnd_) up to and with
  // the next CR LF, which it turns into an LF.
  void nextLine();

  bool textMode_;
  bool utf8Text_ = false;
  // UTF-8 text mode: the last raw block ended in a CR, held back until the
  // next byte tells whether an LF follows it.
  bool heldCr_ = false;
  // UTF-8 text mode: the bytes of the last raw block not yet handed out.
  char* rest_ = nullptr;
  char* restEnd_ = nullptr;
  bool sourceEnded_ = false;  // 0x1A seen, end of source, or error
  bool failed_ = false;
  bool readError_ = false;
  std::uint16_t permissions_ = 0666;
  std::optional<FileTime> modified_;
  char buffer_[kBufferSize];
};

// A writable stream. In text mode every LF is written as CR LF. A failed write
// is remembered: failed() tells, and later bytes are dropped.
class TextOutput {
 public:
  explicit TextOutput(bool textMode = true) : textMode_(textMode) {}

  // UTF-8 text: every line ends in LF alone, as in binary mode.
  void setUtf8Text() { textMode_ = false; }
  virtual ~TextOutput() = default;
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  void put(unsigned char c) {
    if (c == '\n' && textMode_) putRaw('\r');
    putRaw(c);
  }
  // Same result as put() for every byte of `bytes`; on a write-through
  // stream the bytes are handed to the sink before write() returns.
  void write(std::string_view bytes);
  // Bytes already in this stream's form, as another stream of the same
  // mode wrote them: passed on without the translation.
  void writeTranslated(std::string_view bytes);
  bool textMode() const { return textMode_; }
  // True for a stream that writes its code page 932 text as UTF-8, where a
  // character of a host name marked in a message (kHostCharacterMark, in
  // host_names.h) goes out as the character itself. Any other stream takes
  // no such mark.
  virtual bool showsHostCharacters() const { return false; }

  // Same result as write(line) followed by put('\n'), for a line that the
  // caller knows to hold no LF: a single copy into the buffer, without the
  // search for LFs that write() makes. An LF in `line` would pass without
  // its CR.
  // GCC takes the size + 2 of the test for one that may wrap round and
  // warns of a copy past any object, or over itself; no view is that large. Said to it in
  // code instead, the line costs a few percent more instructions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  void writeLine(std::string_view line) {
    // The room left is never more than the buffer, so a line longer than
    // the buffer fails the one test of room. The CR is stored either way,
    // in the room kept for it, and kept only in text mode: a store where a
    // branch per line would be.
    const std::size_t size = line.size();
    if (static_cast<std::size_t>(end_ - next_) >= size + 2 && !writeThrough_) {
      std::memcpy(next_, line.data(), size);
      next_ += size;
      *next_ = '\r';
      next_ += textMode_ ? 1 : 0;
      *next_++ = '\n';
      return;
    }
    writeLineSlowly(line);
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // The error stream is written through at once, so that a message is on
  // its way before anything else can fail. put() stays buffered.
  void setWriteThrough(bool on) { writeThrough_ = on; }

  // Hands the buffered bytes to the sink. False when any write so far failed.
  bool flush();
  // Flushes and gives the buffer back; the next write takes another. For
  // an output that waits, written, for its turn: the outputs in flight then
  // hold no buffer each. False when any write so far failed.
  bool flushAndRelease();
  // Flushes and releases the sink. False when any write or the release
  // failed. Further output is dropped. Safe to call twice.
  bool close();

  bool failed() const { return failed_; }
  // Where a write failed because the pipe it went to has no reader any
  // more (the host tells so when the signal for it is ignored): the host's
  // words for it. Empty otherwise.
  virtual std::string closedPipeCause() const { return {}; }

 protected:
  // Writes all of `size` bytes; false on failure.
  virtual bool writeRaw(const char* bytes, std::size_t size) = 0;
  // Releases the sink; false on failure.
  virtual bool closeRaw() { return true; }
  // Called by the destructor of a derived class that owns a sink.
  void discardBuffer() { next_ = buffer_.get(); }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void putRaw(char c) {
    if (next_ == end_) flushBuffer();
    *next_++ = c;
  }
  void appendRaw(const char* bytes, std::size_t size);
  void writeLineSlowly(std::string_view line);
  // Hands on what is buffered, taking the buffer first where there is none.
  void flushBuffer();

  // Taken at the first write, so that a stream costs its buffer only while
  // it is written.
  std::unique_ptr<char[]> buffer_;
  char* next_ = nullptr;
  char* end_ = nullptr;  // of buffer_; null with it
  bool textMode_;
  bool writeThrough_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

// Writes all of `size` bytes to `fd`, going on after interrupted and partial
// writes; false when a write fails.
bool writeAllToDescriptor(int fd, const char* bytes, std::size_t size);

// Input from a file descriptor; owns and closes it when `owned`.
class FdInput final : public TextInput {
 public:
  FdInput(int fd, bool owned, bool textMode = true);
  ~FdInput() override;

  // A regular file: pread at any offset, its size as it is now.
  std::optional<Extent> positionedSource() override;
  std::ptrdiff_t readUntranslatedAt(char* to, std::size_t size, std::uint64_t offset) override;
  bool moveUntranslatedTo(std::uint64_t offset) override;

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override;

 private:
  int fd_;
  bool owned_;
};

// Output to a file descriptor; closes it in close() when `owned`.
class FdOutput final : public TextOutput {
 public:
  FdOutput(int fd, bool owned, bool textMode = true);
  ~FdOutput() override;

  std::string closedPipeCause() const override;

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override;
  bool closeRaw() override;

 private:
  int fd_;
  bool owned_;
  int writeError_ = 0;  // errno of the write that failed
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_TEXT_STREAM_H_
