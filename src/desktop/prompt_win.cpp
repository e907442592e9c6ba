#include <windows.h>
#include <shellapi.h>

#include "desktop/prompt_win.h"

#include <iostream>

#include "platform/win32.h"

namespace tolvar::desktop {
namespace {

namespace win32 = platform::win32;

class MessageBoxPrompt final : public Prompt {
 public:
  bool Ask(std::string_view question) override {
    return ::MessageBoxW(nullptr, win32::Widen(question).c_str(), L"Tolvar",
                         MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
  }
  void Open(std::string_view address) override {
    ::ShellExecuteW(nullptr, L"open", win32::Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
};

#ifdef TOLVAR_TEST_HOOKS
class TestPrompt final : public Prompt {
 public:
  explicit TestPrompt(bool yes) : yes_(yes) {}
  bool Ask(std::string_view question) override {
    std::cerr << "prompt: " << question << std::endl;
    return yes_;
  }
  void Open(std::string_view address) override { std::cerr << "prompt: open " << address << std::endl; }

 private:
  bool yes_;
};
#endif

}  // namespace

std::unique_ptr<Prompt> SystemPrompt() {
#ifdef TOLVAR_TEST_HOOKS
  if (std::optional<std::wstring> answer = win32::Environment(L"TOLVAR_TEST_PROMPT")) {
    return std::make_unique<TestPrompt>(*answer == L"yes");
  }
#endif
  return std::make_unique<MessageBoxPrompt>();
}

Result<Webview> LoadOrOffer(const FileSet& set, const std::filesystem::path& folder, Prompt& prompt) {
  Result<Webview> library = Webview::Load(set, folder);
  if (!library && library.error().Is(ErrWebviewRuntime) &&
      prompt.Ask("Tolvar can't start because the Microsoft Visual C++ Redistributable (x64) is missing on this "
                 "computer. Open its download page now?")) {
    prompt.Open(kRedistPage);
  }
  return library;
}

Error NoView(Prompt& prompt, const std::optional<std::wstring>& installed) {
  if (installed) return Error("the web view could not be made (WebView2 runtime " + win32::Narrow(*installed) + ")");
  if (prompt.Ask("Tolvar needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. "
                 "Open its download page now?")) {
    prompt.Open(kRuntimePage);
  }
  return Error("no WebView2 runtime is installed");
}

}  // namespace tolvar::desktop
