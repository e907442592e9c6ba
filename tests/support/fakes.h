// Fakes of the platform facilities.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/admin.h"
#include "platform/disk.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/runfolder.h"
#include "platform/trust.h"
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

// Reports the same figure (or error) of free space for every folder, and
// records the folders it was asked about. A test sets the figure before
// anything asks.
class FakeDisk : public platform::DiskSpace {
 public:
  explicit FakeDisk(Result<std::uint64_t> free) : free(std::move(free)) {}
  Result<std::uint64_t> Free(const std::filesystem::path& folder) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(folder);
    return free;
  }
  std::vector<std::filesystem::path> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  Result<std::uint64_t> free;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::filesystem::path> asked_;
};

// A run folder at a test's path, made when asked, without the system's
// check; or, given a refusal, one that fails its check with it. Counts the
// times it was asked.
class FakeRunFolder : public platform::RunFolder {
 public:
  explicit FakeRunFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<std::filesystem::path> Prepare() const override {
    ++asked;
    if (refusal) return Fail(*refusal);
    std::filesystem::create_directories(folder_);
    return folder_;
  }
  std::optional<std::string> refusal;
  mutable int asked = 0;

 private:
  std::filesystem::path folder_;
};

// The user's folders inside one root folder; an empty path is an error.
class FakeFolders : public platform::UserFolders {
 public:
  FakeFolders() = default;
  // A profile under `root`: LocalAppData root/local, the profile root/home,
  // the temporary base root/home/cache.
  explicit FakeFolders(const std::filesystem::path& root)
      : localAppData(root / "local"), profile(root / "home"), tempBase(root / "home" / "cache") {}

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

// A process table of stand-ins: closing by name meets only these, so the
// real processes a test starts end only through what their starter holds.
// Starts are real, and counted.
class StandInProcesses : public platform::Processes {
 public:
  // `successors`: when the first ends, the second takes its place, the way
  // a program restarts a helper.
  void Set(std::map<platform::Pid, std::string> table,
           std::map<platform::Pid, std::pair<platform::Pid, std::string>> successors = {}) {
    std::lock_guard lock(mu_);
    table_ = std::move(table);
    successors_ = std::move(successors);
    closed_.clear();
    listings_ = starts_ = 0;
  }
  Result<std::vector<platform::RunningProcess>> List() const override {
    std::lock_guard lock(mu_);
    ++listings_;
    std::vector<platform::RunningProcess> running;
    running.reserve(table_.size());
    for (const auto& [pid, name] : table_) running.push_back({pid, name});
    return running;
  }
  Result<> Terminate(platform::Pid pid) const override {
    std::lock_guard lock(mu_);
    closed_.push_back(table_.at(pid));
    table_.erase(pid);
    if (const auto next = successors_.find(pid); next != successors_.end()) table_.insert(next->second);
    return {};
  }
  Result<platform::ChildProcess> StartChild(const std::filesystem::path& exe,
                                            std::span<const std::string> args) const override {
    Count();
    return Processes::StartChild(exe, args);
  }
  Result<platform::ChildProcess> StartHiddenChild(const std::filesystem::path& exe,
                                                  std::span<const std::string> args) const override {
    Count();
    return Processes::StartHiddenChild(exe, args);
  }
  // As the test's own user: the switch to another user has a test of its own.
  Result<platform::ChildProcess> StartUserChild(const std::filesystem::path& exe,
                                                std::span<const std::string> args) const override {
    return StartChild(exe, args);
  }
  Result<platform::ChildProcess> StartVerifiedHiddenChild(const std::filesystem::path& exe, std::string_view content,
                                                          std::span<const std::string> args,
                                                          std::span<const std::string> environment) const override {
    Count();
    return Processes::StartVerifiedHiddenChild(exe, content, args, environment);
  }
  // The names of the processes ended, in order.
  std::vector<std::string> closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  int listings() const {
    std::lock_guard lock(mu_);
    return listings_;
  }
  int starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  void Count() const {
    std::lock_guard lock(mu_);
    ++starts_;
  }

  mutable std::mutex mu_;
  mutable std::map<platform::Pid, std::string> table_;
  std::map<platform::Pid, std::pair<platform::Pid, std::string>> successors_;
  mutable std::vector<std::string> closed_;
  mutable int listings_ = 0, starts_ = 0;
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

#include "platform/inventory.h"
#include "platform/machine.h"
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
  Result<> UserPeer(std::uint16_t port) const override { return ElevatedPeer(port); }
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

// Gives one answer for every file: a signer's name, none (no code signatures
// on this system) or a failure; remembers the files asked about.
class FakeCodeSigning : public platform::CodeSigning {
 public:
  explicit FakeCodeSigning(Result<std::optional<std::string>> answer) : answer_(std::move(answer)) {}
  Result<std::optional<std::string>> Signer(const std::filesystem::path& exe) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(exe);
    return answer_;
  }
  std::vector<std::filesystem::path> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  Result<std::optional<std::string>> answer_;
  mutable std::vector<std::filesystem::path> asked_;
};

// Gives one identifier, or one failure, on every read.
class FixedMachineId : public platform::MachineIdReader {
 public:
  explicit FixedMachineId(Result<std::string> id) : id_(std::move(id)) {}
  Result<std::string> Read() const override { return id_; }

 private:
  Result<std::string> id_;
};

// A session of fixed lists, or of failures; counts the sessions opened.
class FakeInventory : public platform::Inventory {
 public:
  struct Lists {
    Result<std::vector<platform::HardwareSystem>> system = std::vector<platform::HardwareSystem>{};
    Result<std::vector<platform::HardwareOS>> os = std::vector<platform::HardwareOS>{};
    Result<std::vector<platform::HardwareCPU>> cpu = std::vector<platform::HardwareCPU>{};
    Result<std::vector<platform::HardwareGPU>> gpu = std::vector<platform::HardwareGPU>{};
    Result<std::vector<platform::HardwareMemory>> memory = std::vector<platform::HardwareMemory>{{0}};
  };
  explicit FakeInventory(Lists lists) : lists_(std::move(lists)) {}

  std::unique_ptr<platform::InventorySession> Open() const override {
    ++opened;
    return std::make_unique<Session>(lists_);
  }
  mutable int opened = 0;

 private:
  class Session : public platform::InventorySession {
   public:
    explicit Session(const Lists& l) : l_(l) {}
    Result<std::vector<platform::HardwareSystem>> System() override { return l_.system; }
    Result<std::vector<platform::HardwareOS>> OS() override { return l_.os; }
    Result<std::vector<platform::HardwareCPU>> CPU() override { return l_.cpu; }
    Result<std::vector<platform::HardwareGPU>> GPU() override { return l_.gpu; }
    Result<std::vector<platform::HardwareMemory>> Memory() override { return l_.memory; }

   private:
    const Lists& l_;
  };
  Lists lists_;
};

}  // namespace tolvar::test
