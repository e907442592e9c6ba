#include "desktop/prompt.h"

namespace tolvar::desktop {
namespace {

// The Linux window has nothing to offer for download: it asks nothing.
class NoPrompt final : public Prompt {
 public:
  bool Ask(std::string_view) override { return false; }
  void Open(std::string_view) override {}
};

}  // namespace

std::unique_ptr<Prompt> SystemPrompt() { return std::make_unique<NoPrompt>(); }

}  // namespace tolvar::desktop
