#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "checks/fuzz_checks.h"
#include "support/memory_streams.h"
#include "support/utf8_agreement.h"
#include "wrap/char_classes.h"
#include "wrap/stream_threads.h"
#include "wrap/utf8_classes.h"
#include "wrap/utf8_wrapper.h"
#include "wrap/wrap_settings.h"

namespace kestrune::fuzz {
namespace {

using namespace utf8class;

constexpr std::size_t kHeaderBytes = 4;

enum Flag : unsigned {
  kKeepHalfWidthWords = 1,
  kDropHalfWidthSpace = 2,
  kKeepFullWidthWords = 4,
  kKeepFullWidthDigits = 8,
  kDropFullWidthSpace = 16,
  kNarrowAmbiguous = 32,
  kAgreement = 64,
  kNotation = 128,  // with kAgreement only
};

// The Shift-JIS characters of `bytes` that have a UTF-8 form, without 0x1A
// (the end of Shift-JIS text) and without a CR that is not part of CR LF
// (which the Shift-JIS text mode drops and UTF-8 text keeps).
std::string shiftJisText(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t size =
        isLeadByte(b) && i + 1 < bytes.size() && isTrailByte(static_cast<unsigned char>(bytes[i + 1]))
            ? 2
            : 1;
    const std::string_view c = bytes.substr(i, size);
    i += size;
    if (c == "\x1A" || (c == "\r" && (i >= bytes.size() || bytes[i] != '\n'))) continue;
    if (size == 1 && isLeadByte(b)) continue;
    if (testing::cp932ToUtf8(c)) text.append(c);
  }
  return text;
}

// A unit as the rules see it, worked out from utf8proc's segmentation of the
// whole text (state kept from the start, as its documentation asks), not from
// the wrapper's reading.
struct RefUnit {
  std::size_t begin, end;  // bytes of the input
  int columns;
  std::uint8_t breakClass;
  bool keptWhole;  // a cluster with a character that has no Shift-JIS form
  bool lineEnd, space, fullWidthSpace;
};

struct RefChar {
  std::size_t begin, end;
  std::uint32_t cp;  // 0xFFFFFFFF: a byte that is no UTF-8
  std::uint32_t entry;
};

std::vector<RefChar> decode(std::string_view text) {
  std::vector<RefChar> chars;
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
        static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
      chars.push_back({i, i + 1, 0xFFFFFFFF, 0});
      ++i;
    } else {
      chars.push_back({i, i + static_cast<std::size_t>(n), static_cast<std::uint32_t>(cp),
                       entryOf(static_cast<std::uint32_t>(cp))});
      i += static_cast<std::size_t>(n);
    }
  }
  return chars;
}

std::vector<RefUnit> units(std::string_view text, int wideShift) {
  const std::vector<RefChar> chars = decode(text);
  std::vector<RefUnit> out;
  utf8proc_int32_t state = 0;
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t j = i + 1;
    const auto isControl = [](const RefChar& c) {
      return c.cp == 0xFFFFFFFF || c.cp == '\n' || c.cp == '\r' || c.cp == '\t';
    };
    if (!isControl(chars[i])) {
      while (j < chars.size() && !isControl(chars[j]) &&
             !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(chars[j - 1].cp),
                                               static_cast<utf8proc_int32_t>(chars[j].cp),
                                               &state) &&
             chars[j].end - chars[i].begin <= static_cast<std::size_t>(wrapping::kMaxClusterBytes)) {
        ++j;
      }
    }
    state = 0;
    bool allForms = true;
    bool wide = false;
    for (std::size_t k = i; k < j; ++k) {
      allForms = allForms && (chars[k].entry & kHasShiftJis) != 0;
      if (k > i) {
        const std::uint32_t a = chars[k - 1].cp, b = chars[k].cp;
        wide = wide || (b == 0xFE0F && (chars[k - 1].entry & kEmoji) != 0) ||
               (a == 0x200D && (chars[k].entry & kPictographic) != 0) ||
               (a >= 0x1F1E6 && a <= 0x1F1FF && b >= 0x1F1E6 && b <= 0x1F1FF);
      }
    }
    const auto single = [&](const RefChar& c, bool whole) {
      RefUnit u{c.begin, c.end, columnsOf(c.entry, wideShift),
                static_cast<std::uint8_t>(c.entry & kBreakClassMask), whole,
                c.cp == '\n' || c.cp == '\r', c.cp == ' ', c.cp == 0x3000};
      return u;
    };
    if (j - i == 1 || allForms) {
      for (std::size_t k = i; k < j; ++k) out.push_back(single(chars[k], false));
    } else {
      RefUnit u = single(chars[i], true);
      u.end = chars[j - 1].end;
      u.space = u.fullWidthSpace = u.lineEnd = false;
      if (wide) u.columns = 2;
      out.push_back(u);
    }
    i = j;
  }
  return out;
}

bool breakForbidden(const RefUnit& before, const RefUnit& after, const WrapSettings& s) {
  std::uint8_t glue = 0;
  if (s.keepHalfWidthWords != 0) glue |= breakclass::kHalfWidthAlnum;
  if (s.keepFullWidthWords != 0) {
    glue |= breakclass::kFullWidthWord;
  } else if (s.keepFullWidthDigits != 0) {
    glue |= breakclass::kFullWidthDigit;
  }
  return (after.breakClass & breakclass::kStartForbidden) != 0 ||
         (before.breakClass & breakclass::kEndForbidden) != 0 ||
         (before.breakClass & after.breakClass & glue) != 0;
}

