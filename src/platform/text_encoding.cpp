#include "platform/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <iconv.h>
#include <strings.h>
#include <uchardet/uchardet.h>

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

const char* iconvName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kShiftJis:
      return "CP932";
    case Encoding::kUtf8:
      return "UTF-8";
    case Encoding::kEucJp:
      return "EUC-JP-MS";
    case Encoding::kUtf16Le:
      return "UTF-16LE";
    case Encoding::kUtf16Be:
      return "UTF-16BE";
  }
  return "CP932";
}

bool isShiftJisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isShiftJisTrail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The length of the valid UTF-8 sequence at `s`, 0 where none begins
// there; -1 where `s` ends inside one that may still be valid.
int utf8SequenceAt(const unsigned char* s, std::size_t left) {
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= left) return -1;
    const unsigned char c = s[i];
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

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

}  // namespace

const char* encodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kShiftJis:
      return "Shift-JIS";
    case Encoding::kUtf8:
      return "UTF-8";
    case Encoding::kEucJp:
      return "EUC-JP";
    case Encoding::kUtf16Le:
      return "UTF-16LE";
    case Encoding::kUtf16Be:
      return "UTF-16BE";
  }
  return "Shift-JIS";
}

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

DecodingInput::DecodingInput(TextInput& source, std::optional<Encoding> from, bool textMode)
    : TextInput(textMode), source_(source), asked_(from) {}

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
  if (encoding_ != Encoding::kShiftJis && encoding_ != Encoding::kUtf8) {
    converter_ = openConverter("UTF-8", iconvName(encoding_));
  }
  if (decodesToUtf8()) setUtf8Text();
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

std::ptrdiff_t DecodingInput::readRaw(char* buffer, std::size_t size) {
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

namespace {

// Shift-JIS into UTF-8, every code of code page 932 looked up once.
struct Utf8Form {
  char bytes[4] = {};       // the form, then NULs up to four bytes
  std::uint8_t length = 0;  // 0: no character
};

struct ShiftJisToUtf8 {
  Utf8Form forms[0x10000];  // by lead << 8 | trail; single bytes by 0x00XX

  ShiftJisToUtf8() {
    const iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == kNoConverter) return;
    auto fill = [&](unsigned code, const char* bytes, std::size_t n) {
      char in[2];
      std::memcpy(in, bytes, n);
      char out[8];
      char* ip = in;
      char* op = out;
      std::size_t il = n;
      std::size_t ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return;
      const auto length = static_cast<std::size_t>(op - out);
      if (length == 0 || length > 3) return;
      forms[code].length = static_cast<std::uint8_t>(length);
      std::memcpy(forms[code].bytes, out, length);
    };
    for (unsigned b = 0xA1; b <= 0xDF; ++b) {
      const char c = static_cast<char>(b);
      fill(b, &c, 1);
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!isShiftJisLead(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!isShiftJisTrail(static_cast<unsigned char>(trail))) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        fill(lead << 8 | trail, pair, 2);
      }
    }
    iconv_close(cd);
  }
};

const ShiftJisToUtf8& shiftJisToUtf8() {
  static const auto* const kTable = new ShiftJisToUtf8();
  return *kTable;
}

}  // namespace

EncodingOutput::EncodingOutput(TextOutput& to, Encoding from, Encoding encoding, bool crlf)
    : TextOutput(false), to_(to), from_(from), encoding_(encoding), crlf_(crlf) {
  if (from_ == Encoding::kShiftJis && encoding_ == Encoding::kUtf8) {
    shiftJisToUtf8();
  } else if (from_ != encoding_) {
    converter_ = openConverter(iconvName(encoding_), iconvName(from_));
  }
}

EncodingOutput::~EncodingOutput() {
  closeConverter(converter_);
  discardBuffer();
}

bool EncodingOutput::writeRaw(const char* bytes, std::size_t size) {
  encode(bytes, size, false);
  return !to_.failed();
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
  } else if (converter_ == nullptr) {
    encodeShiftJisToUtf8(bytes, size, last);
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

void EncodingOutput::encodeShiftJisToUtf8(const char* bytes, std::size_t size, bool last) {
  const Utf8Form* const forms = shiftJisToUtf8().forms;
  if (out_.size() < size * 3 + 8) out_.resize(size * 3 + 8);
  char* out = out_.data();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = s + size;
  // Most of a Japanese text is pairs: the pair is looked up first, and
  // every form is stored as four bytes, so that one copy of fixed size
  // writes it whatever its length.
  while (s + 1 < end) {
    const Utf8Form& pair = forms[static_cast<unsigned>(s[0]) << 8 | s[1]];
    if (pair.length != 0 && s[0] >= 0x81) {
      std::memcpy(out, pair.bytes, 4);
      out += pair.length;
      s += 2;
      continue;
    }
    const unsigned char b = *s++;
    if (b < 0x80) {
      if (b == '\n' && crlf_) *out++ = '\r';
      *out++ = static_cast<char>(b);
    } else if (forms[b].length != 0) {  // half-width katakana
      std::memcpy(out, forms[b].bytes, 4);
      out += forms[b].length;
    } else {
      // No character: a pair that code page 932 leaves unused (passed
      // whole, as the wrapper took it), a lead byte before a byte that is
      // no trail, or a byte that it leaves unused.
      *out++ = static_cast<char>(b);
      if (isShiftJisLead(b) && s < end && isShiftJisTrail(*s)) *out++ = static_cast<char>(*s++);
    }
  }
  if (s < end) {
    const unsigned char b = *s;
    if (b < 0x80) {
      if (b == '\n' && crlf_) *out++ = '\r';
      *out++ = static_cast<char>(b);
    } else if (isShiftJisLead(b) && !last) {
      carry_.assign(1, static_cast<char>(b));
    } else if (forms[b].length != 0) {
      std::memcpy(out, forms[b].bytes, 4);
      out += forms[b].length;
    } else {
      *out++ = static_cast<char>(b);
    }
  }
  to_.writeTranslated(std::string_view(out_.data(), static_cast<std::size_t>(out - out_.data())));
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
    const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    done = converted.size() - outLeft;
    if (result != static_cast<std::size_t>(-1)) break;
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
      // A character without a form: the nearest one that the library's
      // transliteration gives, else "?".
      ++unmappable_;
      std::string target = iconvName(encoding_);
      target += "//TRANSLIT";
      std::size_t nearest = 0;
      if (const iconv_t tr = iconv_open(target.c_str(), iconvName(from_)); tr != kNoConverter) {
        char* ti = in;
        std::size_t tl = length;
        char* to = converted.data() + done;
        std::size_t ol = 8;
        if (iconv(tr, &ti, &tl, &to, &ol) != static_cast<std::size_t>(-1) && tl == 0) {
          nearest = 8 - ol;
        }
        iconv_close(tr);
      }
      if (nearest == 0) converted[done++] = '?';
      done += nearest;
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
