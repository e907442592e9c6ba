// An ordinary user for the tests that start programs as one (Linux, run as
// root): what a root copy of the program does for the user who asked for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tolvar::test {

struct TestAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::filesystem::path home;
};

// "tolvar-test", made by useradd when missing (home /var/tmp/tolvar-test,
// not created). None unless this process is root and the user exists or
// could be made.
std::optional<TestAccount> TestUser();

// Gives `path` and everything in it to the account.
void GiveTo(const TestAccount& account, const std::filesystem::path& path);

// Starts `argv` as the account (setpriv, its groups), with exactly the
// environment `env` ("NAME=value"), its standard streams on the null device.
Result<platform::ChildProcess> StartAs(const TestAccount& account, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env);

// What the launchers' stand-in recorded of its session next to its record
// (Linux): {"uid", "gid", "groups", "cwd", "env": {the session variables}}.
std::filesystem::path SessionPath(const std::filesystem::path& program);

}  // namespace tolvar::test
