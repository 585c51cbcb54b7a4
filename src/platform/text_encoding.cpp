#include "platform/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include <iconv.h>
#include <strings.h>
#include <sys/mman.h>
#include <uchardet/uchardet.h>

#include "platform/utf8_sequence.h"

namespace kestrune::platform {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t openConverter(const char* to, const char* from) {
  const iconv_t cd = iconv_open(to, from);
  return cd == kNoConverter ? nullptr : cd;
}

void closeConverter(void* cd) {
  if (cd != nullptr) iconv_close(static_cast<iconv_t>(cd));
}

// By Encoding: the name a user reads, and glibc's iconv name.
struct EncodingNames {
  const char* shown;
  const char* iconv;
};
constexpr EncodingNames kNames[] = {
    {"Shift-JIS", "CP932"},    {"UTF-8", "UTF-8"},       {"EUC-JP", "EUC-JP-MS"},
    {"UTF-16LE", "UTF-16LE"}, {"UTF-16BE", "UTF-16BE"},
};
static_assert(std::size(kNames) == static_cast<std::size_t>(Encoding::kUtf16Be) + 1,
              "a name for every encoding");

const EncodingNames& namesOf(Encoding encoding) {
  const auto index = static_cast<std::size_t>(encoding);
  return kNames[index < std::size(kNames) ? index : 0];
}

const char* iconvName(Encoding encoding) { return namesOf(encoding).iconv; }

bool isShiftJisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isShiftJisTrail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Whether `text` is valid in the encoding; `whole` false lets a sequence
// cut off at the end pass. `high` tells whether a byte above 0x7F was met.
bool validUtf8(std::string_view text, bool whole, bool& high) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    high = true;
    const int length = utf8SequenceAt(s + i, text.size() - i);
    if (length < 0) return !whole;
    if (length == 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

bool validShiftJis(std::string_view text, bool whole) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = s[i];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    if (!isShiftJisLead(b)) return false;
    if (i + 1 == text.size()) return !whole;
    if (!isShiftJisTrail(s[++i])) return false;
  }
  return true;
}

bool validEucJp(std::string_view text, bool whole) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = s[i];
    if (b < 0x80) continue;
    int trails = 0;
    unsigned char low = 0xA1;
    unsigned char high = 0xFE;
    if (b == 0x8E) {
      trails = 1;
      high = 0xDF;  // half-width katakana
    } else if (b == 0x8F) {
      trails = 2;  // JIS X 0212
    } else if (b >= 0xA1 && b <= 0xFE) {
      trails = 1;
    } else {
      return false;
    }
    for (int t = 0; t < trails; ++t) {
      if (i + 1 == n) return !whole;
      const unsigned char c = s[++i];
      if (c < low || c > high) return false;
      high = 0xFE;
    }
  }
  return true;
}

// uchardet's answer for `text`, where the bytes are valid both ways.
bool detectorSaysEucJp(std::string_view text) {
  uchardet_t detector = uchardet_new();
  if (detector == nullptr) return false;
  bool eucJp = false;
  if (uchardet_handle_data(detector, text.data(), text.size()) == 0) {
    uchardet_data_end(detector);
    const char* found = uchardet_get_charset(detector);
    eucJp = found != nullptr && strcasecmp(found, "EUC-JP") == 0;
  }
  uchardet_delete(detector);
  return eucJp;
}

// The form of a character in the table of an encoding, packed: its bytes
// (at most three) from the lowest byte up, then its length in the highest;
// 0 where there is none. One store of four bytes writes a form whatever its
// length, the next form writing over what lies past it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed forms are stored low byte first");
using PackedForm = std::uint32_t;
inline unsigned formLength(PackedForm form) { return form >> 24; }

// What iconv makes of `bytes` as one whole character, into `out` (8 bytes);
// the length, 0 where it makes nothing of it.
std::size_t convertOne(iconv_t cd, const char* bytes, std::size_t n, char* out) {
  char in[4];
  std::memcpy(in, bytes, n);
  char* ip = in;
  char* op = out;
  std::size_t il = n;
  std::size_t ol = 8;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return 0;
  return static_cast<std::size_t>(op - out);
}

