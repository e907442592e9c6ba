// Fakes of the platform facilities.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/admin.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/net.h"
#include "support/files.h"

namespace tolvar::test {

// Answers only at the addresses it is given, and records every dial.
class FakeNetwork : public platform::Network {
 public:
  explicit FakeNetwork(std::set<std::string> open) : open_(std::move(open)) {}
  bool Dial(const std::string& address, std::chrono::milliseconds timeout) const override {
    dialed.push_back(address);
    timeouts.push_back(timeout);
    return open_.contains(address);
  }
  mutable std::vector<std::string> dialed;
  mutable std::vector<std::chrono::milliseconds> timeouts;

 private:
  std::set<std::string> open_;
};

// Gives its answers in order, one per call.
class FakeAdmin : public platform::AdminCheck {
 public:
  explicit FakeAdmin(std::vector<Result<bool>> answers) : answers_(std::move(answers)) {}
  Result<bool> IsUserAnAdmin() const override { return answers_.at(calls++); }
  mutable std::size_t calls = 0;

 private:
  std::vector<Result<bool>> answers_;
};

// The user's folders inside one root folder; an empty path is an error.
class FakeFolders : public platform::UserFolders {
 public:
  std::filesystem::path localAppData, profile, tempBase;
  Result<std::filesystem::path> LocalAppData() const override { return Or(localAppData, "no LocalAppData"); }
  Result<std::filesystem::path> Profile() const override { return Or(profile, "no profile"); }
  Result<std::filesystem::path> TempBase() const override { return Or(tempBase, "no temp base"); }

 private:
  static Result<std::filesystem::path> Or(const std::filesystem::path& p, const char* error) {
    if (p.empty()) return Fail(error);
    return p;
  }
};

// Answers each request with `reply`, and records the requests.
class FakeHttp : public platform::HttpClient {
 public:
  struct Seen {
    std::string method, url;
    std::optional<std::string> json, authorization;
  };
  std::function<Result<platform::HttpReply>(const platform::HttpRequest&)> reply;

  Result<platform::HttpReply> Send(const platform::HttpRequest& request) override {
    {
      std::lock_guard lock(mu_);
      seen_.push_back({std::string(request.method), std::string(request.url),
                       request.json ? std::optional<std::string>(*request.json) : std::nullopt,
                       request.authorization ? std::optional<std::string>(*request.authorization) : std::nullopt});
    }
    return reply(request);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace tolvar::test

#include <cstdint>

#include "platform/peer.h"

namespace tolvar::test {

// Gives `answer` to every peer check, and records the ports asked about.
class FakeListeners : public platform::Listeners {
 public:
  explicit FakeListeners(Result<> answer = {}) : answer_(std::move(answer)) {}
  Result<> ElevatedPeer(std::uint16_t port) const override {
    std::lock_guard lock(mu_);
    ports_.push_back(port);
    return answer_;
  }
  void SetAnswer(Result<> answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  std::size_t calls() const {
    std::lock_guard lock(mu_);
    return ports_.size();
  }
  std::vector<std::uint16_t> ports() const {
    std::lock_guard lock(mu_);
    return ports_;
  }

 private:
  mutable std::mutex mu_;
  Result<> answer_;
  mutable std::vector<std::uint16_t> ports_;
};

}  // namespace tolvar::test
