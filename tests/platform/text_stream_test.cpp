/*
 * Checks how text streams translate line ends, treat 0x1A and report the end and failures, above
 * all where these meet the edge of a block or buffer. Input comes from scripted blocks, so a CR,
 * an LF or a failed read can be placed exactly at a boundary, and the number of reads made can be
 * checked. get() and takeBlock() draw on the same buffer and must agree on the bytes. Output goes
 * to a memory sink, some of them with room for only a few bytes, and is compared with the expected
 * bytes or with the same text written another way.
 */
#include "platform/text_stream.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_table.h"
#include "support/memory_streams.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::forEachCase;
using kestrune::testing::StringInput;
using kestrune::testing::StringOutput;

// A source that answers each read with the next scripted block; nullopt
// stands for a failed read. After the script, every read is the end.
class ScriptedInput final : public TextInput {
 public:
  ScriptedInput(std::vector<std::optional<std::string>> reads, bool textMode)
      : TextInput(textMode), reads_(std::move(reads)) {}

  int readsMade() const { return readsMade_; }

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    // Counted before the script is looked at, so a read made after its end shows up in the count
    // too.
    ++readsMade_;
    if (next_ == reads_.size()) return 0;
    // The script moves on past a failure as well. A stream that read again after an error would
    // receive the next block, and the test would see its bytes.
    const std::optional<std::string>& block = reads_[next_++];
    if (!block) return -1;
    // A scripted block has to fit into one read, since it is copied whole and never carried over
    // to the next.
    EXPECT_LE(block->size(), size);
    std::memcpy(buffer, block->data(), block->size());
    return static_cast<std::ptrdiff_t>(block->size());
  }

 private:
  std::vector<std::optional<std::string>> reads_;
  std::size_t next_ = 0;
  int readsMade_ = 0;
};

// An empty optional, which readRaw() turns into -1. An empty string would not do: it returns 0,
// which means the end.
const std::optional<std::string> kReadError;

// Every block takeBlock() gives until the first empty one.
std::vector<std::string> takeAll(TextInput& in) {
  std::vector<std::string> blocks;
  // An empty block means the end or a failure, never a block whose bytes were all dropped. The
  // view is copied into a string before the next call.
  for (std::string_view block; !(block = in.takeBlock()).empty();) {
    EXPECT_FALSE(in.failed()) << "a block was given, so no get has failed";
    blocks.emplace_back(block);
  }
  return blocks;
}

TEST(TextInputTest, TakeBlockGivesTheTranslatedBlocksThenTheEnd) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> reads;
    bool textMode;
    std::vector<std::string> blocks;
    bool readError;
    int readsMade;  // the source is not asked again after the end
  };
  // The counts include the read that finds the end: one block takes 2 reads, and two blocks of CRs
  // take 3. A 0x1A or an error ends the input by itself, so "ab", 0x1A takes 1 read although
  // another block is waiting.
  const Case kCases[] = {
      {"empty input", {}, true, {}, false, 1},
      {"one block", {"ab\r\ncd"}, true, {"ab\ncd"}, false, 2},
      {"binary mode keeps CR and 0x1A", {"a\r\n\x1A" "b"}, false,
       {"a\r\n\x1A" "b"}, false, 2},
      {"CR last in a block, LF first in the next", {"ab\r", "\ncd"}, true,
       {"ab", "\ncd"}, false, 3},
      {"CR first in a block", {"ab", "\r\ncd"}, true, {"ab", "\ncd"}, false, 3},
      {"a block of CRs only is no empty block", {"ab", "\r\r\r", "cd"}, true,
       {"ab", "cd"}, false, 4},
      {"only CRs", {"\r", "\r\r"}, true, {}, false, 3},
      {"0x1A ends the input, bytes behind it too", {"ab\x1A" "cd", "ef"}, true,
       {"ab"}, false, 1},
      {"0x1A first in a block", {"ab", "\x1A" "cd"}, true, {"ab"}, false, 2},
      {"CRs around 0x1A", {"a\rb\r\x1A\rc"}, true, {"ab"}, false, 1},
      {"read error after bytes", {"ab", kReadError, "cd"}, true, {"ab"}, true, 2},
      {"read error at once", {kReadError}, true, {}, true, 1},
      {"read error after a block of CRs", {"\r\r", kReadError}, true, {}, true,
       2},
  };
  forEachCase(kCases, [&](const Case& c) {
    ScriptedInput in(c.reads, c.textMode);
    EXPECT_EQ(c.blocks, takeAll(in));
    // failed() is true after a plain end and after an error alike; readError() tells which it was.
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(c.readError, in.readError());
    // The end is sticky, for both ways of reading.
    EXPECT_TRUE(in.takeBlock().empty());
    EXPECT_EQ(TextInput::kEnd, in.get());
    // Checked after the two extra calls above, so asking the source again would make the count too
    // high.
    EXPECT_EQ(c.readsMade, in.readsMade());
  });
}