PackedForm pack(const char* bytes, std::size_t n) {
  if (n == 0 || n > 3) return 0;
  unsigned char packed[4] = {};
  std::memcpy(packed, bytes, n);
  packed[3] = static_cast<unsigned char>(n);
  PackedForm form;
  std::memcpy(&form, packed, 4);
  return form;
}

// Every code of code page 932, by lead << 8 | trail and single bytes by
// 0x00XX, in one encoding as glibc's iconv writes it.
struct ShiftJisForms {
  PackedForm forms[0x10000] = {};

  explicit ShiftJisForms(const char* encoding) {
    const iconv_t cd = iconv_open(encoding, "CP932");
    if (cd == kNoConverter) return;
    char out[8];
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      if (isShiftJisLead(static_cast<unsigned char>(b))) continue;
      const char c = static_cast<char>(b);
      forms[b] = pack(out, convertOne(cd, &c, 1, out));
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!isShiftJisLead(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!isShiftJisTrail(static_cast<unsigned char>(trail))) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        forms[lead << 8 | trail] = pack(out, convertOne(cd, pair, 2, out));
      }
    }
    iconv_close(cd);
  }
};

const ShiftJisForms& shiftJisToUtf8() {
  static const auto* const kTable = new ShiftJisForms("UTF-8");
  return *kTable;
}

const ShiftJisForms& shiftJisToEucJp() {
  static const auto* const kTable = new ShiftJisForms("EUC-JP-MS");
  return *kTable;
}

// EUC-JP characters of two bytes (A1-FE A1-FE, and 8E before a half-width
// katakana), by lead << 8 | trail: the code page 932 code that stands for
// the same character, as iconv would write its UTF-8 form in code page 932
// (a character that code page 932 has twice, as NEC's row 13 and the
// standard's, is the latter), or 0 where there is none.
struct EucJpToShiftJis {
  std::uint16_t codes[0x10000] = {};

  EucJpToShiftJis() {
    const iconv_t toUtf8 = iconv_open("UTF-8", "EUC-JP-MS");
    const iconv_t toCp932 = iconv_open("CP932", "UTF-8");
    if (toUtf8 != kNoConverter && toCp932 != kNoConverter) {
      const PackedForm* const utf8 = shiftJisToUtf8().forms;
      auto fill = [&](unsigned lead, unsigned trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char u[8];
        const std::size_t un = convertOne(toUtf8, pair, 2, u);
        char c[8];
        const std::size_t cn = un == 0 ? 0 : convertOne(toCp932, u, un, c);
        if (cn == 0 || cn > 2) return;
        const auto* b = reinterpret_cast<const unsigned char*>(c);
        const unsigned code = cn == 1 ? b[0] : (b[0] << 8 | b[1]);
        if (code < 0x80 || utf8[code] != pack(u, un)) return;
        codes[lead << 8 | trail] = static_cast<std::uint16_t>(code);
      };
      for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) fill(lead, trail);
      }
      for (unsigned kana = 0xA1; kana <= 0xDF; ++kana) fill(0x8E, kana);
    }
    if (toUtf8 != kNoConverter) iconv_close(toUtf8);
    if (toCp932 != kNoConverter) iconv_close(toCp932);
  }
};

const EucJpToShiftJis& eucJpToShiftJis() {
  static const auto* const kTable = new EucJpToShiftJis();
  return *kTable;
}

