#include "game/game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <set>

#include "core/encoding.h"
#include "core/log.h"
#include "platform/aes.h"
#include "support/fakes.h"
#include "support/proc.h"

namespace tolvar::game {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";

std::string EncryptedPassword(std::string_view plain) {
  const std::string iv(16, '\x5a');
  return EncodeBase64URL(iv + platform::Aes::New(DecodeHexPrefix(kKey))->EncryptCFB(iv, plain).value());
}

Json PlayReply(std::string_view session, std::string_view launcher, std::string_view password = "hunter 2") {
  return {{"session", session},
          {"launcher", launcher},
          {"type", "PLAY_TYPE_RENT"},
          {"account", {{"id", "7"}, {"name", "lender \"one\""}, {"password", EncryptedPassword(password)}}},
          {"game", "g"}};
}

Json WithPassword(Json reply, std::string_view password) {
  reply["account"]["password"] = password;
  return reply;
}

class FakeDriver : public launcher::Driver {
 public:
  Result<> Login(std::string_view name, std::string_view password) override {
    if (during) during("login " + std::string(name));
    const std::lock_guard lock(mu_);
    logins_.push_back(std::string(name) + "/" + std::string(password));
    return loginResult;
  }
  void Kill() override {
    if (during) during("kill");
    ++kills;
  }
  // Runs inside each call, before it counts.
  std::function<void(const std::string& call)> during;

  std::vector<std::string> logins() const {
    const std::lock_guard lock(mu_);
    return logins_;
  }
  Result<> loginResult;
  std::atomic<int> kills = 0;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> logins_;
};

// A backend behind the fake transport: the play and stop replies are set per
// test, the session-state replies are taken in turn (the last one repeats).
class GameTest : public ::testing::Test {
 protected:
  GameTest() {
    config.api.host = "http://backend";
    config.game.account.password.secret = std::string(kKey);
    auto http = std::make_unique<test::FakeHttp>();
    backendHttp = http.get();
    backendHttp->reply = [this](const platform::HttpRequest& r) { return Answer(r); };
    api = std::make_unique<backend::Api>(config, std::move(http));
  }

  Game& Make(Game::HardwareId id = [] { return Result<std::string>("hw-1"); }) {
    madeGame = std::make_unique<Game>(config, *api, std::move(id), Launchers{&steam, &rockstar}, [this] {
      ++pauses;
      const std::chrono::milliseconds pause = nextPause.load();
      if (pause >= std::chrono::minutes(1)) ++longPauses;
      return pause;
    });
    return *madeGame;
  }

  Result<platform::HttpReply> Answer(const platform::HttpRequest& r) {
    const std::lock_guard lock(mu);
    const std::string url(r.url);
    if (url.find("/play/") != std::string::npos) {
      checkThreads.insert(std::this_thread::get_id());
      if (stateReplies.empty()) return Fail("unreachable");
      platform::HttpReply reply = stateReplies.front();
      if (stateReplies.size() > 1) stateReplies.pop_front();
      return reply;
    }
    if (url.ends_with("/play")) return playReply;
    if (url.ends_with("/stop")) return stopReply;
    return Fail("no route");
  }

  void States(std::deque<platform::HttpReply> states) {
    const std::lock_guard lock(mu);
    stateReplies = std::move(states);
  }

  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const auto& seen : backendHttp->seen()) urls.push_back(seen.method + " " + seen.url);
    return urls;
  }

  Config config;
  test::FakeHttp* backendHttp = nullptr;
  std::unique_ptr<backend::Api> api;
  FakeDriver steam, rockstar;
  std::atomic<int> pauses = 0;
  std::atomic<int> longPauses = 0;  // pauses drawn of a minute or more
  std::atomic<std::chrono::milliseconds> nextPause{std::chrono::milliseconds(1)};
  std::mutex mu;
  Result<platform::HttpReply> playReply, stopReply;
  std::deque<platform::HttpReply> stateReplies;
  std::set<std::thread::id> checkThreads;  // that asked for a session's state
  std::unique_ptr<Game> madeGame;          // last: its tasks use everything above
};

