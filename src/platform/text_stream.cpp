#include "platform/text_stream.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KESTRUNE_WIDE_CR_STEPS 1
#endif

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::platform {

bool TextInput::fillBuffer() {
  if (utf8Text_ && rest_ < restEnd_) {
    nextLine();
    return true;
  }
  while (!sourceEnded_) {
    // A CR held back from the last block goes in front of this one.
    const std::size_t held = heldCr_ ? 1 : 0;
    const std::ptrdiff_t got = readRaw(buffer_ + held, kBufferSize - held);
    if (got < 0) {
      readError_ = true;
      sourceEnded_ = true;
    } else if (got == 0) {
      sourceEnded_ = true;
    }
    char* end = buffer_ + held + (got > 0 ? got : 0);
    if (heldCr_) {
      buffer_[0] = '\r';
      heldCr_ = false;
    }
    if (utf8Text_) {
      if (end != buffer_ && end[-1] == '\r' && !sourceEnded_) {
        // A CR that ends the block waits for the next one, unless nothing
        // follows.
        heldCr_ = true;
        --end;
      }
      if (end != buffer_) {
        rest_ = buffer_;
        restEnd_ = end;
        nextLine();
        return true;
      }
      continue;
    } else if (textMode_) {
      end = dropCrs(end);
    }
    if (end != buffer_) {
      next_ = buffer_;
      end_ = end;
      return true;
    }
  }
  next_ = end_ = nullptr;
  failed_ = true;
  return false;
}

std::size_t TextInput::takeUntranslatedAt(char* to, std::size_t size, std::uint64_t offset) {
  if (!sourceEnded_) {
    const std::ptrdiff_t got = readUntranslatedAt(to, size, offset);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0) readError_ = true;
    sourceEnded_ = true;
  }
  failed_ = true;
  return 0;
}

namespace {

constexpr char kCrByte = '\r';
constexpr char kEndOfText = 0x1A;

#if defined(__SSE2__)
// The CRs and 0x1As among sixteen bytes, a bit each.
unsigned crOrEndMask(__m128i bytes) {
  const __m128i cr = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kCrByte));
  const __m128i eot = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kEndOfText));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(cr, eot)));
}
#endif

// The first CR or 0x1A in [from, end), or `end`.
const char* findCrOrEnd(const char* from, const char* end) {
#if defined(__SSE2__)
  for (; end - from >= 16; from += 16) {
    const unsigned mask = crOrEndMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    if (mask != 0) return from + __builtin_ctz(mask);
  }
#endif
  for (; from != end; ++from) {
    if (*from == kCrByte || *from == kEndOfText) return from;
  }
  return end;
}

// Sixteen bytes a step: once twice that many CRs are dropped, the bytes kept
// trail the bytes read by at least a pair of steps.
constexpr std::ptrdiff_t kStep = 16;

// Past the bytes a step kept up to what it found `at` bytes on: a CR, which
// is dropped, or a 0x1A, which ends the input (true, `in` left on it).
inline bool passFound(const char*& in, char*& out, int at) {
  in += at;
  out += at;
  if (*in == kEndOfText) return true;
  ++in;
  return false;
}

#if defined(KESTRUNE_WIDE_CR_STEPS)
// Where the processor has AVX2, steps of thirty-two bytes, two at a test,
// as the sixteen-byte steps below go; the stores reach sixty-four bytes,
// so at least that many CRs must be behind. Stops where fewer than
// sixty-four bytes are left, or at a 0x1A, and tells which.
[[gnu::target("avx2")]] bool dropCrsWide(const char*& from, char*& to, const char* end) {
  const char* in = from;
  char* out = to;
  const __m256i crs = _mm256_set1_epi8(kCrByte);
  const __m256i ends = _mm256_set1_epi8(kEndOfText);
  bool ended = false;
  while (end - in >= 4 * kStep) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * kStep));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * kStep), high);
    const __m256i lowFound =
        _mm256_or_si256(_mm256_cmpeq_epi8(low, crs), _mm256_cmpeq_epi8(low, ends));
    const __m256i highFound =
        _mm256_or_si256(_mm256_cmpeq_epi8(high, crs), _mm256_cmpeq_epi8(high, ends));
    const __m256i found = _mm256_or_si256(lowFound, highFound);
    if (_mm256_testz_si256(found, found)) {
      in += 4 * kStep;
      out += 4 * kStep;
      continue;
    }
    const auto mask =
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(lowFound))) |
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(highFound))) << 32;
    if (passFound(in, out, __builtin_ctzll(mask))) {
      ended = true;
      break;
    }
  }
  _mm256_zeroupper();
  from = in;
  to = out;
  return ended;
}
#endif

}  // namespace

