// MD5 (RFC 1321): OpenSSL libcrypto on POSIX, BCrypt (CNG) on Windows.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

// The digest of the text's bytes as 32 lower-case hexadecimal digits. An
// error only when the system's provider fails (for instance one that refuses
// MD5, as FIPS mode does).
Result<std::string> MD5(std::string_view text);

}  // namespace tolvar::platform
