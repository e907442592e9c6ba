#include "app/objects.h"

#include "platform/http.h"

namespace tolvar::app {

Objects::Objects(const Config& config, const process::Embed& embed, const Machine& machine)
    : api(config, platform::NewHttpClient()),
      ps(config, embed),
      sv(install::NewService(config, api, machine.probes, machine.folders, ps,
                             config.Update.HandOver.Pause.value_or(install::kHandOverPause))) {}

ServiceObjects::ServiceObjects(const Config& config, const process::Embed& embed, const Machine& machine, bool elevated)
    : Objects(config, embed, machine),
      hardware(api),
      steam(elevated ? std::make_shared<launcher::Steam>(ps, machine.folders, platform::SystemLaunchers(),
                                                         config.Launcher.Steam.Pause.value_or(launcher::kSteamPause))
                     : nullptr),
      rockstar(elevated
                   ? std::make_shared<launcher::Rockstar>(
                         embed, ps, [&sv = *sv] { return sv.TempDir(); }, [&sv = *sv] { return sv.DocumentFolder(); })
                   : nullptr),
      game(
          config, api, [this] { return hardware.ID(); }, {.steam = steam.get(), .rockstar = rockstar.get()},
          game::Game::RandomPause(config.Game.Session.CheckMin, config.Game.Session.CheckMax)) {}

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
