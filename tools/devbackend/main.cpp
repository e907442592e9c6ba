// devbackend [-config <settings.yml>]: the stand-in backend on 127.0.0.1, at
// the port of the settings' api.host (default settings: config/dev.yml).
// Prints where it listens and serves until SIGINT or SIGTERM.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/config.h"
#include "devbackend/interrupts.h"
#include "devbackend/server.h"

namespace {

int Usage() {
  std::cerr << "usage: devbackend [-config <settings.yml>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = "config/dev.yml";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "-config" || arg == "--config") && i + 1 < argc) {
      path = argv[++i];
    } else if (arg.starts_with("-config=") || arg.starts_with("--config=")) {
      path = arg.substr(arg.find('=') + 1);
    } else {
      return Usage();
    }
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
  const std::optional<std::uint16_t> port = devbackend::PortOf(config->API.Host);
  if (!port) {
    std::cerr << "devbackend: " << path << ": api.host \"" << config->API.Host << "\" names no port\n";
    return 1;
  }

  devbackend::Interrupts interrupts;
  devbackend::Server server(*config);
  if (const tolvar::Result<void> started = server.Start(*port); !started) {
    std::cerr << started.error().Text() << "\n";
    return 1;
  }
  std::cout << "devbackend listening on " << server.Url() << std::endl;
  interrupts.Wait();
  server.Stop();
  return 0;
}
