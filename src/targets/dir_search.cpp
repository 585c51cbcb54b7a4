/*
 * Holds one match fetched ahead, freeing the host's search once no more come.
 */
#include "targets/dir_search.h"

#include <utility>

namespace kestrune {

// passedBy_ is filled first, since advance() may free the search.
DirSearch::DirSearch(std::unique_ptr<platform::DirectorySearch> search)
    : search_(std::move(search)), passedBy_(search_->passedBy()), state_(0) {
  advance();
}

void DirSearch::advance() {
  if (search_ == nullptr || !search_->next(current_)) {
    state_ |= 1;
    search_.reset();
  }
}

}  // namespace kestrune
