#include "app/context.h"

namespace tolvar::app {

void Context::SetDrivers(std::unique_ptr<launcher::Steam> steam, std::unique_ptr<launcher::Rockstar> rockstar) {
  std::lock_guard lock(mu_);
  steam_ = std::move(steam);
  rockstar_ = std::move(rockstar);
}

launcher::Steam* Context::steam() const {
  std::lock_guard lock(mu_);
  return steam_.get();
}

launcher::Rockstar* Context::rockstar() const {
  std::lock_guard lock(mu_);
  return rockstar_.get();
}

}  // namespace tolvar::app
