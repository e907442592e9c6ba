#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/shell.h"

namespace tolvar::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "Tolvar.desktop";

Result<fs::path> AutostartFolder(const UserFolders& folders) {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return fs::path(config) / "autostart";
  }
  Result<fs::path> profile = folders.Profile();
  if (!profile) return profile;
  return *profile / ".config" / "autostart";
}

fs::path ShortcutPath(const fs::path& profile) { return profile / "Desktop" / kEntryName; }

// Written whole under a temporary name, then renamed over the old file.
Result<> WriteEntry(const fs::path& path, std::string_view text, fs::perms perms) {
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return Fail("create " + PathText(part) + ": " + ErrnoText(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      const std::string why = ErrnoText(errno);
      std::error_code ignored;
      fs::remove(part, ignored);
      return Fail("write " + PathText(part) + ": " + why);
    }
  }
  std::error_code ec;
  fs::permissions(part, perms, ec);
  if (!ec) fs::rename(part, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return Fail("save " + PathText(path) + ": " + ec.message());
  }
  return {};
}

}  // namespace

// Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash, and a
// literal `%` is doubled. The string escapes of every value come on top:
// a backslash doubles again, and control characters are written as escapes.
std::string DesktopExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string DesktopEntry(const fs::path& exe, std::string_view arguments) {
  std::string exec = DesktopExecArgument(exe.native());
  if (!arguments.empty()) exec.append(" ").append(arguments);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tolvar\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n";
}

Result<> Shell::SetAutostart(const UserFolders& folders, const fs::path& exe, std::string_view arguments) const {
  Result<fs::path> folder = AutostartFolder(folders);
  if (!folder) return Fail(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return Fail("mkdir " + PathText(*folder) + ": " + ec.message());
  return WriteEntry(*folder / kEntryName, DesktopEntry(exe, arguments),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

void Shell::RemoveAutostart(const UserFolders& folders) const {
  if (Result<fs::path> folder = AutostartFolder(folders)) {
    std::error_code ignored;
    fs::remove(*folder / kEntryName, ignored);
  }
}

std::expected<void, ShortcutFailure> Shell::CreateShortcut(const UserFolders& folders, const fs::path& target) const {
  Result<fs::path> profile = folders.Profile();
  if (!profile) return std::unexpected(ShortcutFailure{ShortcutStep::kProfile, profile.error()});
  const fs::path path = ShortcutPath(*profile);
  // As on Windows, a missing Desktop folder fails the save.
  Result<> saved = WriteEntry(path, DesktopEntry(target, ""),
                              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  if (!saved) return std::unexpected(ShortcutFailure{ShortcutStep::kSave, saved.error()});
  return {};
}

void Shell::RemoveShortcut(const UserFolders& folders) const {
  if (Result<fs::path> profile = folders.Profile()) {
    std::error_code ignored;
    fs::remove(ShortcutPath(*profile), ignored);
  }
}

const Shell& SystemShell() {
  static const Shell shell;
  return shell;
}

}  // namespace tolvar::platform
