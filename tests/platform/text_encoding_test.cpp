/*
 * Compares encoding detection, decoding, encoding and text comparison with bytes made by iconv(1)
 * or written out by hand. encoded() makes inputs and expected results alike; decoded() draws bytes
 * through a DecodingInput, and written() pushes text through an EncodingOutput into a memory sink.
 * On the reading side start() comes first, and the encoding taken is asked for after it. On the
 * writing side finish() comes before the count of unmappable characters and the sink's bytes are
 * read.
 */
#include "platform/text_encoding.h"

#include <string>

#include <gtest/gtest.h>

#include "support/memory_streams.h"
#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

using platform::Encoding;

// `utf8` in `encoding` by iconv(1), an independent converter.
std::string encoded(const std::string& utf8, const char* encoding) {
  // iconv puts a byte-order mark before plain UTF-16 but none before UTF-16BE, so the big-endian
  // cases prepend FE FF themselves.
  ProcessOptions options;
  options.input = utf8;
  return runProcess("/usr/bin/iconv", {"-f", "UTF-8", "-t", encoding}, options).out;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(DetectEncodingTest, DecidesShortAndLongTextsOfEachEncoding) {
  const std::string shortText = "吾輩は猫である。\n";
  // Each line has 33 characters and an LF: 100 bytes in UTF-8, 67 in CP932. The 400 lines thus
  // come to 40000 and 26800 bytes.
  const std::string longText = repeated("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n", 400);
  struct Case {
    const char* name;
    std::string bytes;
    // False when the bytes are only the beginning of a text, so that a character left incomplete
    // at their end does not speak against an encoding.
    bool whole;
    Encoding expected;
  };
  // ASCII alone, the empty text and bytes valid in no encoding expect Shift-JIS: it is the answer
  // when nothing speaks for another encoding. A byte-order mark decides by itself, even when only
  // ASCII follows it.
  const Case kCases[] = {
      {"short Shift-JIS", encoded(shortText, "CP932"), true, Encoding::kShiftJis},
      {"long Shift-JIS", encoded(longText, "CP932"), true, Encoding::kShiftJis},
      {"short UTF-8", shortText, true, Encoding::kUtf8},
      {"long UTF-8 cut inside a character", longText.substr(0, 1000), false, Encoding::kUtf8},
      {"short EUC-JP", encoded(shortText, "EUC-JP-MS"), true, Encoding::kEucJp},
      {"long EUC-JP", encoded(longText, "EUC-JP-MS"), true, Encoding::kEucJp},
      // 8F B0 A1 is also a kanji and a katakana of Shift-JIS, and uchardet
      // needs more to tell.
      {"a JIS X 0212 kanji alone, valid both ways", encoded("丂\n", "EUC-JP-MS"), true,
       Encoding::kShiftJis},
      {"EUC-JP with a JIS X 0212 kanji", encoded(shortText + "丂\n", "EUC-JP-MS"), true,
       Encoding::kEucJp},
      {"UTF-16LE with its mark", encoded(shortText, "UTF-16"), true, Encoding::kUtf16Le},
      {"UTF-16BE with its mark", "\xFE\xFF" + encoded(shortText, "UTF-16BE"), true,
       Encoding::kUtf16Be},
      {"UTF-8 with its mark, ASCII after it", "\xEF\xBB\xBFplain\n", true, Encoding::kUtf8},
      {"ASCII alone", "plain text\r\n", true, Encoding::kShiftJis},
      {"empty", "", true, Encoding::kShiftJis},
      {"valid in none", "\x80\xFF\xFE\x7F\x81", true, Encoding::kShiftJis},
      {"Shift-JIS lead byte last, cut off", encoded("猫", "CP932").substr(0, 1), false,
       Encoding::kShiftJis},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The second detection runs only when the first one disagrees, to put the name of the encoding
    // found into the failure message.
    EXPECT_EQ(c.expected, platform::detectEncoding(c.bytes, c.whole))
        << platform::encodingName(platform::detectEncoding(c.bytes, c.whole));
  }
}

// Reads `bytes` as `from` (none: auto) through a decoding input.
std::string decoded(const std::string& bytes, std::optional<Encoding> from,
                    Encoding* taken = nullptr, bool* started = nullptr) {
  StringInput source(bytes, false, 7);
  platform::DecodingInput input(source, from, true);
  const bool ok = input.start();
  // A refused start and an empty text both return an empty string; only this flag tells them
  // apart.
  if (started != nullptr) *started = ok;
  // Asked after start() because the encoding taken need not be the one requested: it may have been
  // detected, or a byte-order mark may have overruled `from`.
  if (taken != nullptr) *taken = input.encoding();
  if (!ok) return {};
  std::string text;
  // get() returns an int, so kEnd has to be tested before the value is narrowed to char.
  for (int c = input.get(); c != platform::TextInput::kEnd; c = input.get()) {
    text += static_cast<char>(c);
  }
  return text;
}

TEST(DecodingInputTest, ReadsEachEncodingAsUtf8WithTheLineEndsOfUtf8Text) {
  const std::string text = "吾輩は猫である。①髙﨑〜丂\r\nｶﾅ\r\n";
  // 〜 reads back from EUC-JP as code page 932 has it.
  const std::string asRead = "吾輩は猫である。①髙﨑～丂\nｶﾅ\n";
  // The wave dash is the one difference from asRead: UTF-16 input keeps U+301C, while EUC-JP input
  // gives U+FF5E.
  const std::string asWritten = "吾輩は猫である。①髙﨑〜丂\nｶﾅ\n";
  Encoding taken{};
  EXPECT_EQ(asRead, decoded(encoded(text, "EUC-JP-MS"), Encoding::kEucJp));
  EXPECT_EQ(asRead, decoded(encoded(text, "EUC-JP-MS"), std::nullopt, &taken));
  EXPECT_EQ(Encoding::kEucJp, taken);
  // Little-endian is requested both here and in the next decoding, but the mark has the last word:
  // FE FF turns the second one into big-endian.
  EXPECT_EQ(asWritten, decoded(encoded(text, "UTF-16"), Encoding::kUtf16Le, &taken));
  EXPECT_EQ(Encoding::kUtf16Le, taken);
  EXPECT_EQ(asWritten,
            decoded("\xFE\xFF" + encoded(text, "UTF-16BE"), Encoding::kUtf16Le, &taken));
  EXPECT_EQ(Encoding::kUtf16Be, taken);
  // Detected as Shift-JIS, it keeps Shift-JIS text mode: every CR goes.
  EXPECT_EQ("a\nb\n", decoded("a\r\nb\r\r\n", std::nullopt, &taken));
  EXPECT_EQ(Encoding::kShiftJis, taken);
}

// The UTF-16 bytes are the mark FF FE, 61 00 for a, the unpaired surrogate 00 D8, 62 00 for b, and
// a single 78. The surrogate and the odd byte each become U+FFFD, which is EF BF BD in UTF-8. The
// length of 9 is given explicitly because the string would otherwise stop at its first NUL.
TEST(DecodingInputTest, BytesThatBeginNoCharacterPassAndUtf16NeedsItsMark) {
  // An EUC-JP lead byte before an LF, and a lone byte at the end.
  EXPECT_EQ("\xA4\nx\xA4", decoded("\xA4\nx\xA4", Encoding::kEucJp));
  // An unpaired surrogate and an odd last byte.
  EXPECT_EQ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD",
            decoded(std::string("\xFF\xFE" "a\0\x00\xD8" "b\0x", 9), Encoding::kUtf16Le));
  // Starts out true, so that the false expected below can only come from decoded(). The four bytes
  // are good little-endian text but carry no mark, and start() refuses them.
  bool started = true;
  decoded(std::string("a\0b\0", 4), Encoding::kUtf16Le, nullptr, &started);
  EXPECT_FALSE(started);
}

