// What the Windows edition's window asks when it can't open: whether to
// open the download page of what is missing (the WebView2 runtime, the
// Microsoft Visual C++ runtime). The answer comes from a message box, or in
// test builds from TOLVAR_TEST_PROMPT=yes|no, which writes the question (and
// what a yes opens) to standard error as "prompt: …" instead.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/embed.h"
#include "core/error.h"
#include "desktop/webview_win.h"

namespace tolvar::desktop {

inline constexpr wchar_t kRuntimePage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr wchar_t kRedistPage[] = L"https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist";

class Prompt {
 public:
  virtual ~Prompt() = default;
  // Yes or no.
  virtual bool Ask(std::string_view question) = 0;
  // Opens a web page in the user's browser.
  virtual void Open(const wchar_t* address) = 0;
};

// The message box, or the test builds' stand-in when TOLVAR_TEST_PROMPT is set.
std::unique_ptr<Prompt> SystemPrompt();

// Webview::Load; when a DLL that the library needs is missing, the question
// whether to open the Visual C++ redistributable's download page first.
Result<Webview> LoadOrOffer(const FileSet& set, const std::filesystem::path& folder, Prompt& prompt);

// The error for a web view that could not be made. With no WebView2 runtime
// installed (`installed`: its version, if any), the question whether to open
// the runtime's download page first.
Error NoView(Prompt& prompt, const std::optional<std::wstring>& installed);

}  // namespace tolvar::desktop
