#include "app/objects.h"

#include "platform/http.h"

namespace tolvar::app {

Objects::Objects(const Config& config, const process::Embed& embed, const Machine& machine)
    : api(config, platform::NewHttpClient()),
      sv(install::NewService(config, api, machine.probes, machine.folders)),
      ps(config, embed) {}

ServiceObjects::ServiceObjects(const Config& config, const process::Embed& embed, const Machine& machine)
    : Objects(config, embed, machine), hardware(config) {}

void Drivers::Set(std::shared_ptr<launcher::Steam> steam, std::shared_ptr<launcher::Rockstar> rockstar) {
  std::lock_guard lock(mu_);
  steam_ = std::move(steam);
  rockstar_ = std::move(rockstar);
}

void Drivers::Kill() const {
  std::shared_ptr<launcher::Steam> steam;
  std::shared_ptr<launcher::Rockstar> rockstar;
  {
    std::lock_guard lock(mu_);
    steam = steam_;
    rockstar = rockstar_;
  }
  if (steam) steam->Kill();
  if (rockstar) rockstar->Kill();
}

}  // namespace tolvar::app