platform::HttpReply Ok(const Json& body) { return {.status = 200, .body = body.dump()}; }

TEST_F(GameTest, PlaySignsTheLauncherInAndTheWatcherEndsTheSession) {
  playReply = Ok(PlayReply("s/1", std::string(kLauncherSteam)));
  States({Ok({{"expire", false}}), Ok({{"expire", false}, {"stop", false}, {"disable", true}})});
  Game& game = Make();

  const PlayResult played = game.Play("Half Life/2%", "pkg", "tok");
  ASSERT_TRUE(played.has_value()) << played.error().error.Text();
  EXPECT_EQ(played->session, "s/1");
  EXPECT_EQ(played->type, "PLAY_TYPE_RENT");
  EXPECT_THAT(steam.logins(), ElementsAre("lender \"one\"/hunter 2"));
  EXPECT_TRUE(rockstar.logins().empty());

  ASSERT_TRUE(test::WaitUntil([&] { return steam.kills == 1 && rockstar.kills == 1; }));
  EXPECT_EQ(game.SessionCount(), 0u);
  const auto seen = backendHttp->seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].url, "http://backend/v1/game/Half%20Life%2F2%25/play");
  EXPECT_EQ(seen[0].json, R"({"hardware":"hw-1","package":"pkg"})");
  EXPECT_EQ(seen[1].url, "http://backend/v1/game/play/s%2F1");
  for (const auto& s : seen) EXPECT_EQ(s.authorization, "Bearer tok") << s.url;
  // The watcher stopped asking once the session ended.
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(GameTest, EachLauncherKindReachesItsDriver) {
  struct Case {
    std::string launcher;
    int steam, rockstar;
  } cases[] = {{std::string(kLauncherSteam), 1, 0},
               {std::string(kLauncherRockstar), 0, 1},
               {"PLAY_LAUNCHER_steam", 0, 0},
               {"", 0, 0}};
  nextPause = std::chrono::hours(1);
  int i = 0;
  for (const Case& c : cases) {
    FakeDriver steam, rockstar;
    playReply = Ok(PlayReply("s" + std::to_string(++i), c.launcher));
    Game game(
        config, *api, [] { return Result<std::string>("hw"); }, {&steam, &rockstar},
        [] { return std::chrono::hours(1); });
    ASSERT_TRUE(game.Play("g", "", "t").has_value()) << c.launcher;
    EXPECT_EQ(steam.logins().size(), static_cast<std::size_t>(c.steam)) << c.launcher;
    EXPECT_EQ(rockstar.logins().size(), static_cast<std::size_t>(c.rockstar)) << c.launcher;
    // Recorded and watched whatever the launcher.
    EXPECT_TRUE(game.Session("s" + std::to_string(i)).has_value()) << c.launcher;
  }
}

