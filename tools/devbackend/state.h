// The stand-in backend's state: what it answers to each request, with
// plausible answers to the backend endpoints the client calls, for
// development and tests. No network code: Server (server.h) serves it on
// 127.0.0.1, and tests may hand it requests in memory.
//
//   POST v3/app/desktop          the version list, newest first; the newest is
//                                the configured service.version
//   POST v1/game/<id>/play       lends an account (password encrypted with
//                                game.account.password.secret, as the client
//                                decrypts it) and opens a session; ids that
//                                begin with "rockstar" use the Rockstar
//                                launcher, all others Steam
//   GET  v1/game/play/<session>  the session's state
//   POST v3/game/<id>/stop       stops the caller's latest session of the game
//   POST v3/hardware/<id>        takes a hardware description: exactly the keys
//                                system, os, cpu, gpu, memory (lists or null)
//                                and config (an object or null), in order
//   GET  app/update.exe          the update executor: the bytes of the file
//                                that Options::executor names
//   GET  app/update/<code>       the update resource of any version code:
//                                UpdateSettings::size bytes of ResourceBytes
//   GET  <either of them>.sig    its signature (signing.h); the resource's
//                                digest is taken once per size, in about
//                                half a second for 256 MiB
//   GET  app, app/static/<file>, logo.svg
//                                the stand-in web application (webapp.h)
//
// The game calls want "Authorization: Bearer <token>" and answer 401 with an
// error envelope without one. The update's files answer "Range: bytes=N-"
// (also N-M and -N) with 206 and Content-Range, or 416 past their end.
//
// Tests script answers per endpoint and read back every request received,
// in-process through Server, or over HTTP through the control endpoint:
//
//   POST /_dev/script    {"method":"POST","path":"v1/game/*/play","times":1,
//                         "status":500,"headers":{"Set-Cookie":["a=1","b=2"]},
//                         "body":"text" | "json":{…},"delay_ms":100,
//                         "drop":"before"|"midway","hold":true,
//                         "trickle":1,"pass":true}
//                        every member but "path" may be left out (method "*"
//                        = any, times 0 = every request from now on);
//                        "hold" answers never (the connection stays open
//                        until the client closes it), "trickle" sends the
//                        body at that many bytes a second, "pass" answers
//                        as without the script, after its delay
//   GET  /_dev/requests  [{"connection":1,"method":"GET","target":"/v3/…",
//                          "headers":[["Host","127.0.0.1:5"],…],"body":""},…]
//   POST /_dev/reset     forgets scripts, requests, sessions and the update
//                        settings
//   POST /_dev/end       {"how":"expire"|"stop"|"disable","session":"s1-…"}
//                        ends a session as its state will report it; without
//                        "session", every session that has not ended
//   POST /_dev/update    {"size":1048576,"executor":{…},"resource":{…}}, each
//                        file {"status":404,"signature":"good"|"missing"|
//                        "empty"|"long"|"not_der"|"other",
//                        "signature_status":500,"ranges":false,
//                        "framing":"length"|"close"|"chunked","cut":4096,
//                        "stall":4096,"cut_times":1,"overstate":100,
//                        "rate":65536}:
//                        how the update's files are served (UpdateSettings);
//                        what is left out takes its default, as after a reset
//
// Control requests are not recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "devbackend/signing.h"
#include "platform/aes.h"

namespace devbackend {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as the stand-in received it.
struct Request {
  int connection = 0;  // serial number of the TCP connection it came on
  std::string method;
  std::string target;  // path and query, or the whole URL when sent through a proxy
  Headers headers;     // names and values as received, in order
  std::string body;

  // The value of the first header with that name (any case).
  std::optional<std::string> Header(std::string_view name) const;
};

enum class Drop {
  kNone,
  kBefore,  // close the connection without answering
  kMidway,  // send the head and half the body, then close
};

// A body too large to hold: `size` bytes that `read` copies out piece by
// piece, from any offset. The transport calls it on its own thread.
struct Stream {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t offset, std::span<char> out)> read;
};

