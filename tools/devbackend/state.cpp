#include "devbackend/state.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>

#include "core/encoding.h"
#include "core/text.h"

namespace devbackend {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kControl = "_dev/";
// Release dates of the listed versions, seconds since 1970.
constexpr std::int64_t kNewestDate = 1765763202;
constexpr std::int64_t kReleaseInterval = 30 * 24 * 3600;

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

bool PathMatches(std::string_view pattern, std::string_view path) {
  const auto p = Segments(pattern);
  const auto s = Segments(path);
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != "*" && p[i] != s[i]) return false;
  }
  return true;
}

// "/v1/x?y" and, through a proxy, "http://host/v1/x?y" → "v1/x".
std::string_view RoutePath(std::string_view target) {
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  if (target.starts_with('/')) target.remove_prefix(1);
  return target;
}

Answer JsonAnswer(int status, const json& body) { return Answer{.status = status, .body = body.dump()}; }

// The backend's error envelope.
Answer Refusal(int status, std::string_view reason, std::string_view message) {
  return JsonAnswer(status, {{"code", status}, {"reason", reason}, {"message", message}});
}

std::string RandomBytes(std::size_t n) {
  static std::mutex mutex;
  static std::random_device device;
  const std::lock_guard lock(mutex);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(device() & 0xff);
  return out;
}

tolvar::Result<tolvar::platform::Aes> KeyOf(const std::string& secret) {
  const std::string key = tolvar::DecodeHexPrefix(secret);
  if (key.size() * 2 != secret.size()) {
    return tolvar::Fail("devbackend: game.account.password.secret is not hexadecimal");
  }
  tolvar::Result<tolvar::platform::Aes> aes = tolvar::platform::Aes::New(key);
  if (!aes) return tolvar::Fail(tolvar::Wrap("devbackend: game.account.password.secret", aes.error()));
  return aes;
}

