#include "core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvar {
namespace embedded {
const FileSet& testfiles();
}
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Config, ShippedSettingsHoldTheReleaseValues) {
  const Result<Config> c = ReadConfig(embedded::testfiles());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_THAT(c->app, StartsWith("https://"));
  EXPECT_THAT(c->app, ::testing::EndsWith("/app"));
  EXPECT_THAT(c->api.host, StartsWith("https://"));
  EXPECT_FALSE(c->api.host.ends_with("/"));
  EXPECT_EQ(c->service.version.name, "2.0");
  EXPECT_EQ(c->service.version.code, 20);
  EXPECT_THAT(c->update.executor, ::testing::EndsWith("/app/update.exe"));
  EXPECT_EQ(c->update.resource, c->update.executor.substr(0, c->update.executor.size() - 4));
  EXPECT_EQ(c->game.account.password.secret, "9a1b3c5d7e0f2a4b6c8d0e1f3a5b7c9d");
  // The sessions' check keeps its release pause of 60 to 120 seconds.
  EXPECT_EQ(c->game.session.checkMin, 60);
  EXPECT_EQ(c->game.session.checkMax, 120);
  // The hand-over and Steam's pause keep their release lengths.
  EXPECT_FALSE(c->update.handOver.pause.has_value());
  EXPECT_FALSE(c->launcher.steam.pause.has_value());
  // The network's waits keep the transports' limits.
  EXPECT_FALSE(c->network.connect.has_value());
  EXPECT_FALSE(c->network.stall.has_value());
  // Only the launchers' publishers receive credentials.
  EXPECT_THAT(c->launcher.steam.signers, ::testing::ElementsAre("Valve", "Valve Corp."));
  EXPECT_THAT(c->launcher.rockstar.signers, ::testing::ElementsAre("Rockstar Games, Inc."));
}

TEST(Config, DevelopmentSettingsPointAtLoopback) {
  const Result<std::string_view> text = embedded::testfiles().Open("config/dev.yml");
  ASSERT_TRUE(text.has_value());
  const Result<Config> c = DecodeConfig(*text);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  for (const std::string* url : {&c->app, &c->api.host, &c->update.executor, &c->update.resource}) {
    EXPECT_THAT(*url, StartsWith("http://127.0.0.1:"));
  }
  EXPECT_EQ(c->game.account.password.secret.size(), 32u);
  EXPECT_EQ(c->game.session.checkMin, 5);
  EXPECT_EQ(c->game.session.checkMax, 10);
  EXPECT_FALSE(c->update.handOver.pause.has_value());
  EXPECT_FALSE(c->launcher.steam.pause.has_value());
}

constexpr std::string_view kFull =
    "app: https://web.example/app\n"
    "api:\n  host: https://api.example\n"
    "service:\n  version:\n    name: 2.0\n    code: 20\n"
    "update:\n  executor: https://files.example/app/update.exe\n  resource: https://files.example/app/update\n"
    "  hand_over:\n    pause_ms: 200\n"
    "game:\n  account:\n    password:\n      secret: 00112233445566778899aabbccddeeff\n"
    "launcher:\n  steam:\n    pause_ms: 0\n"
    "network:\n  connect_ms: 1500\n  stall_ms: 2000\n";

TEST(Config, DecodesEveryMemberAndKeepsScalarsAsWritten) {
  const Result<Config> c = DecodeConfig(kFull);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->app, "https://web.example/app");
  EXPECT_EQ(c->api.host, "https://api.example");
  EXPECT_EQ(c->service.version.name, "2.0");  // not the number 2
  EXPECT_EQ(c->service.version.code, 20);
  EXPECT_EQ(c->update.executor, "https://files.example/app/update.exe");
  EXPECT_EQ(c->update.resource, "https://files.example/app/update");
  EXPECT_EQ(c->game.account.password.secret, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(c->update.handOver.pause, std::chrono::milliseconds(200));
  EXPECT_EQ(c->launcher.steam.pause, std::chrono::milliseconds(0));  // a zero is a value, not an absence
  EXPECT_EQ(c->network.connect, std::chrono::milliseconds(1500));
  EXPECT_EQ(c->network.stall, std::chrono::milliseconds(2000));

  std::string crlf;
  for (char ch : kFull) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  const Result<Config> c2 = DecodeConfig(crlf);
  ASSERT_TRUE(c2.has_value()) << c2.error().Text();
  EXPECT_EQ(c2->app, c->app);
  EXPECT_EQ(c2->service.version.name, "2.0");
  EXPECT_EQ(c2->game.account.password.secret, c->game.account.password.secret);
}

