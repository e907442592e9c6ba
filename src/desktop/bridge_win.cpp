#include "desktop/bridge_win.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "desktop/page.h"

namespace tolvar::desktop {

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
  const native = {};
  for (const method of [)js";
  script += BridgeMethodList();
  script += R"js(]) native[method] = () => call(method);
  Object.defineProperty(window, "native", {value: Object.freeze(native), enumerable: true});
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
