#include "core/config.h"

#include <yaml-cpp/yaml.h>

#include "core/log.h"

namespace tolvar {
namespace {

// The helpers throw yaml-cpp's own exceptions; DecodeConfig turns them into
// an Error, so the text is the decoder's message wherever the fault lies.

// The node under `key`, or an undefined node when the key (or the parent
// mapping) is absent or null: such members stay empty.
YAML::Node Child(const YAML::Node& map, const char* key) {
  if (!map.IsDefined()) return map;
  YAML::Node node = map[key];
  if (!node.IsDefined() || node.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
  return node;
}

YAML::Node Section(const YAML::Node& map, const char* key) {
  YAML::Node node = Child(map, key);
  if (node.IsDefined() && !node.IsMap()) throw YAML::TypedBadConversion<Config>(node.Mark());
  return node;
}

void Text(const YAML::Node& map, const char* key, std::string& out) {
  const YAML::Node node = Child(map, key);
  if (!node.IsDefined()) return;
  if (!node.IsScalar()) throw YAML::TypedBadConversion<std::string>(node.Mark());
  out = node.Scalar();  // exactly as written: "2.0" stays "2.0"
}

void Integer(const YAML::Node& map, const char* key, std::int64_t& out) {
  if (const YAML::Node node = Child(map, key); node.IsDefined()) out = node.as<std::int64_t>();
}

void Milliseconds(const YAML::Node& map, const char* key, std::optional<std::chrono::milliseconds>& out) {
  if (const YAML::Node node = Child(map, key); node.IsDefined()) out.emplace(node.as<std::int64_t>());
}

// A list of texts; an empty list stays empty (it accepts no signer).
void Texts(const YAML::Node& map, const char* key, std::vector<std::string>& out) {
  const YAML::Node node = Child(map, key);
  if (!node.IsDefined()) return;
  if (!node.IsSequence()) throw YAML::TypedBadConversion<std::vector<std::string>>(node.Mark());
  out.clear();
  for (const YAML::Node& item : node) {
    if (!item.IsScalar()) throw YAML::TypedBadConversion<std::string>(item.Mark());
    out.push_back(item.Scalar());
  }
}

}  // namespace

Result<Config> DecodeConfig(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Config c;
    if (!root.IsDefined() || root.IsNull()) return c;
    if (!root.IsMap()) throw YAML::TypedBadConversion<Config>(root.Mark());

    Text(root, "app", c.app);

    const YAML::Node update = Section(root, "update");
    Text(update, "executor", c.update.executor);
    Text(update, "resource", c.update.resource);
    Text(update, "public_key", c.update.publicKey);
    Milliseconds(Section(update, "hand_over"), "pause_ms", c.update.handOver.pause);

    Text(Section(root, "api"), "host", c.api.host);

    const YAML::Node version = Section(Section(root, "service"), "version");
    Text(version, "name", c.service.version.name);
    Integer(version, "code", c.service.version.code);

    const YAML::Node game = Section(root, "game");
    Text(Section(Section(game, "account"), "password"), "secret", c.game.account.password.secret);
    const YAML::Node check = Section(Section(game, "session"), "check");
    Integer(check, "min", c.game.session.checkMin);
    Integer(check, "max", c.game.session.checkMax);

    const YAML::Node launcher = Section(root, "launcher");
    const YAML::Node steam = Section(launcher, "steam");
    Milliseconds(steam, "pause_ms", c.launcher.steam.pause);
    Texts(steam, "signers", c.launcher.steam.signers);
    Texts(Section(launcher, "rockstar"), "signers", c.launcher.rockstar.signers);

    const YAML::Node network = Section(root, "network");
    Milliseconds(network, "connect_ms", c.network.connect);
    Milliseconds(network, "stall_ms", c.network.stall);
    return c;
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  }
}

Result<Config> ReadConfig(const FileSet& files) {
  const Result<std::string_view> text = files.Open(kConfigPath);
  if (!text) return Fail(text.error());
  return DecodeConfig(*text);
}

Config LoadConfig(const FileSet& files) {
  Result<Config> config = ReadConfig(files);
  if (!config) log::Fatal("config " + config.error().Text());
  return std::move(*config);
}

}  // namespace tolvar