// A CR is dropped only right before an LF, also when a block boundary
// falls between them, and 0x1A is a byte like any other.
TEST(TextInputTest, Utf8TextModeDropsOnlyTheCrOfCrLf) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> reads;
    std::string bytes;
    bool readError = false;
  };
  // A CR last in a block can't be judged until the next byte is known. With CR, CR and LF in three
  // blocks, the first CR stays because a CR follows it, and the second goes. When the end or an
  // error comes instead, the waiting CR is still delivered.
  const Case kCases[] = {
      {"CR LF", {"a\r\nb\r\n"}, "a\nb\n"},
      {"a CR alone", {"a\rb"}, "a\rb"},
      {"CR LF across blocks", {"a\r", "\nb"}, "a\nb"},
      {"a CR alone across blocks", {"a\r", "b"}, "a\rb"},
      {"a CR last in the input", {"a\r"}, "a\r"},
      {"CRs in blocks of their own", {"\r", "\r", "\n"}, "\r\n"},
      {"0x1A", {"a\x1A" "b"}, "a\x1A" "b"},
      {"a CR before a read error", {"a\r", kReadError}, "a\r", true},
  };
  forEachCase(kCases, [&](const Case& c) {
    ScriptedInput in(c.reads, true);
    // Set before the first read, on a stream already in text mode, where it replaces the rule that
    // drops each CR and stops at 0x1A.
    in.setUtf8Text();
    std::string bytes;
    for (const std::string& block : takeAll(in)) bytes += block;
    EXPECT_EQ(c.bytes, bytes);
    EXPECT_EQ(c.readError, in.readError());
  });
}

TEST(TextInputTest, TakeBlockAndGetShareOneBuffer) {
  ScriptedInput in({"abc", "de\r\nf"}, true);
  EXPECT_EQ('a', in.get());
  EXPECT_EQ("bc", in.takeBlock()) << "the rest of the buffered block";
  EXPECT_EQ('d', in.get()) << "the next block, read by get()";
  EXPECT_EQ("e\nf", in.takeBlock());
  // Two blocks, two reads: the last takeBlock() emptied the buffer without looking for more, so
  // the end isn't known yet and failed() is still false. The get() below is what finds it.
  EXPECT_EQ(2, in.readsMade());
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(TextInput::kEnd, in.get());
  EXPECT_TRUE(in.failed());
  EXPECT_FALSE(in.readError());
}

TEST(TextInputTest, TakeBlockDeliversEveryByteOnceAsGetDoes) {
  std::string text;
  // Each seventh byte is a CR, starting with the first: 28572 of the 200000. The rest are
  // lower-case letters, so no 0x1A can end the text early.
  for (int i = 0; i < 200000; ++i) {
    text += static_cast<char>(i % 7 == 0 ? '\r' : 'a' + i % 26);
  }
  StringInput byGet(text);
  StringInput byBlock(text);
  std::string viaGet;
  for (int c; (c = byGet.get()) != TextInput::kEnd;) {
    viaGet += static_cast<char>(c);
  }
  std::string viaBlocks;
  for (const std::string& block : takeAll(byBlock)) viaBlocks += block;
  EXPECT_EQ(viaGet, viaBlocks);
  // Equal results alone would also come from two readers that both kept their CRs.
  EXPECT_EQ(std::string::npos, viaBlocks.find('\r'));
}

