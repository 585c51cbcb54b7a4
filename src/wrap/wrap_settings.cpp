#include "wrap/wrap_settings.h"

namespace kestrune {

WrapSettings wrapSettings;

}  // namespace kestrune