TEST_F(GameTest, PlayFailures) {
  struct Case {
    const char* name;
    Result<platform::HttpReply> reply;
    bool hid;
    std::string error;
    std::optional<std::string> refusal;  // the envelope passed back
    std::set<std::string> sessions;      // the table afterwards
  } cases[] = {
      {"no hardware ID", Ok(PlayReply("s", "x")), false, "hid", std::nullopt, {}},
      {"backend unreachable", Fail("connection refused"), true, "connection refused", std::nullopt, {}},
      {"refusal with a reason",
       platform::HttpReply{403, R"({"code":7,"reason":"banned","message":"m","x":1})"},
       true,
       "banned",
       R"({"code":7,"reason":"banned","message":"m"})",
       {}},
      {"refusal with a code only", platform::HttpReply{409, R"({"code":3})"}, true, "", R"({"code":3})", {}},
      {"type is a number",
       Ok({{"session", "s"}, {"type", 1}}),
       true,
       "play reply.type wants a text, got a number",
       std::nullopt,
       {}},
      {"account is a text",
       Ok({{"session", "s"}, {"account", "x"}}),
       true,
       "account wants an object, got a text",
       std::nullopt,
       {}},
      {"not an object", Ok(Json::array()), true, "play reply wants an object, got an array", std::nullopt, {}},
      // Neither reason nor code: the (empty) data is the play reply, and the
      // empty password cannot be decrypted; the entry stays.
      {"another status without reason",
       platform::HttpReply{500, R"({"message":"oops"})"},
       true,
       "ciphertext too short",
       std::nullopt,
       {""}},
      {"short password",
       Ok(WithPassword(PlayReply("s", std::string(kLauncherSteam)), "AAAAAAAAAAAAAAAAAAA=")),
       true,
       "ciphertext too short",
       std::nullopt,
       {"s"}},
  };
  for (Case& c : cases) {
    playReply = c.reply;
    Game& game = Make([&c]() -> Result<std::string> {
      if (!c.hid) return Fail("no MachineGuid");
      return "hw";
    });
    const PlayResult played = game.Play("g", "", "t");
    ASSERT_FALSE(played.has_value()) << c.name;
    EXPECT_EQ(played.error().error.Text(), c.error) << c.name;
    EXPECT_EQ(played.error().refusal.has_value(), c.refusal.has_value()) << c.name;
    if (c.refusal && played.error().refusal) {
      EXPECT_EQ(played.error().refusal->Encode(), *c.refusal) << c.name;
    }
    std::set<std::string> sessions;
    for (const std::string id : {"", "s"}) {
      if (game.Session(id)) sessions.insert(id);
    }
    EXPECT_EQ(sessions, c.sessions) << c.name;
    EXPECT_EQ(game.SessionCount(), c.sessions.size()) << c.name;
    EXPECT_TRUE(steam.logins().empty()) << c.name;
  }
  // No watcher was started by any of them.
  EXPECT_EQ(pauses, 0);
}

TEST_F(GameTest, AReasonInAPlayReplyOf200IsNoRefusal) {
  Json reply = PlayReply("s", std::string(kLauncherSteam));
  reply["reason"] = "just saying";
  playReply = Ok(reply);
  nextPause = std::chrono::hours(1);
  EXPECT_TRUE(Make().Play("g", "", "t").has_value());
}

TEST_F(GameTest, AFailedSignInIsLoggedAndThePlayGoesOn) {
  playReply = Ok(PlayReply("s", std::string(kLauncherSteam)));
  steam.loginResult = Fail("Steam is not installed");
  nextPause = std::chrono::hours(1);
  Game& game = Make();
  log::Capture log;
  EXPECT_TRUE(game.Play("g", "", "t").has_value());
  EXPECT_THAT(log.Text(), HasSubstr("level=error msg=\"Steam is not installed\""));
  EXPECT_TRUE(game.Session("s").has_value());
}

TEST_F(GameTest, TheWatcherKeepsWhatAFailedReplySetAndGoesOn) {
  playReply = Ok(PlayReply("s", "other"));
  States({Ok({{"stop", "true"}, {"disable", true}}),  // fails, but sets disable
          platform::HttpReply{.status = 200, .body = "not json"}, Ok({{"type", 2}})});
  Game& game = Make();
  ASSERT_TRUE(game.Play("g", "", "t").has_value());
  // The third reply decodes: the disable flag kept from the first ends it.
  ASSERT_TRUE(test::WaitUntil([&] { return game.SessionCount() == 0; }));
  EXPECT_GE(pauses, 3);
  ASSERT_TRUE(test::WaitUntil([&] { return steam.kills == 1 && rockstar.kills == 1; }));
}

TEST_F(GameTest, TheWatcherPollsOnThroughFailuresAndWithoutEnd) {
  playReply = Ok(PlayReply("s", "other"));
  States({Ok({{"expire", false}}), Ok(Json::object())});
  Game& game = Make();
  ASSERT_TRUE(game.Play("g", "", "t").has_value());
  ASSERT_TRUE(test::WaitUntil([&] { return pauses > 20; }));
  EXPECT_TRUE(game.Session("s").has_value());
  EXPECT_EQ(steam.kills, 0);
}

