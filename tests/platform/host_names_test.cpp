#include "platform/host_names.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_table.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::forEachCase;

// Code page 932 bytes of a few characters, written out so that the test
// does not lean on the converter it checks.
const std::string kA = "\x82\xa0";          // あ
const std::string kKanji = "\x8a\xbf\x8e\x9a";  // 漢字

TEST(HostNamesTest, NamesCrossTheBoundaryBothWays) {
  const HostNames names(true);
  ASSERT_TRUE(names.utf8()) << "no converter for code page 932";
  struct Case {
    const char* why;
    std::string host;
    std::optional<std::string> program;
  };
  const Case kCases[] = {
      {"ASCII is itself", "plain.txt", "plain.txt"},
      {"UTF-8 becomes code page 932", "あ.txt", kA + ".txt"},
      {"at any place", "d/漢字", "d/" + kKanji},
      // Shift-JIS bytes of an old archive are no UTF-8: taken as bytes.
      {"no UTF-8: its bytes", kA + ".txt", kA + ".txt"},
      {"a lone continuation byte", "a\x80.txt", "a\x80.txt"},
      {"an overlong form", "\xc0\xaf", "\xc0\xaf"},
      {"a character code page 932 lacks", "café.txt", std::nullopt},
      {"an emoji", "\xf0\x9f\x98\x80.txt", std::nullopt},
      {"𠮟, beyond the basic plane", "\xf0\xa0\xae\x9f", std::nullopt},
      // Code page 932 takes these one way only: their bytes read back as
      // another character, and would name another file.
      {"U+2212 minus, read back as U+FF0D", "a−b.txt", std::nullopt},
      {"U+301C wave dash, read back as U+FF5E", "〜波.txt", std::nullopt},
      {"U+FF0D fullwidth hyphen-minus", "a－b.txt", "a\x81\x7c" "b.txt"},
      {"U+FF5E fullwidth tilde", "～", "\x81\x60"},
  };
  forEachCase(kCases, &Case::why, [&](const Case& c) {
    EXPECT_EQ(c.program, names.toProgram(c.host));
  });
  EXPECT_EQ("あ.txt", names.toHost(kA + ".txt"));
  EXPECT_EQ("plain", names.toHost("plain"));
  // No code page 932 text (a lone lead byte): its bytes.
  EXPECT_EQ("abc\x83", names.toHost("abc\x83"));
}

TEST(HostNamesTest, NoticesMarkWhatShiftJisLacksForTheErrorStream) {
  const HostNames names(true);
  struct Case {
    const char* host;
    std::string shown;    // for a UTF-8 error stream, which writes the mark's character
    std::string escaped;  // for a Shift-JIS one
  };
  const std::string mark(1, kHostCharacterMark);
  const Case kCases[] = {
      {"café.txt", "caf" + mark + "é.txt", "caf<U+00E9>.txt"},
      {"あ\xf0\x9f\x98\x80", kA + mark + "\xf0\x9f\x98\x80", kA + "<U+1F600>"},
      // 81 7C would show the fullwidth hyphen-minus, another name.
      {"a−b.txt", "a" + mark + "−b.txt", "a<U+2212>b.txt"},
      {"〜波", mark + "〜\x94\x67", "<U+301C>\x94\x67"},
  };
  forEachCase(kCases, &Case::host, [&](const Case& c) {
    EXPECT_EQ(c.shown, names.shown(c.host));
    EXPECT_EQ(c.escaped, escapeHostCharacters(names.shown(c.host)));
  });
  EXPECT_EQ("from a.txt\n", escapeHostCharacters("from a.txt\n"));
}

TEST(HostNamesTest, BytesHostsAndArgumentsKeepTheirBytes) {
  const HostNames bytes(false);
  EXPECT_EQ("あ.txt", bytes.toProgram("あ.txt"));
  EXPECT_EQ("café", bytes.toProgram("café"));
  EXPECT_EQ(kA, bytes.toHost(kA));

  const HostNames utf8(true);
  std::vector<std::string> raw = {"kestrune", "/w40", "/~出力/*.KE", "あ.txt", "café"};
  std::vector<char*> argv;
  for (std::string& a : raw) argv.push_back(a.data());
  const CommandLine line = programArguments(static_cast<int>(argv.size()), argv.data(), utf8);
  EXPECT_EQ((std::vector<std::string>{"kestrune", "/w40", "/~\x8f\x6f\x97\xcd/*.KE",
                                      kA + ".txt", "café"}),
            line.arguments);
  // The bytes of café are no Shift-JIS name: the run must not take them as one.
  EXPECT_EQ((std::map<int, std::string>{{4, "caf" + std::string(1, kHostCharacterMark) + "é"}}),
            line.withoutShiftJis);
}

}  // namespace
}  // namespace kestrune::platform
