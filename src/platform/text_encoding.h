// The encodings of texts at the edges of the wrapper. The wrapper reads and
// writes Shift-JIS or UTF-8; an input in another encoding is decoded into
// UTF-8 as it is read, and an output is encoded as it is written, so a text
// is laid out on its characters whatever encoding it comes in or goes out.
// Conversions are glibc's iconv, except Shift-JIS into UTF-8, which is a
// table made from it once.
#ifndef KESTRUNE_PLATFORM_TEXT_ENCODING_H_
#define KESTRUNE_PLATFORM_TEXT_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_stream.h"

namespace kestrune::platform {

// EUC-JP is read and written as glibc's EUC-JP-MS, which holds the
// characters of code page 932 (NEC and IBM extensions among them) and
// JIS X 0212 in its three-byte form; plain EUC-JP lacks the former.
enum class Encoding : std::uint8_t { kShiftJis, kUtf8, kEucJp, kUtf16Le, kUtf16Be };

// "Shift-JIS", "UTF-8", "EUC-JP", "UTF-16LE", "UTF-16BE".
const char* encodingName(Encoding encoding);

// How many bytes of an input an `auto` decision looks at: the first 64 KiB.
constexpr std::size_t kDetectionBytes = 64 * 1024;

// The encoding of a text, from its first bytes (`whole`: all of it, else a
// sequence cut off at the end counts as valid). A byte-order mark decides
// (UTF-16 either way, or UTF-8); else UTF-8 where the bytes are valid UTF-8
// with one above 0x7F; else EUC-JP where they are valid EUC-JP and not valid
// Shift-JIS; else Shift-JIS, also for ASCII alone and for bytes valid in
// none. Where they are valid both as Shift-JIS and as EUC-JP, uchardet
// decides: EUC-JP where it names it, else Shift-JIS.
Encoding detectEncoding(std::string_view prefix, bool whole);

// An input read through a conversion into the bytes the wrapper reads:
// Shift-JIS stays Shift-JIS, every other encoding becomes UTF-8, except
// an EUC-JP text that may be read as Shift-JIS (see the constructor). A byte
// that begins no character of the encoding passes unchanged (UTF-16: an
// unpaired surrogate or a last odd byte becomes U+FFFD). The text-mode
// translation is this stream's own, applied to the converted bytes:
// Shift-JIS text mode when the text stays Shift-JIS, else UTF-8 text mode.
class DecodingInput final : public TextInput {
 public:
  // `source` is read in binary mode and must outlive this stream. `from`:
  // none to decide per input (detectEncoding on the first bytes). `textMode`
  // as the stream that would have been opened without a conversion.
  // `eucJpAsShiftJis`: an EUC-JP text whose every character has a code
  // page 932 code that stands for the same character, and whose bytes the
  // UTF-8 text mode and the Shift-JIS wrapper take as the UTF-8 wrapper
  // does (ASCII, tabs, LFs, CR LFs), is read as that Shift-JIS, in UTF-8
  // text mode: table lookups instead of iconv, and the faster wrapper.
  // Told from the whole text before anything is read: a file read at any
  // offset is scanned through, any other source up to 1 MiB.
  DecodingInput(TextInput& source, std::optional<Encoding> from, bool textMode,
                bool eucJpAsShiftJis = false);
  ~DecodingInput() override;

  // Before the first read: reads what deciding needs and decides. False
  // when the text cannot be read in the encoding asked: UTF-16 that does
  // not begin with a byte-order mark.
  bool start();
  // After start(): the encoding taken. Shift-JIS stays so; any other
  // reaches the wrapper as UTF-8, unless decodesToUtf8() says otherwise.
  Encoding encoding() const { return encoding_; }
  bool decodesToUtf8() const { return encoding_ != Encoding::kShiftJis && !asShiftJis_; }
  // Before start(): every byte read from the source is kept in
  // recorded(), as the source had it, until the reader takes it away.
  void startRecording() { recording_ = true; }
  // Before start(): how many threads may decode a text held whole.
  void decodeOnThreads(int threads) { threads_ = threads; }
  std::string& recorded() { return recorded_; }
  // The source counts as ended from now on: what is still buffered is read,
  // and nothing more. For a reader that has learnt what it wanted.
  void stop();

  // An EUC-JP text read as Shift-JIS is held decoded, and may be read at
  // any offset of that, by several threads at once; any other is not.
  std::optional<Extent> positionedSource() override;
  std::ptrdiff_t readUntranslatedAt(char* to, std::size_t size, std::uint64_t offset) override;
  bool moveUntranslatedTo(std::uint64_t offset) override;

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override;