// A text held whole is written once from end to end by the threads that
// decode it: in pages of 4 KiB that is a fault every 4 KiB, thousands on a
// long text, taken by every thread under the one address space. Where the
// host offers large pages for the asking, the memory takes them.
void adviseLargePages(char* at, std::size_t size) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(at) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Decodes the EUC-JP of [s, end) at `o`, which it moves past what it
// writes (never more bytes than it reads); false at a byte or sequence
// that is not read as Shift-JIS (a lone CR with `crs`, any other control
// byte but TAB and LF). A last byte that may begin a sequence, or a CR, is
// left for the next part (`carried` is 1), unless `last`.
bool decodeEucJpPart(const unsigned char* s, const unsigned char* end, bool last, bool crs,
                     char*& out, std::size_t& carried) {
  const std::uint16_t* const codes = eucJpToShiftJis().codes;
  char* o = out;
  carried = 0;
  while (s < end) {
    unsigned b = *s;
    if (b >= 0x20 && b < 0x7F) {
      *o++ = static_cast<char>(b);
      ++s;
      continue;
    }
    if (b >= 0x80) {
      // Pairs come in runs; a pair of two-byte code is written in one store.
      while (end - s >= 2) {
        const unsigned code = codes[b << 8 | s[1]];
        if (code < 0x100) break;
        const std::uint16_t swapped = static_cast<std::uint16_t>(code >> 8 | code << 8);
        std::memcpy(o, &swapped, 2);
        o += 2;
        s += 2;
        if (s == end || (b = *s) < 0x80) break;
      }
      if (s == end || b < 0x80) continue;
      if (s + 1 == end) {
        if (last) return false;
        carried = 1;
        break;
      }
      const unsigned code = codes[b << 8 | s[1]];
      if (code == 0) return false;
      *o++ = static_cast<char>(code);
      s += 2;
      continue;
    }
    if (b == '\r' && crs) {
      if (s + 1 == end) {
        if (last) return false;
        carried = 1;
        break;
      }
      if (s[1] != '\n') return false;
    } else if (b != '\n' && b != '\t') {
      return false;
    }
    *o++ = static_cast<char>(b);
    ++s;
  }
  out = o;
  return true;
}

}  // namespace

const char* encodingName(Encoding encoding) { return namesOf(encoding).shown; }

Encoding detectEncoding(std::string_view prefix, bool whole) {
  if (prefix.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(prefix[0]);
    const auto b1 = static_cast<unsigned char>(prefix[1]);
    if (b0 == 0xFF && b1 == 0xFE) return Encoding::kUtf16Le;
    if (b0 == 0xFE && b1 == 0xFF) return Encoding::kUtf16Be;
  }
  if (prefix.substr(0, 3) == "\xEF\xBB\xBF") return Encoding::kUtf8;
  bool high = false;
  if (validUtf8(prefix, whole, high)) return high ? Encoding::kUtf8 : Encoding::kShiftJis;
  if (!validEucJp(prefix, whole)) return Encoding::kShiftJis;
  if (!validShiftJis(prefix, whole)) return Encoding::kEucJp;
  return detectorSaysEucJp(prefix) ? Encoding::kEucJp : Encoding::kShiftJis;
}

// ---------------------------------------------------------------------------

DecodingInput::DecodingInput(TextInput& source, std::optional<Encoding> from, bool textMode,
                             bool eucJpAsShiftJis)
    : TextInput(textMode), source_(source), asked_(from), mayReadAsShiftJis_(eucJpAsShiftJis) {}

DecodingInput::~DecodingInput() { closeConverter(converter_); }

bool DecodingInput::pull() {
  if (sourceEnded_) return false;
  const std::string_view block = source_.takeBlock();
  if (block.empty()) {
    sourceEnded_ = true;
    return false;
  }
  if (recording_) recorded_.append(block);
  if (consumed_ > 0) {
    pending_.erase(0, consumed_);
    consumed_ = 0;
  }
  pending_.append(block);
  return true;
}

void DecodingInput::stop() {
  sourceEnded_ = true;
  passing_ = {};
  pending_.clear();
  consumed_ = 0;
  recorded_.clear();
}

