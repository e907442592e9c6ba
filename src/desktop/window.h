// The desktop window: the web application below our own title bar.
#pragma once

#include <filesystem>

#include "core/config.h"
#include "core/embed.h"
#include "core/error.h"
#include "desktop/app.h"
#include "desktop/prompt.h"

namespace tolvar::desktop {

// What the window works with, each piece made by the caller.
struct WindowInputs {
  std::string app;    // the web application's address
  Version version;    // this program's
  ClientState state;  // what the page shows of the client besides these
  // The web view's data folder (web storage, cookies); empty: nothing is
  // kept between runs.
  std::filesystem::path dataDir;
  // Windows: where the web view library is written before it loads.
  Result<std::filesystem::path> libraryDir;
  const FileSet& page;     // the page's files
  const FileSet& library;  // the window's library (the file set Webview)
  Prompt& prompt;          // Windows: asks whether to open a missing runtime's download page
};

// Runs until the user closes the window.
Result<> Window(const WindowInputs& inputs);

}  // namespace tolvar::desktop