TEST_F(GameTest, StopEndsTheSessionTheBackendNames) {
  playReply = Ok(PlayReply("s1", std::string(kLauncherSteam)));
  nextPause = std::chrono::milliseconds(50);
  States({Ok(Json::object())});
  Game& game = Make();
  ASSERT_TRUE(game.Play("g", "", "t").has_value());

  stopReply = Ok({{"session", "other"}});
  Result<Response> stopped = game.Stop("g", "t");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->Encode(), R"({"data":{"session":"other"}})");

  stopReply = platform::HttpReply{404, R"({"reason":"no session"})"};
  stopped = game.Stop("g", "t");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->Encode(), R"({"reason":"no session"})");

  stopReply = Ok({{"session", 5}});
  EXPECT_TRUE(game.Stop("g", "t").has_value());

  stopReply = Fail("connection refused");
  EXPECT_FALSE(game.Stop("g", "t").has_value());
  EXPECT_TRUE(game.Session("s1").has_value());
  EXPECT_EQ(steam.kills, 0);

  stopReply = Ok({{"session", "s1"}});
  EXPECT_TRUE(game.Stop("g", "t").has_value());
  ASSERT_TRUE(test::WaitUntil([&] { return steam.kills == 1 && rockstar.kills == 1; }));
  EXPECT_FALSE(game.Session("s1").has_value());
  // The watcher wakes once more, finds no entry and ends without asking.
  const auto asked = Urls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Urls().size(), asked);
  EXPECT_EQ(steam.kills, 1);
}

TEST_F(GameTest, ASecondPlayOfTheSameSessionReplacesItsRecord) {
  playReply = Ok(PlayReply("s", "other"));
  States({Ok({{"disable", true}, {"stop", "x"}})});  // sets disable, fails
  Game& game = Make();
  ASSERT_TRUE(game.Play("g", "", "t").has_value());
  ASSERT_TRUE(test::WaitUntil([&] { return game.Session("s") && game.Session("s")->disable; }));
  nextPause = std::chrono::hours(1);
  States({});
  // Once it draws the long pause, the watcher sleeps with no reply in
  // flight. (Counting any draw raced with the watcher: it could draw the
  // long pause before the count was read, and then never draw again.)
  ASSERT_TRUE(test::WaitUntil([&] { return longPauses > 0; }));
  ASSERT_TRUE(game.Play("g", "", "t").has_value());
  EXPECT_FALSE(game.Session("s")->disable);
  EXPECT_EQ(game.SessionCount(), 1u);
}

TEST_F(GameTest, DestroyingTheGameEndsItsWatchersAtOnce) {
  playReply = Ok(PlayReply("s", "other"));
  nextPause = std::chrono::hours(1);
  Make();
  ASSERT_TRUE(madeGame->Play("a", "", "t").has_value());
  ASSERT_TRUE(madeGame->Play("b", "", "t").has_value());
  // The watchers sleep for an hour: only their interruption lets the
  // destructor return within the wait.
  std::future<void> destroyed = std::async(std::launch::async, [&] { madeGame.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Two plays at once and a session's end: each launcher call runs alone, in
// the order the plays came, so that no close cuts a sign-in short.
TEST_F(GameTest, LauncherSignInsAndClosesNeverOverlap) {
  std::atomic<int> inside = 0, most = 0;
  std::mutex callsMu;
  std::vector<std::string> calls;
  const auto during = [&](const std::string& call) {
    most = std::max(most.load(), ++inside);
    {
      const std::lock_guard lock(callsMu);
      calls.push_back(call + " begins");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      const std::lock_guard lock(callsMu);
      calls.push_back(call + " ends");
    }
    --inside;
  };
  steam.during = rockstar.during = during;
  nextPause = std::chrono::hours(1);
  playReply = Ok(PlayReply("s1", std::string(kLauncherSteam)));
  Game& game = Make();
  ASSERT_TRUE(game.Play("g", "", "t").has_value());

  // The second play signs in while the first session's launchers close.
  std::future<PlayResult> second = std::async(std::launch::async, [&] { return game.Play("g", "", "t"); });
  stopReply = Ok({{"session", "s1"}});
  ASSERT_TRUE(game.Stop("g", "t").has_value());
  ASSERT_TRUE(second.get().has_value());
  ASSERT_TRUE(test::WaitUntil([&] { return steam.kills == 1 && rockstar.kills == 1; }));
  EXPECT_EQ(most, 1) << "two launcher calls ran at once";
  const std::lock_guard lock(callsMu);
  ASSERT_EQ(calls.size(), 8u);
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].substr(0, calls[i].size() - 7), calls[i + 1].substr(0, calls[i + 1].size() - 5)) << i;
  }
  EXPECT_EQ(calls[0], "login lender \"one\" begins");
}

