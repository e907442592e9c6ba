// The desktop window: the web application below our own title bar.
#pragma once

#include "core/config.h"
#include "core/error.h"
#include "install/service.h"
#include "process/ps.h"

namespace tolvar::desktop {

// What the window works with: the settings (the web application's address,
// the version), the service object (install state, version check, the web
// view's data folder) and the embedded files (the page, the web view
// library).
struct WindowInputs {
  const Config& config;
  install::ServiceObject& sv;
  const process::Embed& embed;
};

// Runs until the user closes the window.
Result<> Window(const WindowInputs& inputs);

}  // namespace tolvar::desktop
