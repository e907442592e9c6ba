#include "devbackend/state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <random>
#include <ranges>
#include <sstream>
#include <stdexcept>

#include "core/encoding.h"
#include "core/text.h"
#include "devbackend/webapp.h"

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
  a.hold = j.value("hold", false);
  a.pass = j.value("pass", false);
  a.transfer.rate = j.value("trickle", std::uint64_t{0});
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

// splitmix64: the pseudo-random word of each 8-byte block of the resource.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

std::optional<std::uint64_t> Number(std::string_view digits) {
  std::uint64_t n = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, n);
  if (digits.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return n;
}

// The bytes [from, to) of a file; none of it when not satisfiable.
struct Range {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool satisfiable = true;
};

// The part of a file of `size` bytes that a Range header asks for: one
// "bytes=N-", "bytes=N-M" or "bytes=-N". None for any other value, which the
// answer ignores, as a server may.
std::optional<Range> RangeOf(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || header.find(',') != std::string_view::npos) return std::nullopt;
  header.remove_prefix(kUnit.size());
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = header.substr(0, dash), last = header.substr(dash + 1);
  if (first.empty()) {  // the last N bytes
    const std::optional<std::uint64_t> n = Number(last);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return Range{.satisfiable = false};
    return Range{.from = size - std::min(*n, size), .to = size};
  }
  const std::optional<std::uint64_t> from = Number(first);
  const std::optional<std::uint64_t> to = last.empty() ? std::nullopt : Number(last);
  if (!from || (!last.empty() && (!to || *to < *from))) return std::nullopt;
  if (*from >= size) return Range{.satisfiable = false};
  return Range{.from = *from, .to = to ? std::min(*to, size - 1) + 1 : size};
}

// Base64 with "+" and "/", as PEM and `openssl base64` write it.
std::string Base64(std::string_view bytes) {
  std::string text = tolvar::EncodeBase64URL(bytes);
  std::ranges::replace(text, '-', '+');
  std::ranges::replace(text, '_', '/');
  return text;
}

// A member of POST /_dev/update that the settings don't take.
struct BadMember : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint64_t Unsigned(const json& v, const std::string& name) {
  if (!v.is_number_unsigned()) throw BadMember("\"" + name + "\" is not a whole number of 0 or more");
  return v.get<std::uint64_t>();
}

int Status(const json& v, const std::string& name) {
  const std::uint64_t status = Unsigned(v, name);
  if (status < 100 || status > 599) throw BadMember("\"" + name + "\" is not an HTTP status");
  return static_cast<int>(status);
}

template <class E>
E Named(const json& v, const std::string& name, std::initializer_list<std::pair<std::string_view, E>> names) {
  std::string list;
  for (const auto& [text, value] : names) {
    if (v.is_string() && v.get<std::string>() == text) return value;
    list += (list.empty() ? "\"" : ", \"") + std::string(text) + "\"";
  }
  throw BadMember("\"" + name + "\" is none of " + list);
}

