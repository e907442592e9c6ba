// The desktop window: the web application below our own title bar.
#pragma once

#include "core/error.h"

namespace tolvar::app {
struct Context;
}

namespace tolvar::desktop {

// Runs until the user closes the window.
Result<> Window(app::Context& ctx);

}  // namespace tolvar::desktop
