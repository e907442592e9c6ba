// The page's calls of the window, as both editions' windows and the page's
// bridge module (frontend/src/bridge.js) know them, and the token that each
// run's calls carry.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::desktop {

// The methods of window.native, by name: frontend/src/bridge-methods.json,
// which the page's bridge module reads too, written out by CMake
// (src/CMakeLists.txt) when it configures.
inline constexpr std::string_view kBridgeMethods[] = {
#include "desktop_bridge_methods.inc"
};

// kBridgeMethods, and then `extra` when it is not empty, as the items of a
// JavaScript array: "\"Data\", \"WindowMinimise\", …". Inline: the Linux
// window's library builds its script with it too.
inline std::string BridgeMethodList(std::string_view extra = {}) {
  std::string list;
  const auto add = [&list](std::string_view method) {
    if (!list.empty()) list += ", ";
    list += '"';
    list += method;
    list += '"';
  };
  for (std::string_view method : kBridgeMethods) add(method);
  if (!extra.empty()) add(extra);
  return list;
}

// The token of one run's calls: 32 bytes of the system's cryptographic
// random source as 64 hexadecimal digits (nothing to escape in a script).
Result<std::string> NewToken();

}  // namespace tolvar::desktop
