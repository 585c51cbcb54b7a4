// The encodings and the check mode as a user runs them: texts converted
// with iconv(1), independently of the program, in and out.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program on texts in several encodings and compares output, messages and exit status
// with a reference. The reference is either a fixed expectation or another run of the program that
// must agree: without encoding options, from UTF-8 input, or on one thread. Bytes pass through
// iconv on the way in, and where outputs in different encodings are compared they are brought back
// to UTF-8 first. Inputs live in a temporary folder made for each test, so cases that share a
// folder must clear earlier outputs or use names of their own.
std::string iconvText(const std::string& bytes, const std::string& from, const std::string& to) {
  ProcessOptions options;
  options.input = bytes;
  const ProcessResult r = runProcess("/usr/bin/iconv", {"-f", from, "-t", to}, options);
  EXPECT_EQ(0, r.status) << from << " to " << to << ": " << r.err;
  return r.out;
}

// Drops each CR, not just those before an LF. Shift-JIS output ends lines in CR LF by default and
// the other encodings in LF, so texts are compared through this where line ends are not the point.
std::string withoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// A file that cannot be opened gives an empty string, so a missing output shows up as a mismatch
// with the expected text.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Makes the parent folders as needed and replaces an existing file. The stream is a temporary,
// closed at the end of its statement, so the bytes are in the file before a run starts.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// iconv's names for what the options call them.
std::string iconvName(const std::string& option) {
  if (option == "shift-jis") return "CP932";
  if (option == "euc-jp") return "EUC-JP-MS";
  if (option == "utf-16") return "UTF-16";  // little endian, with its mark
  // Any other name ends up here, "auto" too, so a caller has to deal with "auto" before asking for
  // a conversion.
  return "UTF-8";
}

ProcessOptions inDir(const std::string& directory) {
  ProcessOptions options;
  options.workingDirectory = directory;
  return options;
}

