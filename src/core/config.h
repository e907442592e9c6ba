// The program's settings: one YAML file, "config/config.yml", compiled into
// the executable (the file is chosen at build time with -DTOLVAR_CONFIG).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/embed.h"
#include "core/error.h"

namespace tolvar {

// A release of the client: a display name and a number that grows with each
// release.
struct Version {
  std::string name;
  std::int64_t code = 0;
};

// Not in the shipped settings: the end-to-end tests shorten the pause.
struct ConfigUpdateHandOver {
  // update: hand_over: pause_ms; install::kHandOverPause when absent
  std::optional<std::chrono::milliseconds> pause;
};

struct ConfigUpdate {
  std::string executor;  // download address of the update executable
  std::string resource;  // base address of the update packages
  // PEM public key (P-256) that signs both downloads; their signatures lie
  // at their addresses + ".sig"
  std::string publicKey;
  ConfigUpdateHandOver handOver;
};

struct ConfigAPI {
  std::string host;  // scheme and host of the backend, no trailing "/"
};

struct ConfigService {
  tolvar::Version version;
};

struct ConfigGamePassword {
  std::string secret;  // 32 hexadecimal digits: the lent passwords' key
};

struct ConfigGameAccount {
  ConfigGamePassword password;
};

// Not in the shipped settings: development and tests shorten the wait.
struct ConfigGameSession {
  std::int64_t checkMin = 60;   // seconds between two checks of a session's
  std::int64_t checkMax = 120;  // state, drawn anew each time
};

struct ConfigGame {
  ConfigGameAccount account;
  ConfigGameSession session;
};

// `signers`: the publishers whose signature a launcher's executable must
// carry before it receives a lent password (Windows; platform/trust.h), as
// the signing certificates spell their names. The defaults are the
// launchers' publishers; a list in the settings replaces them.
struct ConfigLauncherSteam {
  // Not in the shipped settings: the end-to-end tests shorten the pause.
  // launcher: steam: pause_ms; launcher::kSteamPause when absent
  std::optional<std::chrono::milliseconds> pause;
  // launcher: steam: signers, a list that replaces the default
  std::vector<std::string> signers{"Valve", "Valve Corp."};
};

struct ConfigLauncherRockstar {
  // launcher: rockstar: signers, a list that replaces the default
  std::vector<std::string> signers{"Rockstar Games, Inc."};
};

struct ConfigLauncher {
  ConfigLauncherSteam steam;
  ConfigLauncherRockstar rockstar;
};

// Not in the shipped settings: the end-to-end tests shorten the waits on
// the network. The transports' own limits (platform::TransferLimits: 30 s
// to connect, 60 s without a byte) hold where these are absent.
struct ConfigNetwork {
  std::optional<std::chrono::milliseconds> connect;  // network: connect_ms
  std::optional<std::chrono::milliseconds> stall;    // network: stall_ms
};

struct Config {
  std::string app;  // the web application shown in the window
  ConfigUpdate update;
  ConfigAPI api;
  ConfigService service;
  ConfigGame game;
  ConfigLauncher launcher;
  ConfigNetwork network;
};

inline constexpr std::string_view kConfigPath = "config/config.yml";

// Decodes the YAML text. Missing keys leave members empty (or at their
// defaults), unknown keys are ignored, and text members take the scalar
// exactly as written.
Result<Config> DecodeConfig(std::string_view yaml);

// Opens kConfigPath in the set and decodes it.
Result<Config> ReadConfig(const FileSet& files);

// The process's settings, which the entry point reads once and passes
// down. A failure logs "config <error>" at fatal level (exit status 1).
Config LoadConfig(const FileSet& files);

namespace embedded {
const FileSet& config();
}

}  // namespace tolvar
