#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "support/user.h"

namespace tolvar::test {
namespace {

constexpr const char* kName = "tolvar-test";

std::optional<TestAccount> Find() {
  const passwd* pw = ::getpwnam(kName);
  if (pw == nullptr) return std::nullopt;
  return TestAccount{pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir};
}

}  // namespace

std::optional<TestAccount> TestUser() {
  if (::geteuid() != 0) return std::nullopt;
  if (std::optional<TestAccount> found = Find()) return found;
  // Another test program may make it at the same moment: look again.
  (void)std::system(
      "useradd --system --user-group --no-create-home --home-dir /var/tmp/tolvar-test "
      "--shell /bin/sh tolvar-test >/dev/null 2>&1");
  return Find();
}

void GiveTo(const TestAccount& account, const std::filesystem::path& path) {
  (void)::lchown(path.c_str(), account.uid, account.gid);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    (void)::lchown(it->path().c_str(), account.uid, account.gid);
  }
}

Result<platform::ChildProcess> StartAs(const TestAccount& account, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env) {
  std::vector<std::string> args{"--reuid=" + std::to_string(account.uid),
                                "--regid=" + std::to_string(account.gid),
                                "--init-groups",
                                "--",
                                "/usr/bin/env",
                                "-i"};
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(), argv.begin(), argv.end());
  return platform::StartChildProcess("/usr/bin/setpriv", args);
}

std::filesystem::path SessionPath(const std::filesystem::path& program) {
  std::filesystem::path path = program;
  path += ".session.json";
  return path;
}

}  // namespace tolvar::test