// The answer of one script, from the control endpoint's JSON; throws
// json::exception when a member has the wrong type.
Answer AnswerFromJson(const json& j) {
  Answer a;
  a.status = j.value("status", 200);
  if (j.contains("json")) a.body = j.at("json").dump();
  a.body = j.value("body", a.body);
  a.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  const std::string drop = j.value("drop", "");
  a.drop = drop == "before" ? Drop::kBefore : drop == "midway" ? Drop::kMidway : Drop::kNone;
  const json headers = j.value("headers", json::object());
  for (const auto& [name, value] : headers.items()) {
    if (value.is_array()) {
      for (const auto& v : value) a.headers.emplace_back(name, v.get<std::string>());
    } else {
      a.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return a;
}

json RequestsToJson(const std::vector<Request>& requests) {
  json out = json::array();
  for (const Request& r : requests) {
    json headers = json::array();
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    out.push_back({{"connection", r.connection},
                   {"method", r.method},
                   {"target", r.target},
                   {"headers", std::move(headers)},
                   {"body", r.body}});
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (tolvar::EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

State::State(const tolvar::Config& config)
    : version_(config.Service.Version), aes_(KeyOf(config.Game.Account.Password.Secret)) {}

tolvar::Result<void> State::Key() const {
  if (!aes_) return tolvar::Fail(aes_.error());
  return {};
}

const std::vector<Account>& State::Accounts() {
  static const std::vector<Account> accounts{
      {"101", "lender_anna", "correct horse battery staple"},
      {"102", "lender_ben", "Tr0ub4dor&3"},
      {"103", "lender_chen", "p\xC3\xA4sswort mit Leerzeichen "},
  };
  return accounts;
}

Answer State::Handle(Request request) {
  const std::string path(RoutePath(request.target));
  const std::lock_guard lock(mutex_);
  if (path.starts_with(kControl)) return Control(request, std::string_view(path).substr(kControl.size()));
  requests_.push_back(request);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if ((it->method != "*" && it->method != request.method) || !PathMatches(it->path, path)) continue;
    Answer answer = it->answer;
    if (it->remaining > 0 && --it->remaining == 0) scripts_.erase(it);
    return answer;
  }
  return Builtin(request, path);
}

void State::Script(std::string_view method, std::string_view path, Answer answer, int times) {
  const std::lock_guard lock(mutex_);
  scripts_.push_back({.method = std::string(method),
                      .path = std::string(path),
                      .remaining = times > 0 ? times : -1,
                      .answer = std::move(answer)});
}

std::vector<Request> State::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void State::Reset() {
  const std::lock_guard lock(mutex_);
  Clear();
}

std::vector<std::string> State::EndSessions(End how, std::optional<std::string_view> session) {
  const std::lock_guard lock(mutex_);
  return EndLocked(how, session);
}

std::vector<std::string> State::EndLocked(End how, std::optional<std::string_view> session) {
  std::vector<std::string> ended;
  for (auto& [id, s] : sessions_) {
    if (session ? id != *session : (s.expire || s.stop || s.disable)) continue;
    (how == End::kExpire ? s.expire : how == End::kStop ? s.stop : s.disable) = true;
    ended.push_back(id);
  }
  return ended;
}

Answer State::Control(const Request& request, std::string_view path) {
  if (request.method == "GET" && path == "requests") return JsonAnswer(200, RequestsToJson(requests_));
  if (request.method == "POST" && path == "reset") {
    Clear();
    return JsonAnswer(200, json::object());
  }
  if (request.method == "POST" && path == "end") {
    const json j = json::parse(request.body, nullptr, false);
    const std::string how = j.is_object() && j.value("how", json()).is_string() ? j["how"].get<std::string>() : "";
    static const std::map<std::string, End, std::less<>> kHow{
        {"expire", End::kExpire}, {"stop", End::kStop}, {"disable", End::kDisable}};
    const auto end = kHow.find(how);
    if (end == kHow.end() || (j.contains("session") && !j["session"].is_string())) {
      return Refusal(400, "bad end", R"(an end is {"how":"expire"|"stop"|"disable"} with an optional "session")");
    }
    std::optional<std::string> session;
    if (j.contains("session")) session = j["session"].get<std::string>();
    return JsonAnswer(200, {{"ended", EndLocked(end->second, session)}});
  }
  if (request.method == "POST" && path == "script") {
    try {
      const json j = json::parse(request.body);
      if (!j.is_object() || !j.contains("path")) {
        return Refusal(400, "bad script", "a script is an object with a \"path\"");
      }
      const int times = j.value("times", 0);
      scripts_.push_back({.method = j.value("method", "*"),
                          .path = j.at("path").get<std::string>(),
                          .remaining = times > 0 ? times : -1,
                          .answer = AnswerFromJson(j)});
      return JsonAnswer(200, json::object());
    } catch (const json::exception& e) {
      return Refusal(400, "bad script", e.what());
    }
  }
  return Refusal(404, "not found", "no control endpoint " + request.method + " /_dev/" + std::string(path));
}

Answer State::Builtin(const Request& request, std::string_view path) {
  const auto segments = Segments(path);
  const bool post = request.method == "POST";
  if (post && path == "v3/app/desktop") {
    const std::int64_t older = version_.Code - 1;
    return JsonAnswer(200, {{"data",
                             {{{"code", version_.Code}, {"name", version_.Name}, {"date", kNewestDate}},
                              {{"code", older},
                               {"name", std::to_string(older / 10) + "." + std::to_string(older % 10)},
                               {"date", kNewestDate - kReleaseInterval}}}}});
  }
  if (post && PathMatches("v3/hardware/*", path)) {
    const json description = json::parse(request.body, nullptr, false);
    if (!description.is_object())
      return JsonAnswer(400, {{"error", 1}, {"message", "the body is no hardware description"}});
    return JsonAnswer(200, {{"error", 0}, {"message", "ok"}});
  }

  const bool play = post && PathMatches("v1/game/*/play", path);
  const bool state = request.method == "GET" && PathMatches("v1/game/play/*", path);
  const bool stop = post && PathMatches("v3/game/*/stop", path);
  if (!play && !state && !stop)
    return Refusal(404, "not found", "no endpoint " + request.method + " /" + std::string(path));

  const std::string authorization = request.Header("Authorization").value_or("");
  const std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
  if (token.empty()) return Refusal(401, "unauthorized", "a bearer token is required");

  if (play) return Play(std::string(segments[2]), token);
  if (state) {
    const auto it = sessions_.find(std::string(segments[3]));
    if (it == sessions_.end() || it->second.token != token) return Refusal(404, "session not found", "no such session");
    const Session& s = it->second;
    return JsonAnswer(200, {{"type", 1}, {"expire", s.expire}, {"stop", s.stop}, {"disable", s.disable}});
  }
  for (auto id = session_order_.rbegin(); id != session_order_.rend(); ++id) {
    Session& s = sessions_.at(*id);
    if (s.game == segments[2] && s.token == token && !s.stop) {
      s.stop = true;
      return JsonAnswer(200, {{"session", *id}});
    }
  }
  return Refusal(404, "no session", "no session of this game to stop");
}

Answer State::Play(const std::string& game, const std::string& token) {
  if (!aes_) return Refusal(500, "encryption failed", aes_.error().Text());
  const Account& account = Accounts()[plays_++ % Accounts().size()];
  const std::string iv = RandomBytes(tolvar::platform::Aes::kBlockSize);
  tolvar::Result<std::string> ciphertext = aes_->EncryptCFB(iv, account.password);
  if (!ciphertext) return Refusal(500, "encryption failed", ciphertext.error().Text());

  const std::string id = "s" + std::to_string(plays_) + "-" + tolvar::EncodeHex(RandomBytes(6));
  sessions_[id] = Session{.game = game, .token = token};
  session_order_.push_back(id);
  return JsonAnswer(
      200, {{"session", id},
            {"launcher", game.starts_with("rockstar") ? "PLAY_LAUNCHER_SOCIAL_CLUB" : "PLAY_LAUNCHER_STEAM"},
            {"type", "PLAY_TYPE_RENT"},
            {"account",
             {{"id", account.id}, {"name", account.name}, {"password", tolvar::EncodeBase64URL(iv + *ciphertext)}}},
            {"game", game}});
}

void State::Clear() {
  scripts_.clear();
  requests_.clear();
  sessions_.clear();
  session_order_.clear();
}

}  // namespace devbackend
