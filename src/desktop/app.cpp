#include "desktop/app.h"

#include "core/json.h"
#include "core/log.h"

namespace tolvar::desktop {

nlohmann::ordered_json Encode(const UIData& data) {
  const UIDataService& s = data.Service;
  return {{"app", data.App},
          {"service",
           {{"version", {{"name", s.Version.Name}, {"code", s.Version.Code}}},
            {"install", s.Install},
            {"open_time", s.OpenTime},
            {"need_update", s.NeedUpdate}}}};
}

UIData App::Data() const {
  UIData data{.App = config_.App, .Service = {.Version = config_.Service.Version}};
  if (Result<install::InstallState> state = sv_.IsInstall(); state) {
    data.Service.Install = state->installed;
  } else {
    log::Error(state.error().Text());
  }
  if (Result<install::cacheStruct> latest = sv_.LatestVersion(); latest) {
    data.Service.NeedUpdate = latest->NeedUpdate;
  } else {
    log::Error(latest.error().Text());
  }
  return data;
}

Result<std::string> App::Call(std::string_view method) const {
  if (method == "Data") return EncodeJson(Encode(Data()));
  if (ctx_ == nullptr) return Fail("the window has not started");
  if (method == "WindowMinimise") {
    ctx_->Minimise();
  } else if (method == "WindowMaximise") {
    ctx_->Maximise();
  } else if (method == "WindowUnmaximise") {
    ctx_->Unmaximise();
  } else if (method == "Quit") {
    ctx_->Quit();
  } else if (method == "StartDrag") {
    ctx_->StartDrag();
  } else {
    return Fail("no method " + std::string(method));
  }
  return std::string("null");
}

}  // namespace tolvar::desktop