char* TextInput::dropCrs(char* end) {
  // One pass both drops the CRs and stops at a 0x1A, which ends the input
  // for good, even with bytes behind it. The bytes kept slide down over the
  // CRs dropped before them, first a run between two CRs at a time. Text
  // whose lines end in CR LF has a CR every few dozen bytes, too often for
  // a library call per run: once two steps' worth of CRs are behind, each
  // step stores its sixteen bytes, or a pair of steps its thirty-two,
  // wherever it loaded them, as the store can no longer reach a byte not yet
  // loaded; the bytes it puts past a CR are written over by the next step.
  char* out = buffer_;
  const char* in = buffer_;
  do {
    const char* const stop = findCrOrEnd(in, end);
    const auto run = static_cast<std::size_t>(stop - in);
    if (out != in) std::memmove(out, in, run);
    out += run;
    in = stop;
    if (in == end) return out;
    if (*in == kEndOfText) {
      sourceEnded_ = true;
      return out;
    }
    ++in;
  } while (in - out < 2 * kStep);
#if defined(KESTRUNE_WIDE_CR_STEPS)
  static const bool wide = __builtin_cpu_supports("avx2");
#else
  constexpr bool wide = false;
#endif
#if defined(__SSE2__)
  // Most steps find no CR: two of them share one test, and the pair is
  // stored before it, both bytes kept as they were loaded.
  while (end - in >= 2 * kStep && !(wide && in - out >= 4 * kStep)) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kStep));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kStep), high);
    const __m128i crs = _mm_set1_epi8(kCrByte);
    const __m128i ends = _mm_set1_epi8(kEndOfText);
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(low, crs), _mm_cmpeq_epi8(low, ends)),
                     _mm_or_si128(_mm_cmpeq_epi8(high, crs), _mm_cmpeq_epi8(high, ends)));
    if (_mm_movemask_epi8(found) == 0) {
      in += 2 * kStep;
      out += 2 * kStep;
      continue;
    }
    if (passFound(in, out, __builtin_ctz(crOrEndMask(low) | crOrEndMask(high) << 16))) {
      sourceEnded_ = true;
      return out;
    }
  }
#if defined(KESTRUNE_WIDE_CR_STEPS)
  if (wide && in - out >= 4 * kStep && dropCrsWide(in, out, end)) {
    sourceEnded_ = true;
    return out;
  }
#endif
  while (end - in >= kStep) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const unsigned mask = crOrEndMask(bytes);
    if (mask == 0) {
      in += kStep;
      out += kStep;
      continue;
    }
    if (passFound(in, out, __builtin_ctz(mask))) {
      sourceEnded_ = true;
      return out;
    }
  }
#endif
  for (; in != end; ++in) {
    if (*in == kEndOfText) {
      sourceEnded_ = true;
      return out;
    }
    if (*in != kCrByte) *out++ = *in;
  }
  return out;
}

void TextInput::nextLine() {
  // No byte is moved: the CR of a CR LF becomes the line's LF, and the LF
  // after it is passed over. So the bytes handed out run up to each such
  // line end, a block a line where lines end in CR LF.
  char* cr = static_cast<char*>(std::memchr(rest_, '\r', restEnd_ - rest_));
  while (cr != nullptr && (cr + 1 == restEnd_ || cr[1] != '\n')) {
    cr = static_cast<char*>(std::memchr(cr + 1, '\r', restEnd_ - (cr + 1)));
  }
  next_ = rest_;
  if (cr == nullptr) {
    end_ = restEnd_;
    rest_ = restEnd_;
    return;
  }
  *cr = '\n';
  end_ = cr + 1;
  rest_ = cr + 2;
}