// However many sessions there are, their watchers share a few threads, and
// each session is still checked.
TEST_F(GameTest, ManySessionsAreWatchedOnAFewThreads) {
  States({Ok({{"expire", false}})});
  Game& game = Make();
  constexpr int kSessions = 200;
  for (int i = 0; i < kSessions; ++i) {
    playReply = Ok(PlayReply("s" + std::to_string(i), "other"));
    ASSERT_TRUE(game.Play("g", "", "t").has_value());
  }
  ASSERT_TRUE(test::WaitUntil([&] {
    std::set<std::string> checked;
    for (const std::string& url : Urls()) {
      if (url.starts_with("GET ")) checked.insert(url);
    }
    return checked.size() == kSessions;
  }));
  const std::lock_guard lock(mu);
  EXPECT_LE(checkThreads.size(), kGameThreads);
  EXPECT_EQ(game.SessionCount(), static_cast<std::size_t>(kSessions));
}

TEST(GamePause, DrawsWholeSecondsFromMinToMaxAnewEachTime) {
  const Game::Pause pause = Game::RandomPause(60, 120);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 20000; ++i) {
    const auto ms = pause().count();
    ASSERT_EQ(ms % 1000, 0);
    seen.insert(ms / 1000);
  }
  EXPECT_EQ(seen.size(), 61u);
  EXPECT_EQ(*seen.begin(), 60);
  EXPECT_EQ(*seen.rbegin(), 120);
}

TEST(GameRecords, DecodeMemberByMember) {
  PlaySession state{.type = 1, .expire = false, .stop = true, .disable = false};
  // Keys in any case; null and absent keep; a fraction is cut off.
  ASSERT_TRUE(Decode(Json{{"TYPE", -2.9}, {"Expire", true}, {"stop", nullptr}}, state).has_value());
  EXPECT_EQ(state.type, -2);
  EXPECT_TRUE(state.expire);
  EXPECT_TRUE(state.stop);
  ASSERT_TRUE(Decode(Json(), state).has_value());
  EXPECT_EQ(state.type, -2);

  // A member that fails does not stop the others.
  PlaySession partial;
  const Result<> failed = Decode(Json{{"type", 1e300}, {"expire", "yes"}, {"disable", true}}, partial);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(partial.disable);
  EXPECT_FALSE(partial.expire);

  PlayResponse play;
  const Result<> nested =
      Decode(Json{{"Session", "s"}, {"account", {{"NAME", "n"}, {"password", 5}}}, {"game", "g"}}, play);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().Text(), "account.password wants a text, got a number");
  EXPECT_EQ(play.session, "s");
  EXPECT_EQ(play.account.name, "n");
  EXPECT_EQ(play.game, "g");

  StopResponse stop;
  EXPECT_FALSE(Decode(Json("text"), stop).has_value());
  PlayResponse huge;
  ASSERT_TRUE(Decode(Json{{"account", {{"password", std::string(1 << 20, 'A')}}}}, huge).has_value());
  EXPECT_EQ(huge.account.password.size(), 1u << 20);
}

TEST(GameRecords, PathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc-DEF_1.2~", "abc-DEF_1.2~"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"two words", "two%20words"},
      {"j\xC3\xBC"
       "ego?#",
       "j%C3%BCego%3F%23"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PathSegment(in), out) << in;
}

}  // namespace
}  // namespace tolvar::game