enum class Framing {
  kLength,   // Content-Length
  kClose,    // no length: the body ends where the connection does
  kChunked,  // Transfer-Encoding: chunked
};

// How the transport sends a body, for the tests of downloads.
struct Transfer {
  Framing framing = Framing::kLength;
  // Close the connection after this many bytes of the body (after the body,
  // when it is shorter).
  std::optional<std::uint64_t> cut;
  // Send this many bytes of the body, then nothing more: the connection
  // stays open until the client closes it (no stall when the body is no
  // longer).
  std::optional<std::uint64_t> stall;
  // Content-Length names this many bytes more than are sent; the connection
  // closes after the body.
  std::uint64_t overstate = 0;
  std::uint64_t rate = 0;  // bytes per second; 0: as fast as it goes

  bool operator==(const Transfer&) const = default;
};

// What to send back; delay, drop and transfer are the transport's to carry
// out.
struct Answer {
  int status = 200;
  Headers headers;
  std::string body;  // "Content-Type: application/json" unless headers name one
  std::chrono::milliseconds delay{0};
  Drop drop = Drop::kNone;       // kMidway cuts a stream at half its size
  std::optional<Stream> stream;  // sent in place of body
  Transfer transfer;
  bool hold = false;  // no answer at all: the connection stays open until the client closes it
  bool pass = false;  // a script's: the stand-in's own answer, after the delay
};

// What the ".sig" of an update file holds.
enum class Signature {
  kGood,
  kMissing,  // no signature: 404
  kEmpty,    // 200 without a byte
  kLong,     // the good one followed by zeros, kLongSignature bytes in all
  kNotDer,   // the good one as base64 text
  kOther,    // a good signature of the other file
};

inline constexpr std::size_t kLongSignature = 4096;

// How one of the update's files is served.
struct UpdateFile {
  int status = 200;  // other than 200: an error envelope in place of the bytes
  Signature signature = Signature::kGood;
  int signatureStatus = 200;  // of the ".sig", the same way
  bool ranges = true;         // false: Range is ignored (200, the whole file) and no Accept-Ranges
  Transfer transfer;          // of the file's bytes; the ".sig" goes plainly
  int cutTimes = 0;           // how many answers transfer.cut or .stall ends; 0: every one

  bool operator==(const UpdateFile&) const = default;
};

struct UpdateSettings {
  std::uint64_t size = 1024 * 1024;  // the resource's, in bytes
  UpdateFile executor;
  UpdateFile resource;

  bool operator==(const UpdateSettings&) const = default;
};

// The body of POST /_dev/update; members left out keep their defaults. An
// error names a member that is unknown or of the wrong type or range.
tolvar::Result<UpdateSettings> UpdateSettingsFromJson(std::string_view text);

// The update resource's byte at position p, for every p in [offset, offset +
// out.size()): a fixed pseudo-random sequence, the same for every size.
void ResourceBytes(std::uint64_t offset, std::span<char> out);

struct Options {
  // The update executor's file, read at each request; empty: 404.
  std::filesystem::path executor;
};

struct Account {
  std::string id;
  std::string name;
  std::string password;  // in plain text; the play reply carries it encrypted
};

// A game that the stand-in web application lists (webapp.h); the play
// endpoint lends accounts for any id.
struct Game {
  std::string id;
  std::string name;
};

// Every member may be called from any thread.
class State {
 public:
  explicit State(const tolvar::Config& config, Options options = {});
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The configured game.account.password.secret as a key: fails unless it is
  // 32, 48 or 64 hexadecimal digits. Without a key the play endpoint answers
  // 500.
  tolvar::Result<void> Key() const;

  // What the stand-in answers to `request`; records it unless it is a
  // control request.
  Answer Handle(const Request& request);