TEST(DecodingInputTest, EucJpHeldAsShiftJisIsReadAtOffsetsAsInOrder) {
  // Long enough to be read and decoded in parts on several threads; kana
  // decode shorter, so the parts are joined; a JIS X 0212 kanji or a lone
  // CR at the very end is not read as Shift-JIS at all.
  const std::string line = "吾輩は猫である。名前はまだ無い。\r\n";
  // The shifts give 163840 lines. At 34 bytes each in EUC-JP (16 two-byte characters and CR LF)
  // that is 5570560 bytes.
  const std::string body = repeated(line, 5 << 20 >> 5);
  struct Case {
    const char* name;
    std::string utf8;
    // Whether positionedSource() is expected to offer the text for reading at offsets.
    bool positioned;
  };
  // In the second case the five kana take 10 bytes in EUC-JP but 5 in Shift-JIS. Each of the 70
  // repeats therefore moves what follows another 5 bytes forward, so a part's place in the result
  // can't be worked out from its place in the source.
  const Case kCases[] = {
      {"straight", body, true},
      {"half-width kana in every part", repeated("ｱｲｳｴｵ" + repeated(line, 4096), 70), true},
      {"a JIS X 0212 kanji last", body + "丂\n", false},
      {"a lone CR last", body + "a\rb\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string euc = encoded(c.utf8, "EUC-JP-MS");
    StringInput source(euc, false);
    source.readAtOffsets();
    platform::DecodingInput input(source, Encoding::kEucJp, true, true);
    // The number of threads is set before start(), and the extent is asked for only after it.
    input.decodeOnThreads(4);
    ASSERT_TRUE(input.start());
    const auto extent = input.positionedSource();
    ASSERT_EQ(c.positioned, extent.has_value());
    // For the last two cases the absence of an extent is all there is to check.
    if (!extent) continue;
    // The bytes at offsets are untranslated, so the CRs stay and the extent must be exactly as
    // long as iconv's CP932 text.
    const std::string shiftJis = encoded(c.utf8, "CP932");
    ASSERT_EQ(shiftJis.size(), extent->end - extent->position);
    // Read at offsets in odd steps, as the wrapping threads read pieces.
    std::string atOffsets;
    // An odd size lets pieces end inside a character. In the straight text, lines are 34 bytes, so
    // the first piece ends 9 bytes into a line, between the halves of its fifth character.
    char part[100003];
    for (std::uint64_t at = 0;;) {
      const std::ptrdiff_t n = input.readUntranslatedAt(part, sizeof part, at);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      atOffsets.append(part, static_cast<std::size_t>(n));
      // Advances by what was read, not by the size of the buffer, so a short read leaves no gap.
      // Offset 0 is the start of the Shift-JIS text.
      at += static_cast<std::uint64_t>(n);
    }
    // Compared as a bool so that a mismatch doesn't print megabytes of text.
    EXPECT_TRUE(atOffsets == shiftJis);
  }
}

// `text` written in pieces of `piece` bytes through an encoding output.
std::string written(const std::string& text, Encoding from, Encoding to, bool crlf,
                    std::uint64_t* unmappable = nullptr, std::size_t piece = 3) {
  // A binary sink adds no CR of its own, so those in the result come from the EncodingOutput or
  // from the text.
  StringOutput sink(false);
  {
    platform::EncodingOutput out(sink, from, to, crlf);
    // `piece` must be above 0 or the loop would not advance. The default of 3 cuts Shift-JIS text
    // inside characters: of two kanji, the first piece holds one and a half.
    for (std::size_t i = 0; i < text.size(); i += piece) {
      out.write(text.substr(i, piece));
      out.flush();  // every piece reaches the conversion on its own
    }
    // Bytes held back as the start of a character are settled only here, so the count is read
    // afterwards.
    EXPECT_TRUE(out.finish());
    if (unmappable != nullptr) *unmappable = out.unmappable();
  }
  sink.flush();
  return sink.bytes();
}

TEST(EncodingOutputTest, EveryPairAndBothLineEnds) {
  const std::string text = "猫①ｶﾅ丂です\n二行目\n";
  struct Case {
    Encoding from, to;
    const char* fromName;
    const char* toName;
  };
  const Case kCases[] = {
      {Encoding::kShiftJis, Encoding::kUtf8, "CP932", "UTF-8"},
      {Encoding::kShiftJis, Encoding::kEucJp, "CP932", "EUC-JP-MS"},
      {Encoding::kShiftJis, Encoding::kShiftJis, "CP932", "CP932"},
      {Encoding::kUtf8, Encoding::kShiftJis, "UTF-8", "CP932"},
      {Encoding::kUtf8, Encoding::kEucJp, "UTF-8", "EUC-JP-MS"},
      {Encoding::kUtf8, Encoding::kUtf8, "UTF-8", "UTF-8"},
  };
  // 丂 is JIS X 0212 alone: code page 932 lacks it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.fromName) + " to " + c.toName);
    // CP932 can't hold 丂, so Shift-JIS sources go without it and nothing in them is unmappable.
    const bool fromShiftJis = c.from == Encoding::kShiftJis;
    const std::string source = fromShiftJis ? encoded("猫①ｶﾅです\n二行目\n", "CP932") : text;
    const std::string expectedUtf8 = fromShiftJis || c.to == Encoding::kShiftJis
                                         ? "猫①ｶﾅです\n二行目\n"
                                         : text;
    for (const bool crlfEnds : {false, true}) {
      // From UTF-8 to Shift-JIS, 丂 becomes one question mark and the count is 1. In the other
      // pairs the text arrives complete and the count is 0.
      const std::string want = c.to == Encoding::kShiftJis && !fromShiftJis
                                   ? encoded("猫①ｶﾅ?です\n二行目\n", c.toName)
                                   : encoded(expectedUtf8, c.toName);
      std::uint64_t unmappable = 0;
      EXPECT_EQ(crlfEnds ? crlf(want) : want,
                written(source, c.from, c.to, crlfEnds, &unmappable));
      EXPECT_EQ(c.to == Encoding::kShiftJis && !fromShiftJis ? 1u : 0u, unmappable);
    }
  }
}

