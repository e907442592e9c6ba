#include "devbackend/webapp.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "core/embed.h"

namespace tolvar::embedded {
const FileSet& WebApp();  // tolvar_embed() in CMakeLists.txt
}  // namespace tolvar::embedded

namespace devbackend {
namespace {

struct File {
  std::string_view path;  // as requested
  std::string_view name;  // in the embedded set; empty: config.js
  std::string_view type;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";

constexpr std::array<File, 7> kFiles{{
    {"app", "index.html", kHtml},
    {"app/", "index.html", kHtml},
    {"app/static/app.js", "app.js", kScript},
    {"app/static/app.css", "app.css", "text/css; charset=utf-8"},
    {"app/static/logo.svg", "logo.svg", "image/svg+xml"},
    {"app/static/config.js", "", kScript},
    {"logo.svg", "logo.svg", "image/svg+xml"},
}};

std::string ConfigScript() {
  nlohmann::ordered_json games = nlohmann::ordered_json::array();
  for (const Game& game : State::Games()) {
    games.push_back({{"id", game.id}, {"name", game.name}, {"launcher", State::LauncherOf(game.id)}});
  }
  const nlohmann::ordered_json config = {{"token", State::kAppToken}, {"games", std::move(games)}};
  return "// Written by the stand-in backend: the bearer token it takes and the games it lends accounts for.\n"
         "window.standIn = Object.freeze(" +
         config.dump() + ");\n";
}

}  // namespace

std::optional<Answer> WebAppFile(std::string_view method, std::string_view path) {
  if (method != "GET") return std::nullopt;
  for (const File& file : kFiles) {
    if (file.path != path) continue;
    std::string body;
    if (file.name.empty()) {
      body = ConfigScript();
    } else {
      const tolvar::Result<std::string_view> data = tolvar::embedded::WebApp().Open(file.name);
      if (!data) return std::nullopt;
      body = std::string(*data);
    }
    return Answer{.headers = {{"Content-Type", std::string(file.type)}, {"Cache-Control", "no-store"}},
                  .body = std::move(body)};
  }
  return std::nullopt;
}

}  // namespace devbackend
