// The settings the tests run with.
#pragma once

#include "core/config.h"

namespace tolvar::test {

// config/dev.yml, as the development build carries it: every address on
// the loopback, where the stand-in backend serves.
Config DevConfig();

}  // namespace tolvar::test