TEST(EncodingOutputTest, CharactersTheOutputLacksAreNearestOrQuestionMarksAndCounted) {
  struct Case {
    std::string utf8;
    Encoding to;
    std::string expected;
    std::uint64_t count;
  };
  // The count is of characters replaced, not of bytes written: the trade mark sign becomes four
  // characters and the guillemet two, yet together they count 2. EUC-JP has é, so there only the
  // emoji counts.
  const Case kCases[] = {
      // The nearest forms of glibc's transliteration (of the C locale: the
      // program sets none).
      {"1\xE2\x84\xA2 \xC2\xAB\n", Encoding::kShiftJis, "1(TM) <<\n", 2},
      {"caf\xC3\xA9\n", Encoding::kShiftJis, "caf?\n", 1},
      {"\xF0\x9F\x98\x80!\n", Encoding::kShiftJis, "?!\n", 1},  // an emoji: none
      {"\xF0\x9F\x98\x80\xC3\xA9\n", Encoding::kEucJp, encoded("?é\n", "EUC-JP-MS"), 1},
      // A byte that begins no character passes, uncounted.
      {"a\xFF" "b\n", Encoding::kShiftJis, "a\xFF" "b\n", 0},
      // A byte-order mark is for UTF-8 only.
      {"\xEF\xBB\xBFx\n", Encoding::kShiftJis, "x\n", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    std::uint64_t count = 0;
    // 64 is more than the longest text here, so each goes through in one write.
    EXPECT_EQ(c.expected, written(c.utf8, Encoding::kUtf8, c.to, false, &count, 64));
    EXPECT_EQ(c.count, count);
  }
}

TEST(EncodingOutputTest, ASequenceCutAtAWriteIsJoinedAndOneCutByTheEndPasses) {
  const std::string sjis = encoded("猫と犬\n", "CP932");
  // Size 1 cuts each kanji and kana in both encodings. Size 3 falls between the characters of the
  // UTF-8 text but splits と in the Shift-JIS one.
  for (std::size_t piece = 1; piece <= 4; ++piece) {
    SCOPED_TRACE(piece);
    EXPECT_EQ("猫と犬\n", written(sjis, Encoding::kShiftJis, Encoding::kUtf8, false, nullptr, piece));
    EXPECT_EQ(sjis, written("猫と犬\n", Encoding::kUtf8, Encoding::kShiftJis, false, nullptr, piece));
  }
  // 88 is a Shift-JIS lead byte without its second byte, and E7 8C are the first two of the three
  // bytes of 猫. Nothing follows to complete them, so they come out unchanged.
  EXPECT_EQ("a\x88", written("a\x88", Encoding::kShiftJis, Encoding::kUtf8, false));
  EXPECT_EQ("a\xE7\x8C", written("a\xE7\x8C", Encoding::kUtf8, Encoding::kEucJp, false));
}

TEST(ComparingOutputTest, EqualTextsWithEitherLineEndAndTextsThatDiffer) {
  struct Case {
    std::string reference, written;
    bool differs;
  };
  const Case kCases[] = {
      {"a\r\nb\r\n", "a\nb\n", false}, {"a\nb\n", "a\nb\n", false},
      {"a\r\nb", "a\nb", false},       {"a\nb\n", "a\nb", true},
      {"a\nbc\n", "a\nb\nc\n", true},  {"a\rb\n", "a\nb\n", true},
      {"a\nb\n", "a\n", true},         {"", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reference);
    std::string reference = c.reference;
    platform::ComparingOutput out(reference);
    out.write(c.written);
    // Running out early is a difference too: "a\n" matches the start of "a\nb\n" byte for byte, so
    // the answer has to take in what is left of the reference.
    EXPECT_EQ(c.differs, out.differs());
  }
}

}  // namespace
TEST(EncodingOutputTest, PiecesEncodedApartAreTheTextEncodedWhole) {
  // Pieces that begin after an LF, as the wrapping threads cut them; a
  // byte-order mark is dropped only at the start of the text.
  const std::string utf8Text = "\xEF\xBB\xBF猫😀と\n\xEF\xBB\xBFｱ😀\nabc\n纊\n";
  struct Case {
    Encoding from;
    Encoding to;
    bool crlf;
  };
  const Case kCases[] = {
      {Encoding::kShiftJis, Encoding::kUtf8, false}, {Encoding::kShiftJis, Encoding::kEucJp, true},
      {Encoding::kUtf8, Encoding::kShiftJis, true},  {Encoding::kUtf8, Encoding::kEucJp, false},
      {Encoding::kShiftJis, Encoding::kShiftJis, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(platform::encodingName(c.from)) + " to " +
                 platform::encodingName(c.to));
    const std::string text =
        c.from == Encoding::kUtf8 ? utf8Text : encoded("猫と\nｱ①\nabc\n纊\n", "CP932") + "\x85\x40\n";
    std::uint64_t wholeCount = 0;
    // A piece as long as the text makes a single write, whose bytes and count are the model for
    // the pieces below.
    const std::string whole = written(text, c.from, c.to, c.crlf, &wholeCount, text.size());
    StringOutput sink(false);
    std::uint64_t count = 0;
    {
      platform::EncodingOutput out(sink, c.from, c.to, c.crlf);
      std::size_t from = 0;
      while (from < text.size()) {
        // Cuts just behind the LF. Each text must end in an LF: without one, npos + 1 wraps to 0
        // and `from` would go back to the start.
        const std::size_t to = text.find('\n', from) + 1;
        std::string piece;
        std::uint64_t pieceCount = 0;
        // The piece's bytes and count go into locals, and writeEncoded() then hands both to the
        // output in text order. `from == 0` marks the first piece, the only one that may lose a
        // byte-order mark; the mark on the second line has to be treated as it is in the whole
        // text.
        out.encodeApart(std::string_view(text).substr(from, to - from), from == 0, piece, pieceCount);
        out.writeEncoded(piece, pieceCount);
        from = to;
      }
      EXPECT_TRUE(out.finish());
      count = out.unmappable();
    }
    sink.flush();
    EXPECT_EQ(whole, sink.bytes());
    EXPECT_EQ(wholeCount, count);
  }
}

}  // namespace kestrune::testing
