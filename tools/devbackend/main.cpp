// devbackend [-config <settings.yml>] [-executor <file>]: the stand-in
// backend on 127.0.0.1, at the port of the settings' api.host (default
// settings: config/dev.yml), serving <file> as the update executor (default:
// tolvar_update beside devbackend). Prints where it listens and serves until
// SIGINT or SIGTERM.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/config.h"
#include "devbackend/interrupts.h"
#include "devbackend/server.h"
#include "platform/process.h"

namespace {

int Usage() {
  std::cerr << "usage: devbackend [-config <settings.yml>] [-executor <file>]\n";
  return 2;
}

// The value of `-name value`, `--name value`, `-name=value` or
// `--name=value` at argv[i], moving i past it; none when argv[i] is not that
// flag.
std::optional<std::string> Flag(std::string_view name, int argc, char** argv, int& i) {
  std::string_view arg = argv[i];
  if (arg.starts_with("--")) arg.remove_prefix(1);
  if (!arg.starts_with("-") || !arg.substr(1).starts_with(name)) return std::nullopt;
  arg.remove_prefix(1 + name.size());
  if (arg.starts_with("=")) return std::string(arg.substr(1));
  if (!arg.empty() || i + 1 >= argc) return std::nullopt;
  return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = "config/dev.yml";
  std::optional<std::filesystem::path> executor;
  for (int i = 1; i < argc; ++i) {
    if (std::optional<std::string> value = Flag("config", argc, argv, i)) {
      path = *value;
    } else if (std::optional<std::string> file = Flag("executor", argc, argv, i)) {
      executor = *file;
    } else {
      return Usage();
    }
  }
  if (!executor) {
    const tolvar::Result<std::filesystem::path>& own = tolvar::platform::OwnPath();
    if (!own) {
      std::cerr << "devbackend: " << own.error().Text() << "\n";
      return 1;
    }
    executor = own->parent_path() / TOLVAR_UPDATE_NAME;
  }

  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    std::cerr << "devbackend: cannot read " << path << "\n";
    return 1;
  }
  const tolvar::Result<tolvar::Config> config = tolvar::DecodeConfig(text.str());
  if (!config) {
    std::cerr << "devbackend: " << path << ": " << config.error().Text() << "\n";
    return 1;
  }
  const std::optional<std::uint16_t> port = devbackend::PortOf(config->api.host);
  if (!port) {
    std::cerr << "devbackend: " << path << ": api.host \"" << config->api.host << "\" names no port\n";
    return 1;
  }

  devbackend::Interrupts interrupts;
  devbackend::Server server(*config, {.executor = *executor});
  if (const tolvar::Result<void> started = server.Start(*port); !started) {
    std::cerr << started.error().Text() << "\n";
    return 1;
  }
  std::cout << "devbackend listening on " << server.Url() << std::endl;
  interrupts.Wait();
  server.Stop();
  return 0;
}
