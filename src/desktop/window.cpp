#include "desktop/window.h"

namespace tolvar::desktop {

Result<> Window(app::Context&) { return Fail("the desktop window is not built yet"); }

}  // namespace tolvar::desktop