// Blocks long enough for the CRs dropped to pile up: the bytes kept must
// come out in order wherever a CR or 0x1A falls against sixteen-byte steps.
TEST(TextInputTest, LongBlocksLoseTheirCrsAndEndAtA1A) {
  struct Case {
    const char* name;
    int crEvery;   // a CR after every so many bytes; 0 for none
    int eotAt;     // where a 0x1A stands, -1 for none
    int length;
  };
  const Case cases[] = {
      {"CR LF lines", 61, -1, 60000},
      {"a CR every byte", 1, -1, 5000},
      {"CRs in runs of the step", 16, -1, 5000},
      {"no CR", 0, -1, 5000},
      {"0x1A after many CRs", 29, 4321, 60000},
      {"0x1A among the first CRs", 7, 50, 5000},
      {"0x1A in the last bytes", 23, 4995, 5000},
  };
  forEachCase(cases, [](const Case& c) {
    std::string raw;
    std::string kept;
    for (int i = 0; i < c.length; ++i) {
      // Gives bytes from 0x40 to 0x7B, so a CR or 0x1A appears only where the next two lines put
      // it.
      char byte = static_cast<char>(0x40 + (i * 7) % 60);
      // The period is crEvery + 1. With 16, the CRs stand at 16, 33 and 50, which is 0, 1 and 2
      // within their sixteen-byte steps, so they drift through the positions of a step.
      if (c.crEvery != 0 && i % (c.crEvery + 1) == c.crEvery) byte = '\r';
      if (i == c.eotAt) byte = 0x1A;
      raw += byte;
    }
    // The expected text is built one byte at a time, independently of how the stream groups bytes.
    for (char byte : raw) {
      if (byte == 0x1A) break;
      if (byte != '\r') kept += byte;
    }
    // The second block shows whether reading went on: its bytes must follow the long block, unless
    // a 0x1A ended the input.
    ScriptedInput in({raw, std::string("tail")}, true);
    std::string got;
    for (const std::string& block : takeAll(in)) got += block;
    EXPECT_EQ(c.eotAt < 0 ? kept + "tail" : kept, got);
  });
}

TEST(TextOutputTest, WriteLineIsWriteThenNewline) {
  struct Case {
    const char* name;
    bool textMode;
    std::string line;
    std::string expected;
  };
  const Case kCases[] = {
      {"text mode", true, "abc", "abc\r\n"},
      {"binary mode", false, "abc", "abc\n"},
      {"empty line", true, "", "\r\n"},
      {"CR passes as it is", true, "a\rb", "a\rb\r\n"},
      {"two-byte characters", true, "\x82\xA0\x82\xA2", "\x82\xA0\x82\xA2\r\n"},
  };
  forEachCase(kCases, [&](const Case& c) {
    StringOutput out(c.textMode);
    out.writeLine(c.line);
    EXPECT_EQ(c.expected, out.str());
  });
}

