#include "app/logfile.h"

#include <memory>
#include <variant>

#include "core/flags.h"
#include "core/log.h"
#include "install/files.h"
#include "platform/admin.h"
#include "platform/folders.h"
#include "platform/logfile.h"

namespace tolvar::app {
namespace {

namespace fs = std::filesystem;

Result<> PlainFolder(const fs::path& dir) {
  if (Result<> plain = platform::RefuseLink(dir); !plain) return plain;
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return Fail("mkdir " + platform::PathText(dir) + ": " + ec.message());
  // Made by another process in between is fine; a link put there is not.
  return platform::RefuseLink(dir);
}

}  // namespace

std::string LogFileName(std::string_view role, bool elevated) {
  if (role.empty()) return "tolvar-window.log";
  if (role != "service") return {};
  return elevated ? "tolvar-service-elevated.log" : "tolvar-service.log";
}

void LogToFile(const fs::path& folder, const std::string& name) {
  const fs::path lockPath = folder / (fs::path(name).stem().string() + ".lock");
  auto lock = std::make_shared<platform::FileLock>();
  log::FileAccess access{
      .take = [folder, lockPath, lock]() -> Result<bool> {
        // The user's own temporary folder may be missing too.
        std::error_code ec;
        fs::create_directories(folder.parent_path().parent_path(), ec);
        for (const fs::path& dir : {folder.parent_path(), folder}) {
          if (Result<> made = PlainFolder(dir); !made) return Fail(made.error());
        }
        Result<platform::FileLock> taken = platform::LockFile(lockPath);
        if (!taken) {
          if (taken.error().Is(platform::ErrLockHeld)) return false;
          return Fail(taken.error());
        }
        *lock = std::move(*taken);
        return true;
      },
      .opening = [](const fs::path& file) { return platform::RefuseLink(file); },
      .opened = [](const fs::path& file, std::FILE* stream) { return platform::CheckOpenedFile(file, stream); },
  };
  log::AddFile(folder / name, std::move(access));
}

void StartLogFile(std::span<const std::string> args) {
  const FlagParse parsed = ParseFlags(args.empty() ? args : args.subspan(1));
  const Flag* flag = std::get_if<Flag>(&parsed);
  if (flag == nullptr) return;  // the usage or a flag error, and the end
  const std::string name = LogFileName(flag->name, platform::IsUserAnAdmin().value_or(false));
  if (name.empty()) return;
  const Result<fs::path> temp = platform::TempBase();
  if (!temp) {
    log::Error("Log file " + name + " not written: " + temp.error().Text());
    return;
  }
  LogToFile(*temp / install::kProduct / "logs", name);
}

}  // namespace tolvar::app
