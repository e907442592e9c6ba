// What the window asks the user when it can't open: whether to open the
// download page of what is missing.
//
//          Windows                          Linux
// asks     a message box; in test builds    nothing: the window never asks,
//          TOLVAR_TEST_PROMPT=yes|no, which  and SystemPrompt answers no
//          writes the question (and what a
//          yes opens) to standard error as
//          "prompt: …" instead
#pragma once

#include <memory>
#include <string_view>

namespace tolvar::desktop {

class Prompt {
 public:
  virtual ~Prompt() = default;
  // Yes or no.
  virtual bool Ask(std::string_view question) = 0;
  // Opens a web page in the user's browser.
  virtual void Open(std::string_view address) = 0;
};

// The system's prompt (above), made once by the composition root.
std::unique_ptr<Prompt> SystemPrompt();

}  // namespace tolvar::desktop
