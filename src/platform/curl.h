// What the libcurl transports share (http_posix.cpp, download_posix.cpp).
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace tolvar::platform::curl {

inline constexpr long kMaxRedirects = 10;

// libcurl's global set-up, once, before the first handle.
inline void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tolvar::platform::curl
