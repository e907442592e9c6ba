#include "support/launchers.h"
#include "support/registry_win.h"

namespace tolvar::test {
namespace {

constexpr const wchar_t* kSteamKey = L"SOFTWARE\\Valve\\Steam";
constexpr const wchar_t* kRockstarKey = L"SOFTWARE\\WOW6432Node\\Rockstar Games\\Launcher";

}  // namespace

struct ScopedSteam::Registration {
  explicit Registration(const std::filesystem::path& folder)
      : value(HKEY_CURRENT_USER, kSteamKey, L"SteamPath", RegistryText(folder.wstring())) {}
  ScopedRegistryValue value;
};

ScopedSteam::ScopedSteam(const std::filesystem::path& folder, const std::filesystem::path&)
    : executable_(folder / "steam.exe") {
  InstallRecorder(executable_, true);
  registration_ = std::make_unique<Registration>(folder);
}

ScopedSteam::~ScopedSteam() = default;

struct ScopedNoSteam::Registration {
  Registration() : value(HKEY_CURRENT_USER, kSteamKey, L"SteamPath", std::nullopt) {}
  ScopedRegistryValue value;
};

ScopedNoSteam::ScopedNoSteam(const std::filesystem::path&) : registration_(std::make_unique<Registration>()) {}

ScopedNoSteam::~ScopedNoSteam() = default;

struct ScopedRockstar::Registration {
  explicit Registration(const std::filesystem::path& folder)
      : value(HKEY_LOCAL_MACHINE, kRockstarKey, L"InstallFolder", RegistryText(folder.wstring())) {}
  ScopedRegistryValue value;
};

ScopedRockstar::ScopedRockstar(const std::filesystem::path& folder) : executable_(folder / "Launcher.exe") {
  InstallRecorder(executable_, true);
  registration_ = std::make_unique<Registration>(folder);
}

ScopedRockstar::~ScopedRockstar() = default;

const launcher::Locations& ScopedRockstar::locations() const { return launcher::SystemLocations(); }

}  // namespace tolvar::test
