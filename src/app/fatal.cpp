/*
 * Writes a message to the error stream piece by piece, then leaves by throwing, so control never
 * returns to the caller.
 */
#include "app/fatal.h"

#include "platform/standard_streams.h"

namespace kestrune {

void reportFatal(int code, std::string_view p1, std::string_view p2,
                 std::string_view p3, std::string_view p4, std::string_view p5,
                 std::string_view p6, std::string_view p7, std::string_view p8) {
  platform::TextOutput& err = platform::standardError();
  // Pieces the caller left out are empty views and add nothing.
  for (std::string_view piece : {p1, p2, p3, p4, p5, p6, p7, p8}) {
    err.write(piece);
  }
  err.write("\n");
  throw FatalError{code == 0 ? 1 : code};
}

}  // namespace kestrune