// Gives an empty list when the corpus folder is absent, which the caller turns into a skipped
// test. Only the exact extension ".txt" counts; ".TXT" is passed over.
std::vector<fs::path> corpusTexts() {
  std::vector<fs::path> texts;
  if (!fs::is_directory(KESTRUNE_CORPUS_DIR)) return texts;
  for (const auto& entry : fs::recursive_directory_iterator(KESTRUNE_CORPUS_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") texts.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes runs go through the texts, and fail, in
  // the same order.
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(EncodingsProcessTest, EveryPairLaysACorpusTextOutAsShiftJisDoes) {
  const std::vector<fs::path> texts = corpusTexts();
  if (texts.empty()) GTEST_SKIP() << "no corpus at " << KESTRUNE_CORPUS_DIR;
  const std::vector<std::string> rules[] = {{"/w40"}, {"/w33", "/r", "/z"}};
  for (const fs::path& text : texts) {
    const std::string sjis = readAll(text);
    for (const std::vector<std::string>& rule : rules) {
      std::vector<std::string> args = rule;
      args.push_back("/~");
      ProcessOptions plain;
      plain.input = sjis;
      // The reference run names no encoding, so it reads and writes Shift-JIS. The 15 pairs below,
      // five inputs by three outputs, must lay the text out with the same breaks.
      const ProcessResult base = runKestrune(args, plain);
      // Stops the test here, since without a good reference each pair below would fail for no
      // reason of its own.
      ASSERT_EQ(0, base.status) << base.err;
      const std::string expected = withoutCr(iconvText(base.out, "CP932", "UTF-8"));
      for (const std::string from : {"shift-jis", "utf-8", "euc-jp", "utf-16", "auto"}) {
        ProcessOptions options;
        // For "auto" the Shift-JIS bytes are given as they are, so the program has to recognise
        // them. The other inputs are converted once here and shared by the three outputs.
        options.input = from == "auto" || from == "shift-jis"
                            ? sjis
                            : iconvText(sjis, "CP932", iconvName(from));
        for (const std::string to : {"shift-jis", "utf-8", "euc-jp"}) {
          SCOPED_TRACE(text.filename().string() + " " + rule[0] + " --from=" + from + " --to=" + to);
          std::vector<std::string> pair = args;
          pair.push_back("--from=" + from);
          pair.push_back("--to=" + to);
          const ProcessResult r = runKestrune(pair, options);
          EXPECT_EQ(0, r.status) << r.err;
          // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole texts;
          // the trace above says which pair failed.
          EXPECT_TRUE(expected == withoutCr(iconvText(r.out, iconvName(to), "UTF-8")));
        }
      }
    }
  }
}

// EUC-JP that holds only characters of code page 932 is read by a road of
// its own; wherever that road is taken or left, the text must come out as
// the same text in UTF-8 does.
TEST(EncodingsProcessTest, EucJpComesOutAsTheSameTextInUtf8) {
  TempDir dir;
  // A part of a text: UTF-8 characters, converted for the EUC-JP input, or
  // bytes given in both (`euc` empty: the same bytes in both).
  struct Part {
    std::string utf8;
    std::string euc;
    // Decides how the EUC-JP side is built: when false, `euc` is ignored and iconv converts
    // `utf8`; when true, `euc` is appended as it stands.
    bool raw = false;
  };
  auto text = [](const std::string& utf8) { return Part{utf8, "", false}; };
  auto bytes = [](const std::string& utf8, const std::string& euc) { return Part{utf8, euc, true}; };
  // Ordinary text set around most of the special parts, so that a case can enter and leave the
  // separate road within one input.
  const std::string line = "吾輩は猫である。名前はまだ無い。どこで生れたか、とんと見当がつかぬ。\r\n";
  // Past the part that is scanned at a time: a character and a CR LF cut
  // there.
  const std::string filler(1024 * 1024 - 1, 'a');
  struct Case {
    const char* name;
    std::vector<Part> parts;
  };
  // The row 13 characters are given as bytes so that those very forms are in the input, whatever
  // form iconv would choose. In "split", 1048575 letters put the first byte of 漢 at offset
  // 1048575, the last of the first MiB, and its second byte in the next. Literals such as "\xA1"
  // "A" are in two pieces because a hex escape would take the A as another digit.
  const Case kCases[] = {
      {"kana", {text(line), text("ｱｲｳｴｵｶﾞｷﾞﾊﾟﾋﾟﾌﾟｰ｡｢｣、ｶﾞｶﾞｶﾞｶﾞｶﾞｶﾞ\n"), text(line)}},
      // NEC's row 13, with characters that the standard's rows hold too.
      {"nec", {text(line), bytes("①Ⅰ≒≡∫", "\xAD\xA1\xAD\xB5\xAD\xF0\xAD\xF1\xAD\xF2"), text("\n")}},
      {"jis0212", {text(line), text("丂丄丅\n"), text(line)}},
      {"ibm", {text(line), text("纊褜鍈銈ⅰⅱ￢\n"), text(line)}},
      {"user", {text(line), text("\xEE\x80\x80\xEE\x80\x81\n"), text(line)}},
      {"invalid", {text(line), bytes("\xFF漢\xA1" "A\xA1", "\xFF\xB4\xC1\xA1" "A\xA1"), text("\n")}},
      {"controls", {text(line), text("a\tb\rc\x1A" "d\r\n"), text(line)}},
      {"split", {text(filler), text("漢字\r\n"), text(line)}},
      {"splitcr", {text(filler.substr(1)), text("漢\r\n"), text(line)}},
  };
  for (const Case& c : kCases) {
    std::string utf8;
    std::string euc;
    for (const Part& part : c.parts) {
      utf8 += part.utf8;
      // Converted part by part, so that bytes which are no valid text never reach iconv, which
      // would fail on them.
      euc += !part.raw ? iconvText(part.utf8, "UTF-8", "EUC-JP-MS") : part.euc;
    }
    writeFile(fs::path(dir.path()) / (std::string(c.name) + ".txt"), euc);
    for (const std::vector<std::string>& rule : {std::vector<std::string>{"/w9"},
                                                 std::vector<std::string>{"/w40", "/r", "/z"}}) {
      for (const std::string to : {"euc-jp", "utf-8", "shift-jis"}) {
        SCOPED_TRACE(std::string(c.name) + " " + rule[0] + " --to=" + to);
        std::vector<std::string> args = rule;
        args.insert(args.end(), {"--to=" + to, "/~"});
        std::vector<std::string> fromUtf8 = args;
        fromUtf8.push_back("--from=utf-8");
        ProcessOptions piped;
        piped.input = utf8;
        // The reference differs from the runs below only in its input encoding; both take the same
        // rule and the same output encoding.
        const ProcessResult expected = runKestrune(fromUtf8, piped);
        args.push_back("--from=euc-jp");
        piped.input = euc;
        const ProcessResult fromPipe = runKestrune(args, piped);
        // Added only after the piped run, so the same options are tried first on a pipe and then
        // on a named file.
        args.push_back(std::string(c.name) + ".txt");
        const ProcessResult fromFile = runKestrune(args, inDir(dir.path()));
        // Compared with the reference and not with 0, because a character that the output encoding
        // lacks makes a run end with status 3.
        EXPECT_EQ(expected.status, fromPipe.status) << fromPipe.err;
        EXPECT_EQ(expected.status, fromFile.status) << fromFile.err;
        EXPECT_TRUE(expected.out == fromPipe.out) << fromPipe.out.substr(0, 300);
        EXPECT_TRUE(expected.out == fromFile.out) << fromFile.out.substr(0, 300);
      }
    }
  }
}

TEST(EncodingsProcessTest, ALongFilterStreamOnSeveralThreadsComesOutAsOnOne) {
  // A stream that changes encoding is wrapped and encoded on several
  // threads where its source is a file; what one thread makes is the
  // reference, with its notice of characters the output lacks.
  TempDir dir;
  const std::string line = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\r\n";
  std::string utf8;
  // Each line is 33 two-byte characters and CR LF, 68 bytes in Shift-JIS or EUC-JP, so the input
  // is about 4 MB.
  for (int i = 0; i < 60000; ++i) utf8 += line;
  struct Case {
    const char* name;
    std::string tail;  // UTF-8, after the long text
    const char* from;
    std::vector<std::string> args;
  };
  // The unusual characters come last, after the long plain text. 丂 belongs to JIS X 0212 and takes
  // three bytes in EUC-JP where the kanji before it take two; having no Shift-JIS form, it also
  // brings the notice into the last case.
  const Case kCases[] = {
      {"to UTF-8", "ｱｲｳ\r\n纊\r\n", "shift-jis", {"--to=utf-8"}},
      {"to EUC-JP", "ｱｲｳ\r\n纊\r\n", "shift-jis", {"--to=euc-jp", "/w20"}},
      {"EUC-JP read as Shift-JIS", "ｱｲｳ\r\n", "euc-jp", {"--from=euc-jp"}},
      {"EUC-JP with a JIS X 0212 kanji last", "丂\r\n", "euc-jp", {"--from=euc-jp", "/r"}},
      {"EUC-JP to Shift-JIS, lacking one", "丂\r\n", "euc-jp", {"--from=euc-jp", "--to=shift-jis"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path input = fs::path(dir.path()) / "in.txt";
    writeFile(input, iconvText("ｶﾅ" + utf8 + c.tail, "UTF-8", iconvName(c.from)));
    ProcessOptions fromFile;
    // Standard input is opened from the file itself; bytes given through `input` would not make
    // the source a file.
    fromFile.stdinPath = input.string();
    std::vector<std::string> args = c.args;
    args.push_back("/~");
    std::vector<std::string> one = args;
    one.insert(one.begin(), "/j1");
    args.insert(args.begin(), "/j4");
    const ProcessResult expected = runKestrune(one, fromFile);
    const ProcessResult threaded = runKestrune(args, fromFile);
    EXPECT_EQ(expected.status, threaded.status) << threaded.err;
    // The messages must match as well, so a count of lacking characters may not depend on how the
    // text was divided.
    EXPECT_EQ(expected.err, threaded.err);
    EXPECT_TRUE(expected.out == threaded.out);
    // So does a target of one file without /j, into a file of its own.
    const fs::path outFolder = fs::path(dir.path()) / "OUT";  // as the program spells it
    std::vector<std::string> lone = c.args;
    lone.insert(lone.end(), {"/~out/*.ke", "in.txt"});
    std::vector<std::string> loneOnOne = lone;
    loneOnOne.insert(loneOnOne.begin(), "/j1");
    const ProcessResult loneExpected = runKestrune(loneOnOne, inDir(dir.path()));
    const std::string expectedFile = dir.read("OUT/IN.KE");
    // The expected bytes are already in memory. The folder has to go, or the second run would meet
    // the first one's output, and a leftover file could pass for a new one.
    fs::remove_all(outFolder);
    const ProcessResult alone = runKestrune(lone, inDir(dir.path()));
    EXPECT_EQ(loneExpected.status, alone.status) << alone.err;
    EXPECT_EQ(loneExpected.err, alone.err);
    EXPECT_TRUE(expectedFile == dir.read("OUT/IN.KE"));
    // Ties the two halves together: the file holds the same bytes as the stream from standard
    // input.
    EXPECT_TRUE(expected.out == expectedFile);
    fs::remove_all(outFolder);
  }
}

TEST(EncodingsProcessTest, AutoNamesTheEncodingTakenForEachInput) {
  TempDir dir;
  const std::string shortText = "吾輩は猫である。\n";
  std::string longText;
  // 3000 lines of 25 characters, so that recognition is tried on a long input as well as on a
  // single short line.
  for (int i = 0; i < 3000; ++i) longText += "名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* taken;
    std::string out;  // in UTF-8
  };
  // Plain ASCII fits several encodings and is named Shift-JIS. A UTF-8 mark is kept in the output,
  // while the mark of UTF-16 input does not appear there.
  const Case kCases[] = {
      {"s.txt", iconvText(shortText, "UTF-8", "CP932"), "Shift-JIS", shortText},
      {"sl.txt", iconvText(longText, "UTF-8", "CP932"), "Shift-JIS", longText},
      {"u.txt", shortText, "UTF-8", shortText},
      {"ul.txt", longText, "UTF-8", longText},
      {"e.txt", iconvText(shortText, "UTF-8", "EUC-JP-MS"), "EUC-JP", shortText},
      {"el.txt", iconvText(longText, "UTF-8", "EUC-JP-MS"), "EUC-JP", longText},
      {"w.txt", iconvText(shortText, "UTF-8", "UTF-16"), "UTF-16LE", shortText},
      {"b.txt", "\xEF\xBB\xBF" + shortText, "UTF-8", "\xEF\xBB\xBF" + shortText},
      {"a.txt", "ascii only\n", "Shift-JIS", "ascii only\n"},
      // Valid in none: read as Shift-JIS, the bytes pass as they are.
      {"n.txt", "\x80\xFF\n", "Shift-JIS", "\x80\xFF\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(fs::path(dir.path()) / c.name, c.bytes);
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runKestrune({"--from=auto", "--to=utf-8", "/~", c.name}, options);
    EXPECT_EQ(0, r.status) << r.err;
    // Including the line end in the search shows that the name in brackets closes the progress
    // line.
    EXPECT_NE(std::string::npos, r.err.find("from " + std::string(c.name) + " (" + c.taken + ")\r\n"))
        << r.err;
    EXPECT_TRUE(c.out == r.out) << r.out.substr(0, 200);
  }
  // Without auto, the progress line is as it has been.
  ProcessOptions inDir;
  // This local hides the function `inDir` for the rest of the test, so the helper cannot be called
  // below it.
  inDir.workingDirectory = dir.path();
  const ProcessResult plain = runKestrune({"--from=euc-jp", "/~", "e.txt"}, inDir);
  // The line end directly after the file name shows that no encoding is named.
  EXPECT_NE(std::string::npos, plain.err.find("from e.txt\r\n")) << plain.err;
}

TEST(EncodingsProcessTest, CharactersTheOutputLacksAreCountedInOneNotice) {
  TempDir dir;
  writeFile(fs::path(dir.path()) / "emoji.txt", "猫😀と😀\n");
  const ProcessResult r = runKestrune({"--from=utf-8", "--to=shift-jis", "/~", "emoji.txt"},
                                      inDir(dir.path()));
  EXPECT_EQ(3, r.status) << r.err;
  // Each emoji becomes one "?", and the LF of the input becomes CR LF, the default for Shift-JIS.
  EXPECT_EQ(iconvText("猫?と?\r\n", "UTF-8", "CP932"), r.out);
  const std::string notice = "2 characters of file emoji.txt have no Shift-JIS form";
  ASSERT_NE(std::string::npos, r.err.find(notice)) << r.err;
  // The first and the last find are the same place, so the notice stands there once although two
  // characters are lacking.
  EXPECT_EQ(r.err.find(notice), r.err.rfind(notice));
}

TEST(EncodingsProcessTest, LineEndsBothWaysWhateverTheEncoding) {
  TempDir dir;
  const std::string sjis = iconvText("一行目\r\n二行目\r\n", "UTF-8", "CP932");
  writeFile(fs::path(dir.path()) / "a.txt", sjis);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Without --eol the output encoding decides: CR LF for Shift-JIS, LF for UTF-8 and EUC-JP. A
  // given --eol overrides that, whatever the input had.
  const Case kCases[] = {
      {{}, sjis},
      {{"--eol=lf"}, withoutCr(sjis)},
      {{"--to=utf-8"}, "一行目\n二行目\n"},
      {{"--to=utf-8", "--eol=crlf"}, "一行目\r\n二行目\r\n"},
      {{"--to=euc-jp"}, iconvText("一行目\n二行目\n", "UTF-8", "EUC-JP-MS")},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back("a.txt");
    const ProcessResult r = runKestrune(args, inDir(dir.path()));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.expected, readAll(fs::path(dir.path()) / "A.KE"));
    fs::remove(fs::path(dir.path()) / "A.KE");
    // Clears whatever else a run left beside the input, so the next case again starts with a.txt
    // alone.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != "a.txt") fs::remove(entry.path());
    }
  }
}

TEST(EncodingsProcessTest, Utf16WithoutItsMarkIsPassedBy) {
  TempDir dir;
  // The length is given because the text holds zero bytes and would otherwise end at the first.
  // The four bytes are "a" and LF in little-endian UTF-16.
  writeFile(fs::path(dir.path()) / "w.txt", std::string("a\0\n\0", 4));
  const ProcessResult r =
      runKestrune({"--from=utf-16", "w.txt"}, inDir(dir.path()));
  EXPECT_EQ(3, r.status);
  EXPECT_NE(std::string::npos, r.err.find("no byte-order mark")) << r.err;
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "W.KE"));
}

TEST(EncodingsProcessTest, CheckListsTheInputsThatWouldChange) {
  TempDir dir;
  const fs::path root = dir.path();
  std::string paragraph;
  // Eight times eight characters make 64, or 128 bytes in Shift-JIS: enough to be wrapped at the
  // default width, yet within the --width=300 of a case below.
  for (int i = 0; i < 8; ++i) paragraph += "吾輩は猫である。";
  paragraph += "\r\n";
  const std::string sjis = iconvText(paragraph, "UTF-8", "CP932");
  writeFile(root / "doc" / "long.txt", sjis);
  writeFile(root / "doc" / "short.txt", "short\r\n");
  writeFile(root / "doc" / "sub" / "lf.txt", "short\n");
  writeFile(root / "doc" / "sub" / "deep.txt", sjis);
  writeFile(root / "doc" / "sub" / "Mixed.Txt", sjis);
  // Listed as the host spells each path, whatever case it was typed or
  // searched in (the progress lines show the program's form, DOC\long.txt).
  struct Case {
    std::vector<std::string> args;
    std::string listed;
    int status;
  };
  // Status 1 goes with a list and 0 with none. lf.txt is not listed although Shift-JIS output
  // would end its line in CR LF: a difference in line ends alone does not count as a change.
  const Case kCases[] = {
      {{"/*", "doc/*.txt"}, "doc/long.txt\ndoc/sub/Mixed.Txt\ndoc/sub/deep.txt\n", 1},
      {{"DOC/LONG.TXT", "doc/SUB/mixed.txt"}, "doc/long.txt\ndoc/sub/Mixed.Txt\n", 1},
      {{"doc/short.txt"}, "", 0},
      {{"/*", "doc/sub/lf.txt"}, "", 0},
      {{"--width=300", "/*", "doc/*.txt"}, "", 0},
      {{"--to=utf-8", "doc/short.txt"}, "", 0},  // ASCII is the same in both
      {{"--to=utf-8", "doc/long.txt"}, "doc/long.txt\n", 1},
  };
  for (const Case& c : kCases) {
    // The list must come out the same, order included, with one job and with four.
    for (const char* jobs : {"/j1", "/j4"}) {
      std::vector<std::string> args = {"--check", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      const ProcessResult r = runKestrune(args, inDir(root.string()));
      EXPECT_EQ(c.status, r.status) << r.err;
      EXPECT_EQ(c.listed, r.out);
    }
  }
  // Nothing is written, and no output is made.
  std::vector<std::string> entries;
  // Looked at after all the cases, which share this tree, and before done.txt is added below, so
  // any file a check had made would show here.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ((std::vector<std::string>{"doc", "doc/long.txt", "doc/short.txt", "doc/sub",
                                      "doc/sub/Mixed.Txt", "doc/sub/deep.txt", "doc/sub/lf.txt"}),
            entries);
  // A tree once converted has nothing to list; standard input is "-".
  const ProcessResult wrapped = runKestrune({"/~", "doc/long.txt"},
                                            inDir(root.string()));
  // The wrapped text becomes an input in its turn; converting it again must change nothing, or the
  // check would list it.
  writeFile(root / "done.txt", wrapped.out);
  EXPECT_EQ(0, runKestrune({"--check", "done.txt"}, inDir(root.string()))
                   .status);
  ProcessOptions fromStdin;
  fromStdin.input = sjis;
  const ProcessResult piped = runKestrune({"--check"}, fromStdin);
  EXPECT_EQ(1, piped.status);
  EXPECT_EQ("-\n", piped.out);
}

TEST(EncodingsProcessTest, BadValuesStopTheRunBeforeAnythingIsRead) {
  // utf-16 and auto are accepted by --from but refused by --to, and --check takes no value.
  for (const char* bad : {"--from=latin1", "--to=utf-16", "--to=auto", "--eol=cr", "--check=yes"}) {
    SCOPED_TRACE(bad);
    const ProcessResult r = runKestrune({bad, "nothing.txt"});
    // An input that is not found gives status 3, so 255 shows that the option was refused first.
    EXPECT_EQ(255, r.status);
    // Only the part before "=" is looked for, so "--from=latin1" needs "--from" somewhere in the
    // message.
    EXPECT_NE(std::string::npos, r.err.find(std::string(bad).substr(0, std::string(bad).find('='))))
        << r.err;
  }
}

}  // namespace
}  // namespace kestrune::testing
