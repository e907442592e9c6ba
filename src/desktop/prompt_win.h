// The Windows window's questions when it can't open (prompt.h): whether to
// open the download page of what is missing (the WebView2 runtime, the
// Microsoft Visual C++ runtime).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/embed.h"
#include "core/error.h"
#include "desktop/prompt.h"
#include "desktop/webview_win.h"

namespace tolvar::desktop {

inline constexpr std::string_view kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view kRedistPage = "https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist";

// Webview::Load; when a DLL that the library needs is missing, the question
// whether to open the Visual C++ redistributable's download page first.
Result<Webview> LoadOrOffer(const FileSet& set, const std::filesystem::path& folder, Prompt& prompt);

// The error for a web view that could not be made. With no WebView2 runtime
// installed (`installed`: its version, if any), the question whether to open
// the runtime's download page first.
Error NoView(Prompt& prompt, const std::optional<std::wstring>& installed);

}  // namespace tolvar::desktop