bool DecodingInput::start() {
  const bool utf16 = asked_ == Encoding::kUtf16Le || asked_ == Encoding::kUtf16Be;
  // A check compares with the text as read, which this would not keep.
  if (recording_) mayReadAsShiftJis_ = false;
  if (mayReadAsShiftJis_ && (!asked_ || asked_ == Encoding::kEucJp)) {
    extent_ = source_.positionedSource();
  }
  if (!asked_ || utf16) {
    const std::size_t wanted = asked_ ? 2 : kDetectionBytes;
    while (pending_.size() < wanted && pull()) {
    }
  }
  if (asked_ && !utf16) {
    encoding_ = *asked_;
  } else if (!asked_) {
    encoding_ = detectEncoding(pending_, sourceEnded_);
  } else if (pending_.size() < 2) {
    return false;
  } else if (pending_.compare(0, 2, "\xFF\xFE") == 0) {
    encoding_ = Encoding::kUtf16Le;
  } else if (pending_.compare(0, 2, "\xFE\xFF") == 0) {
    encoding_ = Encoding::kUtf16Be;
  } else {
    return false;
  }
  if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) consumed_ = 2;
  if (encoding_ == Encoding::kEucJp && mayReadAsShiftJis_ && decodeEucJpAsShiftJis()) {
    asShiftJis_ = true;
    pending_.clear();
    consumed_ = 0;
    sourceEnded_ = true;
  } else if (encoding_ != Encoding::kShiftJis && encoding_ != Encoding::kUtf8) {
    converter_ = openConverter("UTF-8", iconvName(encoding_));
  }
  if (encoding_ != Encoding::kShiftJis) setUtf8Text();
  return true;
}

std::size_t DecodingInput::convert(char* to, std::size_t size) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const bool utf16 = encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be;
  char* out = to;
  std::size_t outLeft = size;
  while (consumed_ < pending_.size() && outLeft >= 4) {
    char* in = pending_.data() + consumed_;
    std::size_t inLeft = pending_.size() - consumed_;
    const std::size_t result =
        iconv(static_cast<iconv_t>(converter_), &in, &inLeft, &out, &outLeft);
    consumed_ = pending_.size() - inLeft;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;
    if (errno == EINVAL && !sourceEnded_) break;
    // Bytes that begin no character: passed as they are, where UTF-8 can
    // carry them; UTF-16 units cannot be, and take U+FFFD.
    if (outLeft < 4) break;
    if (utf16) {
      std::memcpy(out, kReplacement, 3);
      out += 3;
      outLeft -= 3;
      consumed_ += std::min<std::size_t>(2, pending_.size() - consumed_);
    } else {
      *out++ = pending_[consumed_++];
      --outLeft;
    }
  }
  return static_cast<std::size_t>(out - to);
}