 private:
  // Appends the source's next block to pending_; false at its end.
  bool pull();
  std::size_t convert(char* to, std::size_t size);
  // The whole text decoded into shiftJis_, where it may be read so; false
  // (and nothing of this stream changed but what pull() reads) where not.
  bool decodeEucJpAsShiftJis();

  TextInput& source_;
  std::optional<Encoding> asked_;
  Encoding encoding_ = Encoding::kShiftJis;
  void* converter_ = nullptr;  // iconv_t; null where the bytes pass unchanged
  std::string pending_;        // bytes of the source not yet converted
  std::size_t consumed_ = 0;   // of pending_
  std::string_view passing_;   // of the source's last block, passing unchanged
  bool sourceEnded_ = false;
  bool recording_ = false;
  std::string recorded_;
  bool mayReadAsShiftJis_;
  std::optional<Extent> extent_;  // of the source, taken before it is read
  bool asShiftJis_ = false;
  std::unique_ptr<char[]> shiftJis_;  // the text so read
  std::size_t shiftJisSize_ = 0;
  int threads_ = 1;
  std::size_t shiftJisAt_ = 0;
};

// An output that encodes what the wrapper writes (Shift-JIS or UTF-8, lines
// ending in LF) into `encoding` on `to`, lines ending in CR LF where
// `crlf`. A character that `encoding` lacks is written as the nearest form
// iconv gives, or "?", and counted; bytes that are no character of the text
// pass unchanged. A UTF-8 byte-order mark at the start is dropped where the
// output is not UTF-8. Binary itself; writes reach `to` unchanged by its
// text mode (writeTranslated).
class EncodingOutput final : public TextOutput {
 public:
  EncodingOutput(TextOutput& to, Encoding from, Encoding encoding, bool crlf);
  ~EncodingOutput() override;

  // Flushes this stream into `to`, with a sequence that the end cut off;
  // `to` itself is not flushed. False when a write so far failed.
  bool finish();
  // Characters written in a nearest form or as "?".
  std::uint64_t unmappable() const { return unmappable_; }

  // For a writer whose other threads encode pieces of the text apart, each
  // beginning at the start or after an LF and ending after one: `wrapped`
  // encoded as this stream would write it, appended to `encoded`, and the
  // characters written in a nearest form added to `unmappable`. Safe on
  // several threads at once.
  void encodeApart(std::string_view wrapped, bool atStart, std::string& encoded,
                   std::uint64_t& unmappable) const;
  // Writes what encodeApart made, in the order of the text.
  void writeEncoded(std::string_view encoded, std::uint64_t unmappable);

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override;

 private:
  void encode(const char* bytes, std::size_t size, bool last);
  // Shift-JIS into UTF-8 or EUC-JP through a table of every code's form.
  void encodeShiftJisByTable(const std::uint32_t* forms, const char* bytes, std::size_t size,
                             bool last);
  // The nearest form of the character at `in` (`length` bytes) written at
  // `to` (room for 8 bytes), else "?"; counted. Returns the bytes written.
  std::size_t writeNearest(char* in, std::size_t length, char* to);
  void encodeWithIconv(const char* bytes, std::size_t size, bool last);
  // How much of `in` the converter takes at once: about 4 KiB, ending where
  // a character begins. At a character that it cannot write, glibc's iconv
  // converts again all the input it was given before it; in runs, a text
  // full of such characters costs a run for each, not the rest of a write.
  std::size_t runAt(const char* in, std::size_t left) const;
  void emit(std::string_view bytes);

  TextOutput& to_;
  Encoding from_;
  Encoding encoding_;
  bool crlf_;
  bool atStart_ = true;
  void* converter_ = nullptr;  // iconv_t
  // iconv_t transliterating for writeNearest, opened at the first
  // character that needs it.
  void* nearest_ = nullptr;
  bool nearestTried_ = false;
  const std::uint32_t* forms_ = nullptr;  // of Shift-JIS, where a table encodes
  std::string carry_;          // a sequence cut off at the end of a write
  std::string out_;
  std::uint64_t unmappable_ = 0;
};

// Compares the text written to it with a reference text appended to
// `reference` meanwhile (the input as read: DecodingInput::recorded),
// line ends aside: a CR right before an LF of the reference is not
// compared. Nothing is written anywhere. On the first difference the
// reading of `reader` (if given) is stopped: the rest cannot undo it.
class ComparingOutput final : public TextOutput {
 public:
  explicit ComparingOutput(std::string& reference, DecodingInput* reader = nullptr)
      : TextOutput(false), reference_(reference), reader_(reader) {}
  // After the writer and the reference have both ended: whether the two
  // texts differ.
  bool differs();

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override;

 private:
  // Drops the compared part of the reference, and a CR of a CR LF.
  std::string& reference_;
  DecodingInput* reader_;
  std::size_t at_ = 0;
  bool differs_ = false;
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_TEXT_ENCODING_H_
