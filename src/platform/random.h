// Bytes from the system's cryptographic random source.
//
//              Windows                     POSIX
// source       BCryptGenRandom, the        getrandom(2), waiting only until
//              system's preferred RNG      the kernel's pool is first ready
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace tolvar::platform {

// `count` random bytes; an error when the system has none to give.
Result<std::string> RandomBytes(std::size_t count);

}  // namespace tolvar::platform
