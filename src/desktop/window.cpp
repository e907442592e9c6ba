#include "desktop/window.h"

namespace tolvar::desktop {

Result<> Window(const WindowInputs&) { return Fail("the desktop window is not built yet"); }

}  // namespace tolvar::desktop
