#include "launcher/drivers.h"

#include "core/log.h"

namespace tolvar::launcher {

void Steam::Kill() { log::Error("the Steam driver is not built yet"); }

void Rockstar::Kill() { log::Error("the Rockstar Games Launcher driver is not built yet"); }

}  // namespace tolvar::launcher