bool DecodingInput::decodeEucJpAsShiftJis() {
  static constexpr std::size_t kMostUnpositioned = 1 << 20;
  // The UTF-8 text mode passes a CR that no LF follows, which the
  // Shift-JIS wrapper would not take as the UTF-8 wrapper does; without
  // text mode, no CR reaches either wrapper as the same thing.
  const bool crs = textMode();
  std::size_t carried = 0;
  if (!extent_) {
    while (pending_.size() <= kMostUnpositioned && pull()) {
    }
    if (!sourceEnded_ || pending_.size() > kMostUnpositioned) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(pending_.data());
    shiftJis_ = std::make_unique<char[]>(pending_.size() + 1);
    char* o = shiftJis_.get();
    if (!decodeEucJpPart(s, s + pending_.size(), true, crs, o, carried)) {
      shiftJis_.reset();
      return false;
    }
    shiftJisSize_ = static_cast<std::size_t>(o - shiftJis_.get());
    return true;
  }
  const std::uint64_t length = extent_->end > extent_->position ? extent_->end - extent_->position : 0;
  // The text is held whole, decoded; past this a file takes the
  // converter's path, whose memory does not grow with the file.
  static constexpr std::uint64_t kMostPositioned = std::uint64_t{64} << 20;
  if (length > kMostPositioned) return false;
  // Read and decoded in place: decoded, no part is longer than it was.
  const auto size = static_cast<std::size_t>(length);
  shiftJis_.reset(new char[size + 1]);
  adviseLargePages(shiftJis_.get(), size + 1);
  char* const text = shiftJis_.get();
  // Parts of about the same size, each ending after an LF (which no
  // sequence holds), read and decoded side by side.
  struct Part {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t decodedTo = 0;
    bool read = false;
    bool decoded = false;
  };
  static constexpr std::size_t kThreadFrom = 4 << 20;
  static constexpr std::size_t kMostThreads = 8;
  const std::size_t count =
      size < kThreadFrom ? 1 : std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads_)), kMostThreads);
  std::vector<Part> parts(count);
  for (std::size_t k = 0; k < count; ++k) {
    parts[k].from = size * k / count;
    parts[k].to = size * (k + 1) / count;
  }
  const std::uint64_t at = extent_->position;
  auto readPart = [&](Part& part) {
    std::size_t done = part.from;
    while (done < part.to) {
      const std::ptrdiff_t n = source_.readUntranslatedAt(text + done, part.to - done, at + done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    part.read = true;
  };
  auto decodePart = [&](Part& part, bool last) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    char* o = text + part.from;
    std::size_t cut = 0;
    part.decoded = decodeEucJpPart(s + part.from, s + part.to, last, crs, o, cut) && cut == 0;
    part.decodedTo = static_cast<std::size_t>(o - text);
  };
  auto onThreads = [&](auto&& each) {
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < count; ++k) {
      try {
        helpers.emplace_back([&, k] { each(k); });
      } catch (const std::system_error&) {
        each(k);  // the host has no more threads to give
      }
    }
    each(0);
    for (std::thread& t : helpers) t.join();
  };
  onThreads([&](std::size_t k) { readPart(parts[k]); });
  for (const Part& part : parts) {
    if (!part.read) {
      shiftJis_.reset();
      return false;
    }
  }
  // A file that grew meanwhile takes the converter's path, read in order.
  char probe;
  if (source_.readUntranslatedAt(&probe, 1, at + size) != 0) {
    shiftJis_.reset();
    return false;
  }
  // Each cut moved to after the next LF; a part left without one joins the next.
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const void* lf = std::memchr(text + parts[k].to, '\n', parts[k + 1].to - parts[k].to);
    const std::size_t cut =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1 : parts[k + 1].to;
    parts[k].to = cut;
    parts[k + 1].from = cut;
  }
  onThreads([&](std::size_t k) { decodePart(parts[k], k + 1 == count); });
  std::size_t end = 0;
  for (const Part& part : parts) {
    if (!part.decoded) {
      shiftJis_.reset();
      return false;
    }
    const std::size_t n = part.decodedTo - part.from;
    if (end != part.from) std::memmove(text + end, text + part.from, n);
    end += n;
  }
  shiftJisSize_ = end;
  return true;
}

std::optional<TextInput::Extent> DecodingInput::positionedSource() {
  if (!asShiftJis_ || shiftJisAt_ != 0) return std::nullopt;
  return Extent{0, shiftJisSize_};
}

std::ptrdiff_t DecodingInput::readUntranslatedAt(char* to, std::size_t size,
                                                 std::uint64_t offset) {
  if (!asShiftJis_) return -1;
  if (offset >= shiftJisSize_) return 0;
  const std::size_t n = std::min<std::size_t>(size, shiftJisSize_ - offset);
  std::memcpy(to, shiftJis_.get() + offset, n);
  return static_cast<std::ptrdiff_t>(n);
}

bool DecodingInput::moveUntranslatedTo(std::uint64_t offset) {
  if (!asShiftJis_) return false;
  shiftJisAt_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, shiftJisSize_));
  return true;
}

