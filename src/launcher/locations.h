// Where the game launchers are installed, and what Steam's processes are
// called: what each launcher leaves on the system (registry values on
// Windows, Steam's own registry.vdf on Linux), read through the platform's
// registry and files. The stored values are used as they are: nothing
// checks that the executable exists.
//
//              Windows                                POSIX (Linux)
// Steam        "SteamPath" of HKEY_CURRENT_USER\      "SteamPath" of HKCU/Software/Valve/Steam
//              SOFTWARE\Valve\Steam (KEY_READ),       in profile/.steam/registry.vdf (Steam's
//              then "\steam.exe", joined as text      own file), else profile/.steam/steam
//                                                     when that exists; then "/steam.sh"
// Steam's      steam.exe, steamservice.exe,           steam, steamwebhelper
// processes    steamwebhelper.exe, in this order
// Rockstar     "InstallFolder" of HKEY_LOCAL_MACHINE\ the error "the Rockstar Games Launcher
// Games        SOFTWARE\WOW6432Node\Rockstar Games\   is not available on Linux"
// Launcher     Launcher (KEY_READ), then
//              "\Launcher.exe", joined as text
//
// Registry values are strings (REG_SZ, or REG_EXPAND_SZ as stored); a
// missing key or value, or one of another type, is an error.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"
#include "platform/folders.h"

namespace tolvar::launcher {

Result<std::filesystem::path> SteamExecutable(const platform::UserFolders& folders);
std::span<const std::string_view> SteamProcessNames();
Result<std::filesystem::path> RockstarExecutable();

// The locations as the drivers hold them; tests point them elsewhere.
class Locations {
 public:
  virtual ~Locations() = default;
  virtual Result<std::filesystem::path> Steam(const platform::UserFolders& folders) const {
    return SteamExecutable(folders);
  }
  virtual Result<std::filesystem::path> Rockstar() const { return RockstarExecutable(); }
};

// The locations this system's launchers left.
inline const Locations& SystemLocations() {
  static const Locations locations;
  return locations;
}

}  // namespace tolvar::launcher