  // The next `times` requests (0: every one from now on) whose method and
  // path match get `answer`. path is the request path without its first
  // "/" and without query ("v3/app/desktop"); a "*" segment matches any one
  // segment, and method "*" any method. The first matching script, in the
  // order scripted, answers.
  void Script(std::string_view method, std::string_view path, Answer answer, int times = 0);
  std::vector<Request> Requests() const;
  void Reset();

  enum class End { kExpire, kStop, kDisable };
  // How the update's files are served from now on.
  void SetUpdate(const UpdateSettings& settings);

  // Sets the flag of the session (none: of every session that has not
  // ended); the ids of the sessions it ended.
  std::vector<std::string> EndSessions(End how, std::optional<std::string_view> session = std::nullopt);

  // The accounts that the play endpoint lends, in turn.
  static const std::vector<Account>& Accounts();
  // The games of the web application's list: of both launchers.
  static const std::vector<Game>& Games();
  // "rockstar" for ids that begin with "rockstar", else "steam".
  static std::string_view LauncherOf(std::string_view game);
  // The bearer token that the web application sends. The game calls take
  // any token that is not empty; sessions belong to the token that opened
  // them.
  static constexpr std::string_view kAppToken = "devbackend-web-app";

 private:
  struct Scripted {
    std::string method;
    std::string path;
    int remaining;  // -1: every request
    Answer answer;
  };
  struct Session {
    std::string game;
    std::string token;
    bool expire = false;
    bool stop = false;
    bool disable = false;
  };

  // A GET of one of the update's files, as UpdateTarget finds it.
  struct UpdateRequest {
    bool resource = false;   // else the executor
    bool signature = false;  // its ".sig"
  };
  // The settings of one answer, taken under mutex_.
  struct UpdateServe {
    UpdateFile file;
    bool cut = false;  // transfer.cut and transfer.stall apply
    std::uint64_t size = 0;
  };

  // The caller holds mutex_ for all of these.
  Answer Control(const Request& request, std::string_view path);
  std::optional<UpdateRequest> UpdateTarget(const Request& request, std::string_view path) const;
  UpdateServe TakeUpdate(UpdateRequest what);
  std::int64_t OlderCode() const { return version_.code - 1; }  // the second listed version
  Answer Builtin(const Request& request, std::string_view path);
  // The answer without scripts; may unlock `lock` (held on mutex_) to
  // serve an update file.
  Answer Unscripted(const Request& request, std::string_view path, std::unique_lock<std::mutex>& lock);
  Answer Play(const std::string& game, const std::string& token);
  std::vector<std::string> EndLocked(End how, std::optional<std::string_view> session);
  void Clear();

  // Without mutex_: they read files and hash and sign, which can take a
  // while for a large resource.
  Answer UpdateAnswer(const Request& request, UpdateRequest what, const UpdateServe& serve) const;
  Answer SignatureAnswer(UpdateRequest what, const UpdateServe& serve) const;
  tolvar::Result<std::shared_ptr<const std::string>> ExecutorBytes() const;
  tolvar::Result<Digest> FileDigest(bool resource, std::uint64_t size) const;

  const tolvar::Version version_;
  const tolvar::Result<tolvar::platform::Aes> aes_;
  const Options options_;

  mutable std::mutex digestMutex_;                                          // guards resource_digest_
  mutable std::optional<std::pair<std::uint64_t, Digest>> resourceDigest_;  // of the last size asked for

  mutable std::mutex mutex_;  // guards everything below
  std::size_t plays_ = 0;
  std::vector<Scripted> scripts_;
  std::vector<Request> requests_;
  std::map<std::string, Session> sessions_;
  std::vector<std::string> sessionOrder_;  // oldest first
  UpdateSettings update_;
  int executorCuts_ = 0;  // answers that transfer.cut or .stall has ended so far
  int resourceCuts_ = 0;
};

}  // namespace devbackend