std::ptrdiff_t DecodingInput::readRaw(char* buffer, std::size_t size) {
  if (asShiftJis_) {
    const std::size_t n = std::min(size, shiftJisSize_ - shiftJisAt_);
    std::memcpy(buffer, shiftJis_.get() + shiftJisAt_, n);
    shiftJisAt_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  if (converter_ == nullptr && consumed_ == pending_.size()) {
    // Bytes that pass unchanged are copied once, from the source's block
    // to this stream's buffer, once what deciding read is taken.
    if (passing_.empty() && !sourceEnded_) {
      passing_ = source_.takeBlock();
      if (passing_.empty()) {
        sourceEnded_ = true;
      } else if (recording_) {
        recorded_.append(passing_);
      }
    }
    if (passing_.empty()) return source_.readError() ? -1 : 0;
    const std::size_t n = std::min(size, passing_.size());
    std::memcpy(buffer, passing_.data(), n);
    passing_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }
  for (;;) {
    std::size_t produced = 0;
    if (converter_ == nullptr) {
      produced = std::min(size, pending_.size() - consumed_);
      std::memcpy(buffer, pending_.data() + consumed_, produced);
      consumed_ += produced;
    } else {
      produced = convert(buffer, size);
    }
    if (produced > 0) return static_cast<std::ptrdiff_t>(produced);
    if (!pull()) {
      // What is left is a sequence that the end cut off.
      if (converter_ != nullptr && consumed_ < pending_.size()) continue;
      return source_.readError() ? -1 : 0;
    }
  }
}

// ---------------------------------------------------------------------------

EncodingOutput::EncodingOutput(TextOutput& to, Encoding from, Encoding encoding, bool crlf)
    : TextOutput(false), to_(to), from_(from), encoding_(encoding), crlf_(crlf) {
  if (from_ == Encoding::kShiftJis && encoding_ == Encoding::kUtf8) {
    forms_ = shiftJisToUtf8().forms;
  } else if (from_ == Encoding::kShiftJis && encoding_ == Encoding::kEucJp) {
    forms_ = shiftJisToEucJp().forms;
  } else if (from_ != encoding_) {
    converter_ = openConverter(iconvName(encoding_), iconvName(from_));
  }
}

EncodingOutput::~EncodingOutput() {
  closeConverter(converter_);
  closeConverter(nearest_);
  discardBuffer();
}

bool EncodingOutput::writeRaw(const char* bytes, std::size_t size) {
  encode(bytes, size, false);
  return !to_.failed();
}

namespace {

// Bytes kept in memory as they were written.
class AppendingOutput final : public TextOutput {
 public:
  explicit AppendingOutput(std::string& to) : TextOutput(false), to_(to) {}

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override {
    to_.append(bytes, size);
    return true;
  }

 private:
  std::string& to_;
};

}  // namespace

void EncodingOutput::encodeApart(std::string_view wrapped, bool atStart, std::string& encoded,
                                 std::uint64_t& unmappable) const {
  AppendingOutput sink(encoded);
  EncodingOutput apart(sink, from_, encoding_, crlf_);
  apart.atStart_ = atStart;
  // The room the table's encoding writes into, kept by each thread: a
  // fresh one for every piece would have the host map its pages anew.
  thread_local std::string room;
  apart.out_.swap(room);
  apart.encode(wrapped.data(), wrapped.size(), true);
  apart.out_.swap(room);
  sink.flush();
  unmappable += apart.unmappable_;
}

void EncodingOutput::writeEncoded(std::string_view encoded, std::uint64_t unmappable) {
  flush();
  atStart_ = false;
  unmappable_ += unmappable;
  to_.writeTranslated(encoded);
}

bool EncodingOutput::finish() {
  const bool flushed = flush();
  if (!carry_.empty()) encode("", 0, true);
  return flushed && !to_.failed();
}

void EncodingOutput::encode(const char* bytes, std::size_t size, bool last) {
  std::string joined;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    carry_.clear();
    joined.append(bytes, size);
    bytes = joined.data();
    size = joined.size();
  }
  if (atStart_ && size > 0) {
    atStart_ = false;
    if (from_ == Encoding::kUtf8 && encoding_ != Encoding::kUtf8 &&
        std::string_view(bytes, size).substr(0, 3) == "\xEF\xBB\xBF") {
      bytes += 3;
      size -= 3;
    }
  }
  if (from_ == encoding_) {
    emit(std::string_view(bytes, size));
  } else if (forms_ != nullptr) {
    encodeShiftJisByTable(forms_, bytes, size, last);
  } else {
    encodeWithIconv(bytes, size, last);
  }
}