TEST(Config, MissingKeysStayEmptyAndUnknownKeysAreIgnored) {
  const struct {
    const char* yaml;
    const char* app;
    const char* name;
    const char* secret;
  } cases[] = {
      {"", "", "", ""},
      {"app: a\nservice:\n  version:\n    name: '2.1'\n", "a", "2.1", ""},  // no game section
      {"app: a\nextra: {x: 1}\nservice:\n  other: 1\n  version:\n    name: v\n    build: 3\n", "a", "v", ""},
      {"app:\nservice:\ngame:\n  account: ~\n", "", "", ""},  // nulls leave members empty
      {"App: upper\ngame:\n  account:\n    password:\n      secret: s\n", "", "", "s"},
      {"launcher: ~\nupdate:\n  hand_over:\n    pause_ms: ~\n", "", "", ""},
      {"launcher:\n  rockstar:\n    pause_ms: 5\nupdate:\n  hand_over: {pause: 5}\n", "", "", ""},
      {"network: ~\n", "", "", ""},
      {"network:\n  connect: 5\n  stall_ms: ~\n", "", "", ""},
  };
  for (const auto& c : cases) {
    const Result<Config> cfg = DecodeConfig(c.yaml);
    ASSERT_TRUE(cfg.has_value()) << c.yaml << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->app, c.app) << c.yaml;
    EXPECT_EQ(cfg->service.version.name, c.name) << c.yaml;
    EXPECT_EQ(cfg->service.version.code, 0) << c.yaml;
    EXPECT_EQ(cfg->game.account.password.secret, c.secret) << c.yaml;
    EXPECT_FALSE(cfg->update.handOver.pause.has_value()) << c.yaml;
    EXPECT_FALSE(cfg->launcher.steam.pause.has_value()) << c.yaml;
    EXPECT_FALSE(cfg->network.connect.has_value()) << c.yaml;
    EXPECT_FALSE(cfg->network.stall.has_value()) << c.yaml;
  }
}

TEST(Config, ASignersListReplacesTheLaunchersPublishers) {
  const Config defaults;
  const struct {
    const char* yaml;
    std::vector<std::string> steam, rockstar;
  } cases[] = {
      {"launcher:\n  steam:\n    pause_ms: 5\n", defaults.launcher.steam.signers, defaults.launcher.rockstar.signers},
      {"launcher:\n  steam:\n    signers: ~\n", defaults.launcher.steam.signers, defaults.launcher.rockstar.signers},
      {"launcher:\n  steam:\n    signers: [Test, 'Valve Corp.']\n",
       {"Test", "Valve Corp."},
       defaults.launcher.rockstar.signers},
      {"launcher:\n  rockstar:\n    signers:\n      - 'Rockstar Games, Inc.'\n      - Tolvar Test Signer\n",
       defaults.launcher.steam.signers,
       {"Rockstar Games, Inc.", "Tolvar Test Signer"}},
      {"launcher:\n  steam:\n    signers: []\n", {}, defaults.launcher.rockstar.signers},  // accepts nobody
  };
  for (const auto& c : cases) {
    const Result<Config> cfg = DecodeConfig(c.yaml);
    ASSERT_TRUE(cfg.has_value()) << c.yaml << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->launcher.steam.signers, c.steam) << c.yaml;
    EXPECT_EQ(cfg->launcher.rockstar.signers, c.rockstar) << c.yaml;
  }
}

TEST(Config, MalformedFilesFailWithTheDecodersMessage) {
  for (const char* yaml : {
           "app: [unclosed\n",
           "app: a\n  bad indent: b\n",
           "just text\n",
           "- a\n- b\n",
           "app: {x: 1}\n",
           "update: text\n",
           "service:\n  version:\n    code: twenty\n",
           "service:\n  version:\n    code: 99999999999999999999\n",
           "update:\n  hand_over:\n    pause_ms: 0.5\n",  // whole milliseconds
           "launcher:\n  steam:\n    pause_ms: soon\n",
           "launcher:\n  steam: 100\n",
           "launcher:\n  steam:\n    signers: Valve\n",  // a list, even of one
           "launcher:\n  rockstar:\n    signers: [[a]]\n",
       }) {
    const Result<Config> c = DecodeConfig(yaml);
    ASSERT_FALSE(c.has_value()) << yaml;
    EXPECT_THAT(c.error().Text(), StartsWith("yaml-cpp: error at line ")) << yaml;
  }
}

TEST(Config, ReadingASetWithoutTheFileFails) {
  const Result<Config> c = ReadConfig(FileSet{{"config/other.yml", "app: x"}});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "open config/config.yml: file does not exist");
}

TEST(ConfigDeathTest, UnreadableSettingsEndTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadConfig(FileSet{{"config/config.yml", "app: [unclosed"}}), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"config yaml-cpp: error at line");
  EXPECT_EXIT(LoadConfig(FileSet()), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"config open config/config.yml: file does not exist\"");
}

TEST(Config, LoadReturnsTheRecordOfTheSetItIsGiven) {
  const Config first = LoadConfig(FileSet{{"config/config.yml", "app: first"}});
  const Config second = LoadConfig(FileSet{{"config/config.yml", "app: second"}});
  EXPECT_EQ(first.app, "first");
  EXPECT_EQ(second.app, "second") << "nothing is kept between two loads";
}

}  // namespace
}  // namespace tolvar
