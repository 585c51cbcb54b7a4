// What the options tell the line wrapper.
#ifndef KESTRUNE_WRAP_WRAP_SETTINGS_H_
#define KESTRUNE_WRAP_WRAP_SETTINGS_H_

#include <cstdint>

namespace kestrune {

struct WrapSettings {
  std::int16_t lineWidth = 78;  // always 2..9999
  std::int16_t tabWidth = 8;    // always 2..9999
  std::uint16_t keepHalfWidthWords = 0;
  std::uint16_t dropHalfWidthSpace = 0;
  std::uint16_t keepFullWidthWords = 0;
  std::uint16_t keepFullWidthDigits = 0;  // consulted only while keepFullWidthWords is 0
  std::uint16_t dropFullWidthSpace = 0;
  // r: no break inside Aozora Bunko notation (wrap/notation.h).
  std::uint16_t keepNotation = 0;
  // u: the text is UTF-8 (wrap/utf8_classes.h), not Shift-JIS.
  std::uint16_t utf8Text = 0;
  // n: with utf8Text, a character of East Asian Width "ambiguous" takes one
  // column, not two.
  std::uint16_t narrowAmbiguous = 0;
  // Which characters may not begin or end a line besides the fixed sets:
  // none (loose), those of the normal level, or those of the strict one
  // (wrap/char_classes.h).
  enum LineBreak : std::uint16_t { kLoose = 0, kNormal = 1, kStrict = 2 };
  LineBreak lineBreak = kLoose;
  // h: a 、 or 。 that would begin the next line may hang past the width.
  std::uint16_t hangPunctuation = 0;
  // How many threads may wrap one stream: more than one only where a run
  // has a single stream to convert (wrap/stream_threads.h).
  std::uint16_t streamThreads = 1;
  // With keepNotation, on a stream wrapped on one thread: how many other
  // threads may mark its lines ahead (wrap/notation_ahead.h; two at most
  // are used).
  std::uint16_t notationMarkers = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_WRAP_WRAP_SETTINGS_H_
