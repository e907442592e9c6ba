#include "platform/tree.h"

#include <string>
#include <utility>

namespace tolvar::platform {

void RemovalFailures::Add(Error error) {
  if (first_) {
    ++more_;
    return;
  }
  first_ = std::move(error);
}

Result<> RemovalFailures::Outcome() const {
  if (!first_) return {};
  if (more_ == 0) return Fail(*first_);
  return Fail(first_->Text() + " (and " + std::to_string(more_) + " more entries not removed)");
}

}  // namespace tolvar::platform
