// The page's way to the native side in the Windows edition: one function
// bound with the web view library, wrapped by a script that runs at the start
// of every document and builds the frozen `window.native` in our own top
// page only, and the replies that come back from other threads.
//
// Every call carries a token made for this run, written into that script and
// nowhere else: a framed document, or another page that the top frame was
// taken to, can reach the bound function but not the token. The library has
// no hook on navigations, so a top document that is not our page is told
// apart by the script itself (its address is not that of a page set from a
// string), which gets no bridge and asks for our page back ("Restore", the
// one call without a token; all it can do is show our page again).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "desktop/bridge.h"

namespace tolvar::desktop {

// The name of the bound function on `window`.
inline constexpr std::string_view kBridgeBinding = "__tolvar_bridge__";
// The call that asks to show our page again.
inline constexpr std::string_view kRestoreCall = "Restore";

// The method that one call of the bound function asks for. `request` is what
// the library hands over: the JSON array of the call's arguments, here the
// token and the method's name. "forbidden" for anything else, or a token
// that is not `token`; kRestoreCall needs no token.
Result<std::string> ReadCall(std::string_view request, std::string_view token);

// The script run at the start of every document (see the top of this file).
std::string BridgeScript(std::string_view token);

// A JSON string holding `text`, for the reply that rejects a call.
std::string JsonText(std::string_view text);

// Replies made on other threads, handed to the window's UI thread. `post`
// asks the UI thread to call Deliver (the library's dispatch); it is called
// under the queue's lock, so that Close, which the window calls before it
// goes, waits for a post in progress and no post follows it.
class Replies {
 public:
  struct Reply {
    std::string id;
    int status = 0;
    std::string json;
  };

  explicit Replies(std::function<void()> post) : post_(std::move(post)) {}

  // False, and the reply dropped, once the window has closed.
  bool Add(Reply reply);
  // The replies waiting, oldest first; none after Close.
  std::vector<Reply> Take();
  void Close();

 private:
  std::mutex mutex_;
  bool open_ = true;
  std::vector<Reply> waiting_;
  std::function<void()> post_;
};

}  // namespace tolvar::desktop
