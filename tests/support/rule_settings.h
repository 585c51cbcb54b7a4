// Wrap settings from a width, a tab width and a mask of rules, for tests
// that draw their settings from a table or at random.
#ifndef KESTRUNE_TESTS_SUPPORT_RULE_SETTINGS_H_
#define KESTRUNE_TESTS_SUPPORT_RULE_SETTINGS_H_

#include <cstdint>

#include "wrap/wrap_settings.h"

namespace kestrune::testing {

// Bits of the mask: 1 e, 2 s, 4 o, 8 k, 16 a, 32 r, 64 n.
inline WrapSettings withRules(int width, int tabWidth, unsigned rules) {
  WrapSettings s;
  s.lineWidth = static_cast<std::int16_t>(width);
  s.tabWidth = static_cast<std::int16_t>(tabWidth);
  s.keepHalfWidthWords = (rules & 1) != 0;
  s.dropHalfWidthSpace = (rules & 2) != 0;
  s.keepFullWidthWords = (rules & 4) != 0;
  s.keepFullWidthDigits = (rules & 8) != 0;
  s.dropFullWidthSpace = (rules & 16) != 0;
  s.keepNotation = (rules & 32) != 0;
  s.narrowAmbiguous = (rules & 64) != 0;
  return s;
}

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_RULE_SETTINGS_H_
