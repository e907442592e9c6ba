#include <windows.h>
#include <bcrypt.h>

#include "desktop/bridge_win.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/json.h"
#include "desktop/page.h"
#include "platform/win32.h"

namespace tolvar::desktop {

Result<std::string> NewToken() {
  std::array<unsigned char, 32> bytes{};
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Fail(platform::win32::StatusError("BCryptGenRandom", status));
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> ReadCall(std::string_view request, std::string_view token) {
  const Result<nlohmann::json> args = ParseJson(request);
  if (!args || !args->is_array() || args->size() != 2 || !(*args)[0].is_string() || !(*args)[1].is_string()) {
    return Fail("forbidden");
  }
  std::string method = (*args)[1].get<std::string>();
  if (method == kRestoreCall) return method;
  if (!SameToken((*args)[0].get<std::string>(), token)) return Fail("forbidden");
  return method;
}

std::string BridgeScript(std::string_view token) {
  // Our page is set from a string: its address is about:blank (or, where the
  // library passes it so, a data: address, which other pages can't open in
  // the top frame). Everything else in the top frame is someone else's page.
  std::string script = R"js((() => {
  "use strict";
  if (window.top !== window) return;
  const bridge = window[")js";
  script += kBridgeBinding;
  script += R"js("];
  if (typeof bridge !== "function") return;
  const address = String(window.location.href);
  if (address !== "about:blank" && !address.startsWith("data:text/html")) {
    window.stop();
    bridge("", ")js";
  script += kRestoreCall;
  script += R"js(").catch(() => {});
    return;
  }
  const token = ")js";
  script += token;
  script += R"js(";
  const call = (method) => bridge(token, method).catch((e) => {
    throw new Error(typeof e === "string" ? e : String(e));
  });
  const native = Object.freeze({
    Data: () => call("Data"),
    WindowMinimise: () => call("WindowMinimise"),
    WindowMaximise: () => call("WindowMaximise"),
    WindowUnmaximise: () => call("WindowUnmaximise"),
    Quit: () => call("Quit"),
    StartDrag: () => call("StartDrag"),
  });
  Object.defineProperty(window, "native", {value: native, enumerable: true});
})();
)js";
  return script;
}

std::string JsonText(std::string_view text) { return EncodeJson(nlohmann::ordered_json(std::string(text))); }

bool Replies::Add(Reply reply) {
  const std::lock_guard lock(mutex_);
  if (!open_) return false;
  waiting_.push_back(std::move(reply));
  post_();
  return true;
}

std::vector<Replies::Reply> Replies::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(waiting_, {});
}

void Replies::Close() {
  const std::lock_guard lock(mutex_);
  open_ = false;
  waiting_.clear();
}

}  // namespace tolvar::desktop
