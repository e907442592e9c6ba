#include <stdexcept>

#include "support/files.h"
#include "support/launchers.h"

namespace tolvar::test {

struct ScopedSteam::Registration {
  std::filesystem::path file;
  ~Registration() {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
};

ScopedSteam::ScopedSteam(const std::filesystem::path& folder, const std::filesystem::path& home)
    : executable_(folder / "steam.sh"), registration_(std::make_unique<Registration>()) {
  InstallRecorder(executable_, true);
  registration_->file = home / ".steam" / "registry.vdf";
  // As Steam writes it: tabs, and keys of other letter cases beside ours.
  WriteFile(registration_->file,
            "\"Registry\"\n{\n\t\"HKLM\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
            "\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"SteamPID\"\t\t\"0\"\n\t\t\t\t}\n\t\t\t}\n"
            "\t\t}\n\t}\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"valve\"\n\t\t\t{\n"
            "\t\t\t\t\"steam\"\n\t\t\t\t{\n\t\t\t\t\t\"SteamPath\"\t\t\"" +
                platform::PathText(folder) + "\"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
}

ScopedSteam::~ScopedSteam() = default;

struct ScopedNoSteam::Registration {};

ScopedNoSteam::ScopedNoSteam(const std::filesystem::path& home) {
  if (std::filesystem::exists(home / ".steam")) throw std::logic_error("a test home that holds Steam");
}

ScopedNoSteam::~ScopedNoSteam() = default;

struct ScopedRockstar::Registration : launcher::Locations {
  std::filesystem::path executable;
  Result<std::filesystem::path> Rockstar() const override { return executable; }
};

ScopedRockstar::ScopedRockstar(const std::filesystem::path& folder)
    : executable_(folder / "Launcher.exe"), registration_(std::make_unique<Registration>()) {
  InstallRecorder(executable_, true);
  registration_->executable = executable_;
}

ScopedRockstar::~ScopedRockstar() = default;

const launcher::Locations& ScopedRockstar::locations() const { return *registration_; }

}  // namespace tolvar::test
