#include "desktop/app.h"

#include <algorithm>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "desktop/bridge.h"

namespace tolvar::desktop {
namespace {

// The page's calls that the window carries out: every method of the bridge
// but "Data", which App answers itself.
constexpr std::pair<std::string_view, void (Shell::*)()> kWindowOperations[] = {
    {"WindowMinimise", &Shell::Minimise},     {"WindowMaximise", &Shell::Maximise},
    {"WindowUnmaximise", &Shell::Unmaximise}, {"Quit", &Shell::Quit},
    {"StartDrag", &Shell::StartDrag},
};

constexpr bool AnsweredHere(std::string_view method) {
  return method == "Data" ||
         std::ranges::any_of(kWindowOperations, [method](const auto& o) { return o.first == method; });
}
static_assert(std::size(kBridgeMethods) == std::size(kWindowOperations) + 1 &&
                  std::ranges::all_of(kBridgeMethods, AnsweredHere),
              "frontend/src/bridge-methods.json and the window's operations differ");

}  // namespace

nlohmann::ordered_json Encode(const UIData& data) {
  const UIDataService& s = data.service;
  return {{"app", data.app},
          {"service",
           {{"version", {{"name", s.version.name}, {"code", s.version.code}}},
            {"install", s.install},
            {"open_time", s.openTime},
            {"need_update", s.needUpdate}}}};
}

UIData App::Data() const {
  UIData data{.app = app_, .service = {.version = version_}};
  if (Result<bool> installed = state_.installed(); installed) {
    data.service.install = *installed;
  } else {
    log::Error(installed.error().Text());
  }
  if (Result<bool> needUpdate = state_.needUpdate(); needUpdate) {
    data.service.needUpdate = *needUpdate;
  } else {
    log::Error(needUpdate.error().Text());
  }
  return data;
}

Result<std::string> App::Call(std::string_view method) const {
  if (method == "Data") {
    // Without its data the page frames nothing and shows the reason.
    if (state_.servicePeer) {
      if (const Result<> ours = state_.servicePeer(); !ours) {
        log::Error(ours.error().Text());
        return Fail(ours.error());
      }
    }
    return EncodeJson(Encode(Data()));
  }
  if (shell_ == nullptr) return Fail("the window has not started");
  for (const auto& [name, operation] : kWindowOperations) {
    if (method != name) continue;
    (shell_->*operation)();
    return std::string("null");
  }
  return Fail("no method " + std::string(method));
}

}  // namespace tolvar::desktop