// The line or its newline may be the bytes that fill the buffer, or may not
// fit in what is left of it.
TEST(TextOutputTest, WriteLineAtTheEndOfTheBuffer) {
  constexpr std::size_t kBuffer = 64 * 1024;
  for (const bool textMode : {true, false}) {
    // "abc" and its newline need 5 bytes in text mode and 4 in binary mode. The range leaves from
    // 6 bytes down to none and then goes one past the buffer, so the line fits with room to spare,
    // fits exactly, or is split at each possible place.
    for (std::size_t before = kBuffer - 6; before <= kBuffer + 1; ++before) {
      SCOPED_TRACE(::testing::Message() << "text mode " << textMode << ", "
                                      << before << " bytes before");
      const std::string first(before, 'x');
      StringOutput viaLine(textMode);
      StringOutput viaWrite(textMode);
      viaLine.write(first);
      viaWrite.write(first);
      viaLine.writeLine("abc");
      viaWrite.write("abc");
      viaWrite.put('\n');
      EXPECT_EQ(viaWrite.str(), viaLine.str());
    }
  }
  StringOutput longLine;
  // 196613 bytes, more than three buffers, so the line can't be held in one at a time.
  longLine.writeLine(std::string(3 * kBuffer + 5, 'y'));
  EXPECT_EQ(std::string(3 * kBuffer + 5, 'y') + "\r\n", longLine.str());
}

TEST(TextOutputTest, WriteLineOnAWriteThroughStreamReachesTheSink) {
  StringOutput out;
  out.setWriteThrough(true);
  out.writeLine("abc");
  EXPECT_EQ("abc\r\n", out.bytes()) << "without a flush";
}

TEST(TextOutputTest, WriteLineAfterAFailedWriteIsDropped) {
  // The sink takes 4 bytes and then fails: of "abcdef" and its newline only "abcd" arrives. The
  // failure stays, so the later line is dropped and the second flush fails as well.
  StringOutput out(true, 4);
  out.writeLine("abcdef");
  EXPECT_FALSE(out.flush());
  out.writeLine("gh");
  EXPECT_FALSE(out.flush());
  EXPECT_EQ("abcd", out.bytes());
}

// An output that waits for its turn gives its buffer back; writing on takes
// another, by each way in, and loses nothing written before.
TEST(TextOutputTest, WritingOnAfterTheBufferWentBack) {
  struct Case {
    const char* name;
    std::function<void(TextOutput&)> writeOn;
    std::string expected;
  };
  // writeTranslated() takes text whose line ends are already final, so its CR LF gets no second
  // CR. The 70000 bytes exceed a buffer of 65536, and the last case closes the stream without
  // taking a new buffer.
  const Case kCases[] = {
      {"put", [](TextOutput& out) { out.put('\n'); }, "ab\r\n\r\n"},
      {"write", [](TextOutput& out) { out.write("c\nd"); }, "ab\r\nc\r\nd"},
      {"writeLine", [](TextOutput& out) { out.writeLine("c"); }, "ab\r\nc\r\n"},
      {"writeTranslated", [](TextOutput& out) { out.writeTranslated("c\r\n"); },
       "ab\r\nc\r\n"},
      {"a block larger than a buffer",
       [](TextOutput& out) { out.writeTranslated(std::string(70000, 'y')); },
       "ab\r\n" + std::string(70000, 'y')},
      {"nothing", [](TextOutput&) {}, "ab\r\n"},
  };
  forEachCase(kCases, [&](const Case& c) {
    StringOutput out;
    out.writeLine("ab");
    EXPECT_TRUE(out.flushAndRelease());
    EXPECT_EQ("ab\r\n", out.bytes()) << "handed on as it went back";
    // The second call finds nothing to hand on and must still succeed.
    EXPECT_TRUE(out.flushAndRelease()) << "twice";
    c.writeOn(out);
    // Closing hands on what is still buffered, so the sink is compared only after it.
    EXPECT_TRUE(out.close());
    EXPECT_EQ(c.expected, out.bytes());
  });
}

TEST(TextOutputTest, AFailedWriteIsToldWhenTheBufferGoesBack) {
  StringOutput out(true, 4);
  out.writeLine("abcdef");
  EXPECT_FALSE(out.flushAndRelease());
  out.writeLine("gh");
  // The failure outlives the buffer it happened in: close() still reports it, and "gh" never
  // reaches the sink.
  EXPECT_FALSE(out.close());
  EXPECT_EQ("abcd", out.bytes());
}

}  // namespace
}  // namespace kestrune::platform