void EncodingOutput::emit(std::string_view bytes) {
  if (!crlf_) {
    to_.writeTranslated(bytes);
    return;
  }
  std::string& out = out_;
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 16 + 16);
  for (const char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  to_.writeTranslated(out);
}

void EncodingOutput::encodeShiftJisByTable(const PackedForm* forms, const char* bytes,
                                           std::size_t size, bool last) {
  // The nearest form of a character may take 8 bytes for its two.
  if (out_.size() < size * 4 + 16) out_.resize(size * 4 + 16);
  char* out = out_.data();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = s + size;
  // A character without a form: into UTF-8 the bytes pass as the wrapper
  // took them (a pair that code page 932 leaves unused passes whole); into
  // EUC-JP a pair takes its nearest form, as iconv's conversion does.
  const bool pairsPass = encoding_ == Encoding::kUtf8;
  auto rare = [&](unsigned b) {
    ++s;
    const PackedForm form = forms[b];
    if (form != 0) {  // half-width katakana
      std::memcpy(out, &form, 4);
      out += formLength(form);
    } else if (isShiftJisLead(static_cast<unsigned char>(b)) && s < end && isShiftJisTrail(*s)) {
      if (pairsPass) {
        *out++ = static_cast<char>(b);
        *out++ = static_cast<char>(*s);
      } else {
        out += writeNearest(const_cast<char*>(reinterpret_cast<const char*>(s - 1)), 2, out);
      }
      ++s;
    } else {
      *out++ = static_cast<char>(b);
    }
  };
  while (s + 1 < end) {
    unsigned b = s[0];
    if (b < 0x80) {
      if (crlf_) {
        if (b == '\n') *out++ = '\r';
        *out++ = static_cast<char>(b);
        ++s;
        continue;
      }
      // ASCII passes as it is, eight bytes at a time where it runs on.
      std::uint64_t eight;
      while (end - s >= 8) {
        std::memcpy(&eight, s, 8);
        if ((eight & 0x8080808080808080ULL) != 0) break;
        std::memcpy(out, &eight, 8);
        s += 8;
        out += 8;
      }
      while (s < end && *s < 0x80) *out++ = static_cast<char>(*s++);
      continue;
    }
    // Most of a Japanese text is pairs, looked up first, two at a time
    // while both have forms: the second lookup does not wait for the first.
    while (end - s >= 4 && s[2] >= 0x80) {
      const PackedForm one = forms[s[0] << 8 | s[1]];
      const PackedForm two = forms[s[2] << 8 | s[3]];
      if (one == 0 || two == 0) break;
      std::memcpy(out, &one, 4);
      out += formLength(one);
      std::memcpy(out, &two, 4);
      out += formLength(two);
      s += 4;
      if (s == end || *s < 0x80) break;
    }
    if (end - s < 2 || *s < 0x80) continue;
    b = *s;
    const PackedForm pair = forms[b << 8 | s[1]];
    if (pair != 0) {
      std::memcpy(out, &pair, 4);
      out += formLength(pair);
      s += 2;
      continue;
    }
    rare(b);
  }
  if (s < end) {
    const unsigned b = *s;
    if (b < 0x80) {
      if (b == '\n' && crlf_) *out++ = '\r';
      *out++ = static_cast<char>(b);
    } else if (isShiftJisLead(static_cast<unsigned char>(b)) && !last) {
      carry_.assign(1, static_cast<char>(b));
    } else {
      rare(b);
    }
  }
  to_.writeTranslated(std::string_view(out_.data(), static_cast<std::size_t>(out - out_.data())));
}

std::size_t EncodingOutput::writeNearest(char* in, std::size_t length, char* to) {
  // The nearest form that the library's transliteration gives, else "?".
  ++unmappable_;
  if (!nearestTried_) {
    nearestTried_ = true;
    std::string target = iconvName(encoding_);
    target += "//TRANSLIT";
    nearest_ = openConverter(target.c_str(), iconvName(from_));
  }
  std::size_t nearest = 0;
  if (nearest_ != nullptr) {
    const auto tr = static_cast<iconv_t>(nearest_);
    iconv(tr, nullptr, nullptr, nullptr, nullptr);
    char* ti = in;
    std::size_t tl = length;
    char* op = to;
    std::size_t ol = 8;
    if (iconv(tr, &ti, &tl, &op, &ol) != static_cast<std::size_t>(-1) && tl == 0) {
      nearest = 8 - ol;
    }
  }
  if (nearest == 0) *to = '?';
  return nearest == 0 ? 1 : nearest;
}