void TextOutput::write(std::string_view bytes) {
  if (!textMode_) {
    appendRaw(bytes.data(), bytes.size());
  } else {
    const char* in = bytes.data();
    const char* end = in + bytes.size();
    while (in < end) {
      const char* lf = static_cast<const char*>(std::memchr(in, '\n', end - in));
      if (lf == nullptr) {
        appendRaw(in, end - in);
        break;
      }
      appendRaw(in, lf - in);
      appendRaw("\r\n", 2);
      in = lf + 1;
    }
  }
  if (writeThrough_) flush();
}

void TextOutput::writeTranslated(std::string_view bytes) {
  if (bytes.size() < kBufferSize) {
    appendRaw(bytes.data(), bytes.size());
  } else {
    // Too large to gain from the buffer: handed on as it is.
    if (buffer_ != nullptr) flushBuffer();
    if (!failed_ && !closed_ && !writeRaw(bytes.data(), bytes.size())) failed_ = true;
  }
  if (writeThrough_) flush();
}

void TextOutput::writeLineSlowly(std::string_view line) {
  appendRaw(line.data(), line.size());
  put('\n');
  if (writeThrough_) flush();
}

void TextOutput::appendRaw(const char* bytes, std::size_t size) {
  while (size > 0) {
    std::size_t room = end_ - next_;
    if (room == 0) {
      flushBuffer();
      room = end_ - next_;
    }
    const std::size_t n = size < room ? size : room;
    std::memcpy(next_, bytes, n);
    next_ += n;
    bytes += n;
    size -= n;
  }
}

void TextOutput::flushBuffer() {
  if (buffer_ == nullptr) {
    buffer_.reset(new char[kBufferSize]);
    next_ = buffer_.get();
    end_ = next_ + kBufferSize;
    return;
  }
  const std::size_t size = next_ - buffer_.get();
  next_ = buffer_.get();
  if (size == 0 || failed_ || closed_) return;
  if (!writeRaw(buffer_.get(), size)) failed_ = true;
}

bool TextOutput::flush() {
  if (buffer_ != nullptr) flushBuffer();
  return !failed_;
}

bool TextOutput::flushAndRelease() {
  const bool written = flush();
  buffer_.reset();
  next_ = end_ = nullptr;
  return written;
}

bool TextOutput::close() {
  if (closed_) return !failed_;
  if (buffer_ != nullptr) flushBuffer();
  closed_ = true;
  if (!closeRaw()) failed_ = true;
  return !failed_;
}

FdInput::FdInput(int fd, bool owned, bool textMode)
    : TextInput(textMode), fd_(fd), owned_(owned) {}

FdInput::~FdInput() {
  if (owned_) ::close(fd_);
}

std::ptrdiff_t FdInput::readRaw(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::optional<TextInput::Extent> FdInput::positionedSource() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return std::nullopt;
  return Extent{static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(st.st_size)};
}

std::ptrdiff_t FdInput::readUntranslatedAt(char* to, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd_, to, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool FdInput::moveUntranslatedTo(std::uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

FdOutput::FdOutput(int fd, bool owned, bool textMode)
    : TextOutput(textMode), fd_(fd), owned_(owned) {}

FdOutput::~FdOutput() {
  // An owner that never called close() has given up on this output; its
  // buffered bytes are not worth a write that nobody checks.
  discardBuffer();
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool writeAllToDescriptor(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool FdOutput::writeRaw(const char* bytes, std::size_t size) {
  if (writeAllToDescriptor(fd_, bytes, size)) return true;
  writeError_ = errno;
  return false;
}

std::string FdOutput::closedPipeCause() const {
  if (writeError_ != EPIPE) return {};
  // The process keeps the C locale: ASCII words.
  char buffer[128];
  return strerror_r(writeError_, buffer, sizeof buffer);
}

bool FdOutput::closeRaw() {
  if (!owned_ || fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // A file system may report a failed write only at close (NFS, quotas).
  return ::close(fd) == 0;
}

}  // namespace kestrune::platform
