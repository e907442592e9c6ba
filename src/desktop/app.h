// The object the window's page calls, and what it answers: the data the page
// needs to open the web application, and the window operations it asks of
// the window.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace tolvar::desktop {

struct UIDataService {
  tolvar::Version version;
  bool install = false;
  std::int64_t openTime = 0;  // always 0 here: only the local service's own state fills it
  bool needUpdate = false;
};

struct UIData {
  std::string app;  // the web application's address
  UIDataService service;
};

// {"app":…,"service":{"version":{"name":…,"code":…},"install":…,"open_time":…,
// "need_update":…}}, every key present, in that order.
nlohmann::ordered_json Encode(const UIData& data);

// What the window does when the page asks; each edition's window is one.
// Called on the window's UI thread.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void Minimise() = 0;
  virtual void Maximise() = 0;
  virtual void Unmaximise() = 0;
  virtual void Quit() = 0;
  // Moves the window with the pointer while the primary button, pressed on
  // the page's drag region, stays down; nothing when it is up.
  virtual void StartDrag() = 0;
};

// What the page shows of this client besides the settings, asked afresh on
// each "Data" call, off the window's UI thread (either may wait on the
// backend).
struct ClientState {
  std::function<Result<bool>()> installed;   // this program is the installed copy
  std::function<Result<bool>()> needUpdate;  // the backend lists a newer version
  // Whether the local service's port is held by this program of this user:
  // the web application that the page frames sends it the user's bearer
  // token. Its error ("another program holds port …") is Data's, and the
  // page shows it instead of the web application. None: not asked.
  std::function<Result<>()> servicePeer;
};

// What the page's calls reach; the Linux window's library holds it across
// the library's boundary, where only virtual calls and inline code pass.
class PageCalls {
 public:
  virtual ~PageCalls() = default;
  // The window's context, handed over once when the window starts, before
  // the page can call; none again when it has closed.
  virtual void Startup(Shell* shell) = 0;
  // See App::Call.
  virtual Result<std::string> Call(std::string_view method) const = 0;
};

class App final : public PageCalls {
 public:
  // `app`: the web application's address; `version`: this program's.
  App(std::string app, Version version, ClientState state)
      : app_(std::move(app)), version_(std::move(version)), state_(std::move(state)) {}

  void Startup(Shell* shell) override { shell_ = shell; }

  // Never fails: an error of the install state or of the version check is
  // logged and shows as false. May wait on the backend: never call it on
  // the window's UI thread.
  UIData Data() const;

  // One call of the page by method name (kBridgeMethods): "Data" answers
  // the UIData as compact JSON; "WindowMinimise", "WindowMaximise",
  // "WindowUnmaximise", "Quit" and "StartDrag" ask the window and answer
  // "null". Another name is an error. Only "Data" may block (Blocks), and
  // only it may run off the UI thread.
  Result<std::string> Call(std::string_view method) const override;
  static bool Blocks(std::string_view method) { return method == "Data"; }

 private:
  const std::string app_;
  const Version version_;
  const ClientState state_;
  Shell* shell_ = nullptr;
};

}  // namespace tolvar::desktop