std::size_t EncodingOutput::runAt(const char* in, std::size_t left) const {
  static constexpr std::size_t kRun = 4096;
  if (left <= kRun) return left;
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  std::size_t end = kRun;
  if (from_ == Encoding::kUtf8) {
    while (end < left && (s[end] & 0xC0) == 0x80) ++end;
  } else {
    // A byte below 0x40 is neither a lead nor a trail byte.
    while (end < left && s[end - 1] >= 0x40) ++end;
  }
  return end;
}

void EncodingOutput::encodeWithIconv(const char* bytes, std::size_t size, bool last) {
  std::string converted;
  converted.resize(size * 2 + 16);
  char* in = const_cast<char*>(bytes);
  std::size_t inLeft = size;
  std::size_t done = 0;
  const auto cd = static_cast<iconv_t>(converter_);
  while (inLeft > 0) {
    char* out = converted.data() + done;
    std::size_t outLeft = converted.size() - done;
    const std::size_t run = runAt(in, inLeft);
    std::size_t runLeft = run;
    const std::size_t result = iconv(cd, &in, &runLeft, &out, &outLeft);
    inLeft -= run - runLeft;
    done = converted.size() - outLeft;
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG || outLeft < 16) {
      converted.resize(converted.size() * 2 + 16);
      continue;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(in);
    std::size_t length = 1;
    bool character = false;
    if (from_ == Encoding::kUtf8) {
      const int n = utf8SequenceAt(s, inLeft);
      if (n < 0 && !last) {
        carry_.assign(in, inLeft);
        break;
      }
      character = n > 0;
      if (character) length = static_cast<std::size_t>(n);
    } else if (isShiftJisLead(s[0])) {
      if (inLeft == 1 && !last) {
        carry_.assign(in, inLeft);
        break;
      }
      character = inLeft > 1 && isShiftJisTrail(s[1]);
      if (character) length = 2;
    } else {
      character = s[0] >= 0xA1 && s[0] <= 0xDF;
    }
    if (!character) {
      converted[done++] = *in;
    } else {
      done += writeNearest(in, length, converted.data() + done);
    }
    in += length;
    inLeft -= length;
  }
  emit(std::string_view(converted.data(), done));
}

// ---------------------------------------------------------------------------

bool ComparingOutput::writeRaw(const char* bytes, std::size_t size) {
  if (differs_) return true;
  std::size_t i = 0;
  while (i < size) {
    // The bytes up to the reference's next CR compare at once.
    const char* const reference = reference_.data() + at_;
    const std::size_t left = reference_.size() - at_;
    const void* cr = std::memchr(reference, '\r', std::min(left, size - i));
    const std::size_t span =
        cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - reference)
                      : std::min(left, size - i);
    if (std::memcmp(reference, bytes + i, span) != 0) break;
    at_ += span;
    i += span;
    if (i == size) break;
    if (at_ + 1 < reference_.size() && reference_[at_] == '\r' && reference_[at_ + 1] == '\n') {
      ++at_;
    }
    // The wrapper writes nothing that it has not read; a byte beyond the
    // reference read so far is one that the input does not hold there.
    if (at_ >= reference_.size() || reference_[at_] != bytes[i]) break;
    ++at_;
    ++i;
  }
  if (i < size) {
    differs_ = true;
    reference_.clear();
    at_ = 0;
    if (reader_ != nullptr) reader_->stop();
    return true;
  }
  if (at_ > kDetectionBytes) {
    reference_.erase(0, at_);
    at_ = 0;
  }
  return true;
}

bool ComparingOutput::differs() {
  flush();
  return differs_ || at_ != reference_.size();
}

}  // namespace kestrune::platform