// On text without TABs and with no space dropped: the output lines are the
// input with its line ends taken out, cut only between units, never inside
// a cluster kept whole; each line is at most W columns, or has no allowed
// break at columns 1..W.
std::string checkLayout(std::string_view input, const std::string& output,
                        const WrapSettings& s) {
  std::string text(input);
  // What UTF-8 text mode reads: the CR of CR LF dropped. A byte-order mark
  // at the start goes out before the first line.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  std::string out = output;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    if (out.rfind("\xEF\xBB\xBF", 0) != 0) return "the byte-order mark was not written first";
    text.erase(0, 3);
    out.erase(0, 3);
  }
  const std::vector<RefUnit> us = units(text, s.narrowAmbiguous != 0 ? kWideShift + 1 : kWideShift);
  std::size_t u = 0;
  std::size_t pos = 0;
  int lineNumber = 0;
  bool previousEndedAtInputLineEnd = true;
  while (pos < out.size()) {
    ++lineNumber;
    const std::size_t lf = out.find('\n', pos);
    if (lf == std::string::npos) return "the output does not end in a line end";
    const std::string_view line(out.data() + pos, lf - pos);
    pos = lf + 1;
    // An input line end right here is this line's end, unless the line is
    // empty, when it is that empty input line.
    if (line.empty()) {
      if (u >= us.size() || !us[u].lineEnd) {
        return "line " + std::to_string(lineNumber) + ": an empty line the input does not have";
      }
      ++u;
      previousEndedAtInputLineEnd = true;
      continue;
    }
    const std::size_t first = u;
    std::size_t matched = 0;
    int columns = 0;
    while (matched < line.size()) {
      if (u >= us.size() || us[u].lineEnd) {
        return "line " + std::to_string(lineNumber) + ": bytes the input does not have";
      }
      const std::size_t size = us[u].end - us[u].begin;
      if (line.substr(matched, size) != std::string_view(text).substr(us[u].begin, size)) {
        return "line " + std::to_string(lineNumber) + ": a byte lost, changed or cut inside a unit";
      }
      matched += size;
      columns += us[u].columns;
      ++u;
    }
    const bool endsAtLineEnd = u >= us.size() || us[u].lineEnd;
    if (columns > s.lineWidth) {
      if (columns > s.lineWidth + 2) {
        return "line " + std::to_string(lineNumber) + ": over W + 2 columns";
      }
      int at = us[first].columns;
      for (std::size_t k = first + 1; k < u && at <= s.lineWidth; ++k) {
        if (!breakForbidden(us[k - 1], us[k], s)) {
          return "line " + std::to_string(lineNumber) + ": over W though a break was allowed";
        }
        at += us[k].columns;
      }
    }
    if (endsAtLineEnd && u < us.size()) ++u;  // this line's own line end
    previousEndedAtInputLineEnd = endsAtLineEnd;
  }
  (void)previousEndedAtInputLineEnd;
  while (u < us.size() && us[u].lineEnd) ++u;
  if (u != us.size()) return "the output ends before the input";
  return "";
}

}  // namespace

std::string checkUtf8(std::string_view data) {
  if (data.size() < kHeaderBytes) return "";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  WrapSettings s;
  s.utf8Text = 1;
  s.lineWidth = static_cast<std::int16_t>((byte(1) & 0x80) == 0
                                              ? 2 + byte(0) % 64
                                              : 2 + ((byte(1) & 0x7F) << 8 | byte(0)) % 9998);
  const unsigned flags = byte(2);
  s.keepHalfWidthWords = (flags & kKeepHalfWidthWords) != 0;
  s.keepFullWidthWords = (flags & kKeepFullWidthWords) != 0;
  s.keepFullWidthDigits = (flags & kKeepFullWidthDigits) != 0;
  const std::size_t readSize = byte(3) == 0 ? data.size() : byte(3);
  const std::string_view rest = data.substr(kHeaderBytes);

  if ((flags & kAgreement) != 0) {
    // The tab width comes from the width byte; every rule may be on.
    s.tabWidth = static_cast<std::int16_t>(2 + byte(0) % 11);
    s.dropHalfWidthSpace = (flags & kDropHalfWidthSpace) != 0;
    s.dropFullWidthSpace = (flags & kDropFullWidthSpace) != 0;
    s.keepNotation = (flags & kNotation) != 0;
    return testing::checkUtf8Agreement(shiftJisText(rest), s, true);
  }

  // Any bytes at all, TABs left out so that every byte is accounted for.
  s.narrowAmbiguous = (flags & kNarrowAmbiguous) != 0;
  std::string text(rest);
  text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
  const std::string output = testing::wrapInMemory(text, s, readSize);
  if (std::string failure = checkLayout(text, output, s); !failure.empty()) return failure;
  if (readSize != 1 && testing::wrapInMemory(text, s, 1) != output) {
    return "the output differs when the input comes one byte per read";
  }
  // Cut after line ends into pieces of a few bytes and wrapped on two
  // threads, as the filter shares out a long file.
  testing::StringInput pieces(text, true, readSize);
  pieces.setUtf8Text();
  pieces.readAtOffsets();
  testing::StringOutput piecesOutput(false);
  wrapping::wrapOnThreads(pieces, piecesOutput, s, 2, 1 + byte(3) % 61);
  if (piecesOutput.str() != output) return "the output differs when wrapped in pieces on two threads";
  return "";
}

}  // namespace kestrune::fuzz
