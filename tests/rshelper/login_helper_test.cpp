// The Rockstar login helper (tolvar_rs.exe) under Wine, against a stand-in
// for the launcher's sign-in window (Launcher.exe, support/fake_launcher.cpp).
// Wine has no UI Automation client, so these runs take the typing path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/embed.h"
#include "platform/trust.h"
#include "support/built.h"
#include "support/files.h"
#include "support/launchers.h"
#include "support/run.h"

namespace tolvar {
namespace embedded {
const FileSet& LauncherRS();
}
namespace {

using namespace std::chrono_literals;

// The helper's exit statuses.
constexpr int kSignedIn = 0;
constexpr int kBadArgument = 2;
constexpr int kTimedOut = 4;
constexpr int kRefused = 6;

// The accepted publishers as the driver passes them: the stand-in launcher
// is signed by the test signer.
const std::pair<std::string, std::optional<std::string>> kAcceptTestSigner{
    "TOLVAR_RS_SIGNERS", "Rockstar Games, Inc.\n" + test::kTestSigner};

// Wine sees the build tree through drive Z:.
std::string WinePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

const std::string kHelper = WinePath(test::built::RsHelper());
const std::string kLauncher = WinePath(test::built::FakeLauncher());

std::string Hex(std::string_view bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  return out;
}

// Runs the program after `delay`, on a thread of its own.
std::future<test::RunResult> Start(std::vector<std::string> argv, std::chrono::milliseconds delay = 0ms,
                                   decltype(test::RunOptions::env) env = {}, std::chrono::milliseconds timeout = 30s) {
  return std::async(std::launch::async, [argv = std::move(argv), delay, env = std::move(env), timeout] {
    std::this_thread::sleep_for(delay);
    return test::Run({.argv = argv, .env = env, .timeout = timeout});
  });
}

TEST(LoginHelper, SignsTheLauncherIn) {
  struct Case {
    std::string name, password;
    bool upperHex;
    std::chrono::milliseconds launcherDelay;  // after the helper started
  };
  const Case cases[] = {
      // a blank, a quote, a "|" and non-ASCII in the password
      {"user@example.com", "pa ss\"wörd|x", false, 0ms},
      // the window shows up only while the helper waits; text beyond the BMP
      {"jürgen@例え.jp", "\xF0\x9F\x98\x80|\\ ", true, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const std::string record = (dir / "record.txt").string();
    auto launcher = Start({kLauncher, record}, c.launcherDelay);
    auto helper = Start({kHelper, Hex(c.name + "|" + c.password, c.upperHex)}, 0ms, {kAcceptTestSigner});

    const test::RunResult signIn = helper.get();
    const test::RunResult window = launcher.get();
    EXPECT_EQ(signIn.status, kSignedIn);
    EXPECT_FALSE(signIn.timedOut);
    // It writes nothing, least of all the password.
    EXPECT_EQ(signIn.out, "");
    EXPECT_EQ(signIn.err, "");
    ASSERT_EQ(window.status, 0) << "the launcher saw no sign-in";
    EXPECT_EQ(test::ReadFile(record), c.name + "\n" + c.password + "\n");
  }
}

TEST(LoginHelper, TypesNothingIntoAWindowOfAProgramWithoutAnAcceptedSignature) {
  struct Case {
    const char* what;
    std::string launcher;
    decltype(test::RunOptions::env) env;
  };
  const Case cases[] = {
      {"unsigned", WinePath(test::built::UnsignedLauncher()), {kAcceptTestSigner}},
      {"another signer", WinePath(test::built::ForeignLauncher()), {kAcceptTestSigner}},
      {"the test signer not accepted", kLauncher, {{"TOLVAR_RS_SIGNERS", "Rockstar Games, Inc."}}},
      {"no publisher named", kLauncher, {{"TOLVAR_RS_SIGNERS", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::TempDir dir;
    const std::string record = (dir / "record.txt").string();
    // The window would record a sign-in and end; without one it is ended
    // at the run's deadline.
    auto launcher = Start({c.launcher, record}, 0ms, {}, 8s);
    const test::RunResult signIn = test::Run({.argv = {kHelper, Hex("user|secret")}, .env = c.env, .timeout = 30s});
    const test::RunResult window = launcher.get();
    EXPECT_FALSE(signIn.timedOut);
    EXPECT_EQ(signIn.status, kRefused);
    EXPECT_EQ(signIn.out + signIn.err, "");
    EXPECT_TRUE(window.timedOut) << "the window saw a sign-in";
    EXPECT_FALSE(std::filesystem::exists(record));
  }
}

TEST(LoginHelper, WhatWineVerifiesOfTheStandInsSignatures) {
  // Wine checks the file's digest and reads the signer; it accepts a chain to
  // any root, so the self-signed test signer passes here (Windows would want
  // its root trusted).
  const test::TempDir dir;
  const std::filesystem::path changed = dir / "Launcher.exe";
  std::string bytes = test::ReadFile(kLauncher);
  bytes[bytes.size() / 3] ^= 0x20;  // inside the signed code, not the signature
  test::WriteFile(changed, bytes);
  const struct {
    std::string file;
    Result<std::optional<std::string>> signer;
    std::string error;
  } cases[] = {
      {kLauncher, std::optional<std::string>(test::kTestSigner), ""},
      {WinePath(test::built::ForeignLauncher()), std::optional<std::string>("Someone Else"), ""},
      {WinePath(test::built::UnsignedLauncher()), Fail(""), ": no signature"},
      {changed.string(), Fail(""), ": no valid signature: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<std::optional<std::string>> signer = platform::CodeSigner(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(signer.has_value()) << signer.error().Text();
      EXPECT_EQ(*signer, *c.signer);
    } else {
      ASSERT_FALSE(signer.has_value()) << "signed by " << signer->value_or("(nobody)");
      EXPECT_EQ(signer.error().Text().substr(0, c.file.size() + c.error.size()), c.file + c.error);
    }
  }
}

TEST(LoginHelper, EndsByItselfWhenNoLauncherShowsUp) {
  // In the tests' build, TOLVAR_RS_TIMEOUT_MS shortens the helper's
  // two-minute bound: within the run's 30 s, only the shortened bound can
  // have ended it.
  const test::RunResult r = test::Run({.argv = {WinePath(test::built::RsHelperHooks()), Hex("user|password")},
                                       .env = {{"TOLVAR_RS_TIMEOUT_MS", "1000"}},
                                       .timeout = 30s});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, kTimedOut);
  EXPECT_GE(r.elapsed, 1s);
}

TEST(LoginHelper, RefusesABadArgumentAtOnce) {
  // Accepted, any of these would wait for a launcher until the run's deadline.
  const std::vector<std::string> cases[] = {
      {},                        // no argument
      {Hex("a|b"), Hex("a|b")},  // two
      {""},                      // empty
      {Hex("a|b").substr(1)},    // odd length
      {"617c6g"},                // not hexadecimal
      {"0x617c62"},              // a prefix
      {Hex("user password")},    // no "|"
      {Hex("\xff|b")},           // not UTF-8
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> argv{kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    const test::RunResult r = test::Run({.argv = argv, .timeout = 15s});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, kBadArgument);
  }
}

TEST(LoginHelper, TheProgramsCarryTheBuiltHelper) {
  const std::string helper = test::ReadFile(WinePath(test::built::RsHelper()));
  ASSERT_EQ(helper.substr(0, 2), "MZ");
  // Only the tests' build reads the tests' time limit.
  const auto utf16 = [](std::string_view text) {
    std::string out;
    for (const char c : text) out += {c, '\0'};
    return out;
  };
  const std::string hook = utf16("TOLVAR_RS_TIMEOUT_MS");
  EXPECT_EQ(helper.find(hook), std::string::npos);
  EXPECT_NE(test::ReadFile(WinePath(test::built::RsHelperHooks())).find(hook), std::string::npos);

  const Result<std::string_view> embedded = embedded::LauncherRS().Open("build/embed/launcher/rs.exe");
  ASSERT_TRUE(embedded.has_value()) << embedded.error().Text();
  EXPECT_TRUE(*embedded == helper) << "embedded " << embedded->size() << " bytes, built " << helper.size();

  for (const char* program : {test::built::Program(), test::built::E2eProgram()}) {
    SCOPED_TRACE(program);
    EXPECT_NE(test::ReadFile(WinePath(program)).find(helper), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvar
