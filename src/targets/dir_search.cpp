#include "targets/dir_search.h"

namespace kestrune {

void DirSearch::begin(platform::FileSystem& files, const char* pattern,
                      std::uint16_t attributeMask) {
  search_ = files.startSearch(pattern, attributeMask);
  passedBy_ = search_->passedBy();
  state_ = 0;
  advance();
}

void DirSearch::advance() {
  if (search_ == nullptr || !search_->next(current_)) {
    state_ |= 1;
    search_.reset();
  }
}

}  // namespace kestrune
