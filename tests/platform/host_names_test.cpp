#include "platform/host_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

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
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.program, names.toProgram(c.host));
  }
  EXPECT_EQ("あ.txt", names.toHost(kA + ".txt"));
  EXPECT_EQ("plain", names.toHost("plain"));
  // No code page 932 text (a lone lead byte): its bytes.
  EXPECT_EQ("abc\x83", names.toHost("abc\x83"));
  EXPECT_EQ("caf<U+00E9>.txt", names.shown("café.txt"));
  EXPECT_EQ(kA + "<U+1F600>", names.shown("あ\xf0\x9f\x98\x80"));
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
  EXPECT_EQ((std::vector<std::string>{"kestrune", "/w40", "/~\x8f\x6f\x97\xcd/*.KE",
                                      kA + ".txt", "café"}),
            programArguments(static_cast<int>(argv.size()), argv.data(), utf8));
}

}  // namespace
}  // namespace kestrune::platform