UpdateFile UpdateFileFromJson(const json& j, const std::string& name) {
  if (!j.is_object()) throw BadMember("\"" + name + "\" is not an object");
  UpdateFile file;
  for (const auto& [key, v] : j.items()) {
    const std::string member = name + "." + key;
    if (key == "status") {
      file.status = Status(v, member);
    } else if (key == "signature") {
      file.signature = Named<Signature>(v, member,
                                        {{"good", Signature::kGood},
                                         {"missing", Signature::kMissing},
                                         {"empty", Signature::kEmpty},
                                         {"long", Signature::kLong},
                                         {"not_der", Signature::kNotDer},
                                         {"other", Signature::kOther}});
    } else if (key == "signature_status") {
      file.signatureStatus = Status(v, member);
    } else if (key == "ranges") {
      if (!v.is_boolean()) throw BadMember("\"" + member + "\" is not true or false");
      file.ranges = v.get<bool>();
    } else if (key == "framing") {
      file.transfer.framing = Named<Framing>(
          v, member, {{"length", Framing::kLength}, {"close", Framing::kClose}, {"chunked", Framing::kChunked}});
    } else if (key == "cut") {
      file.transfer.cut = Unsigned(v, member);
    } else if (key == "stall") {
      file.transfer.stall = Unsigned(v, member);
    } else if (key == "cut_times") {
      const std::uint64_t times = Unsigned(v, member);
      if (times > INT_MAX) throw BadMember("\"" + member + "\" is too large");
      file.cutTimes = static_cast<int>(times);
    } else if (key == "overstate") {
      file.transfer.overstate = Unsigned(v, member);
    } else if (key == "rate") {
      file.transfer.rate = Unsigned(v, member);
    } else {
      throw BadMember("no member \"" + member + "\"");
    }
  }
  return file;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (tolvar::EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

State::State(const tolvar::Config& config, Options options)
    : version_(config.service.version),
      aes_(KeyOf(config.game.account.password.secret)),
      options_(std::move(options)) {}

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

const std::vector<Game>& State::Games() {
  static const std::vector<Game> games{
      {"730", "Steam title 730"},
      {"570", "Steam title 570"},
      {"rockstar-gta5", "Rockstar title gta5"},
      {"rockstar-rdr2", "Rockstar title rdr2"},
  };
  return games;
}

std::string_view State::LauncherOf(std::string_view game) {
  return game.starts_with("rockstar") ? "rockstar" : "steam";
}

Answer State::Handle(const Request& request) {
  const std::string path(RoutePath(request.target));
  std::unique_lock lock(mutex_);
  if (path.starts_with(kControl)) return Control(request, std::string_view(path).substr(kControl.size()));
  requests_.push_back(request);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if ((it->method != "*" && it->method != request.method) || !PathMatches(it->path, path)) continue;
    Answer answer = it->answer;
    if (it->remaining > 0 && --it->remaining == 0) scripts_.erase(it);
    if (!answer.pass) return answer;
    const std::chrono::milliseconds delay = answer.delay;
    answer = Unscripted(request, path, lock);
    answer.delay = delay;
    return answer;
  }
  return Unscripted(request, path, lock);
}

Answer State::Unscripted(const Request& request, std::string_view path, std::unique_lock<std::mutex>& lock) {
  if (const std::optional<UpdateRequest> what = UpdateTarget(request, path)) {
    const UpdateServe serve = TakeUpdate(*what);
    // Reads and signs files: without the lock.
    lock.unlock();
    return UpdateAnswer(request, *what, serve);
  }
  return Builtin(request, path);
}

void State::SetUpdate(const UpdateSettings& settings) {
  const std::lock_guard lock(mutex_);
  update_ = settings;
  executorCuts_ = resourceCuts_ = 0;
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
  if (request.method == "POST" && path == "update") {
    tolvar::Result<UpdateSettings> settings = UpdateSettingsFromJson(request.body);
    if (!settings) return Refusal(400, "bad update", settings.error().Text());
    update_ = *settings;
    executorCuts_ = resourceCuts_ = 0;
    return JsonAnswer(200, json::object());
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
    const std::int64_t older = OlderCode();
    return JsonAnswer(200, {{"data",
                             {{{"code", version_.code}, {"name", version_.name}, {"date", kNewestDate}},
                              {{"code", older},
                               {"name", std::to_string(older / 10) + "." + std::to_string(older % 10)},
                               {"date", kNewestDate - kReleaseInterval}}}}});
  }
  if (post && PathMatches("v3/hardware/*", path)) {
    // Exactly the six keys in their order, each a list or null.
    const json description = json::parse(request.body, nullptr, false);
    static constexpr std::array<std::string_view, 6> kKeys = {"system", "os", "cpu", "gpu", "memory", "config"};
    bool described = description.is_object() && description.size() == kKeys.size();
    std::size_t i = 0;
    for (auto it = description.begin(); described && it != description.end(); ++it, ++i)
      described = it.key() == kKeys[i] && (it->is_null() || (i == 5 ? it->is_object() : it->is_array()));
    if (!described) return JsonAnswer(400, {{"error", 1}, {"message", "the body is no hardware description"}});
    return JsonAnswer(200, {{"error", 0}, {"message", "ok"}});
  }

  if (std::optional<Answer> file = WebAppFile(request.method, path)) return std::move(*file);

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
  for (const std::string& id : std::views::reverse(sessionOrder_)) {
    Session& s = sessions_.at(id);
    if (s.game == segments[2] && s.token == token && !s.stop) {
      s.stop = true;
      return JsonAnswer(200, {{"session", id}});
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
  sessionOrder_.push_back(id);
  return JsonAnswer(
      200, {{"session", id},
            {"launcher", LauncherOf(game) == "rockstar" ? "PLAY_LAUNCHER_SOCIAL_CLUB" : "PLAY_LAUNCHER_STEAM"},
            {"type", "PLAY_TYPE_RENT"},
            {"account",
             {{"id", account.id}, {"name", account.name}, {"password", tolvar::EncodeBase64URL(iv + *ciphertext)}}},
            {"game", game}});
}

void State::Clear() {
  scripts_.clear();
  requests_.clear();
  sessions_.clear();
  sessionOrder_.clear();
  update_ = {};
  executorCuts_ = resourceCuts_ = 0;
}

void ResourceBytes(std::uint64_t offset, std::span<char> out) {
  // Byte k of a block is bits 8k to 8k + 7 of its word: the word's bytes in
  // little-endian order, which whole blocks copy at once.
  const auto byte = [](std::uint64_t at) { return static_cast<char>(Mix(at / 8) >> (8 * (at % 8))); };
  std::size_t i = 0;
  for (; i < out.size() && (offset + i) % 8 != 0; ++i) out[i] = byte(offset + i);
  for (; i + 8 <= out.size(); i += 8) {
    const std::uint64_t word = Mix((offset + i) / 8);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + i, &word, 8);
    } else {
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
    }
  }
  for (; i < out.size(); ++i) out[i] = byte(offset + i);
}

tolvar::Result<UpdateSettings> UpdateSettingsFromJson(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return tolvar::Fail("an update is a JSON object");
  UpdateSettings settings;
  try {
    for (const auto& [key, v] : j.items()) {
      if (key == "size") {
        settings.size = Unsigned(v, key);
      } else if (key == "executor") {
        settings.executor = UpdateFileFromJson(v, key);
      } else if (key == "resource") {
        settings.resource = UpdateFileFromJson(v, key);
      } else {
        throw BadMember("no member \"" + key + "\"");
      }
    }
  } catch (const BadMember& e) {
    return tolvar::Fail(e.what());
  }
  return settings;
}

std::optional<State::UpdateRequest> State::UpdateTarget(const Request& request, std::string_view path) const {
  if (request.method != "GET") return std::nullopt;
  UpdateRequest what;
  if (path.ends_with(".sig")) {
    what.signature = true;
    path.remove_suffix(4);
  }
  if (path == "app/update.exe") return what;
  constexpr std::string_view kResources = "app/update/";
  if (!path.starts_with(kResources)) return std::nullopt;
  const std::string_view code = path.substr(kResources.size());
  // Any version's code: tests and `make run` announce newer versions by
  // scripting the version list.
  if (code.empty() || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  what.resource = true;
  return what;
}

State::UpdateServe State::TakeUpdate(UpdateRequest what) {
  UpdateServe serve{.file = what.resource ? update_.resource : update_.executor, .size = update_.size};
  if (!what.signature && (serve.file.transfer.cut || serve.file.transfer.stall)) {
    int& cuts = what.resource ? resourceCuts_ : executorCuts_;
    serve.cut = serve.file.cutTimes == 0 || cuts < serve.file.cutTimes;
    if (serve.cut && serve.file.cutTimes > 0) ++cuts;
  }
  return serve;
}

Answer State::UpdateAnswer(const Request& request, UpdateRequest what, const UpdateServe& serve) const {
  if (what.signature) return SignatureAnswer(what, serve);
  const UpdateFile& file = serve.file;
  if (file.status != 200) {
    return Refusal(file.status, "update file", "the stand-in is set to answer " + std::to_string(file.status));
  }
  Stream whole{.size = serve.size, .read = ResourceBytes};
  if (!what.resource) {
    if (options_.executor.empty()) return Refusal(404, "not found", "the stand-in has no update executor to serve");
    tolvar::Result<std::shared_ptr<const std::string>> bytes = ExecutorBytes();
    if (!bytes) return Refusal(500, "no executor", bytes.error().Text());
    whole = {.size = (*bytes)->size(), .read = [bytes = *bytes](std::uint64_t offset, std::span<char> out) {
               std::copy_n(bytes->data() + offset, out.size(), out.data());
             }};
  }

  Answer answer{.headers = {{"Content-Type", "application/octet-stream"}}};
  std::uint64_t from = 0, to = whole.size;
  const std::string size = std::to_string(whole.size);
  if (file.ranges) {
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    const std::optional<std::string> header = request.Header("Range");
    if (const std::optional<Range> range = header ? RangeOf(*header, whole.size) : std::nullopt) {
      if (!range->satisfiable) {
        answer.status = 416;
        answer.headers.emplace_back("Content-Range", "bytes */" + size);
        return answer;
      }
      answer.status = 206;
      from = range->from;
      to = range->to;
      answer.headers.emplace_back("Content-Range",
                                  "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" + size);
    }
  }
  answer.stream = Stream{.size = to - from,
                         .read = [read = std::move(whole.read), from](std::uint64_t offset, std::span<char> out) {
                           read(from + offset, out);
                         }};
  answer.transfer = file.transfer;
  if (!serve.cut) {
    answer.transfer.cut.reset();
    answer.transfer.stall.reset();
  }
  return answer;
}

Answer State::SignatureAnswer(UpdateRequest what, const UpdateServe& serve) const {
  const UpdateFile& file = serve.file;
  if (file.signature == Signature::kMissing) return Refusal(404, "not found", "the file has no signature");
  if (file.signatureStatus != 200) {
    return Refusal(file.signatureStatus, "update signature",
                   "the stand-in is set to answer " + std::to_string(file.signatureStatus));
  }
  Answer answer{.headers = {{"Content-Type", "application/octet-stream"}}};
  if (file.signature == Signature::kEmpty) return answer;
  if (!what.resource && options_.executor.empty()) {
    return Refusal(404, "not found", "the stand-in has no update executor to serve");
  }
  const bool ofResource = what.resource != (file.signature == Signature::kOther);
  const tolvar::Result<Digest> digest = FileDigest(ofResource, serve.size);
  if (!digest) return Refusal(500, "cannot sign", digest.error().Text());
  tolvar::Result<std::string> signature = Sign(*digest);
  if (!signature) return Refusal(500, "cannot sign", signature.error().Text());
  if (file.signature == Signature::kLong) signature->resize(kLongSignature, '\0');
  answer.body = file.signature == Signature::kNotDer ? Base64(*signature) : std::move(*signature);
  return answer;
}

tolvar::Result<std::shared_ptr<const std::string>> State::ExecutorBytes() const {
  std::ifstream file(options_.executor, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (!file) return tolvar::Fail("devbackend: cannot read the update executor " + options_.executor.string());
  return std::make_shared<const std::string>(std::move(bytes).str());
}

tolvar::Result<Digest> State::FileDigest(bool resource, std::uint64_t size) const {
  if (!resource) {
    const tolvar::Result<std::shared_ptr<const std::string>> bytes = ExecutorBytes();
    if (!bytes) return tolvar::Fail(bytes.error());
    return tolvar::platform::Sha256Of(**bytes);
  }
  tolvar::platform::Sha256 hasher;
  // One at a time: the same size is hashed once.
  const std::lock_guard lock(digestMutex_);
  if (resourceDigest_ && resourceDigest_->first == size) return resourceDigest_->second;
  std::string piece(std::min<std::uint64_t>(size, 1024 * 1024), '\0');
  for (std::uint64_t at = 0; at < size; at += piece.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    ResourceBytes(at, std::span(piece.data(), n));
    hasher.Update(std::string_view(piece.data(), n));
  }
  const Digest digest = hasher.Finish();
  resourceDigest_.emplace(size, digest);
  return digest;
}

}  // namespace devbackend
