// An X server of the window tests' own: Xvfb on the first free display, at
// 1920x1080 and 24 bits, with openbox as its window manager when asked
// (without one, maximise, minimise, minimum sizes and moves do nothing).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/run.h"

namespace tolvar::test {

class XDisplay {
 public:
  static Result<std::unique_ptr<XDisplay>> Start(bool windowManager);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& Name() const { return name_; }  // ":<n>"
  // Ends the X server at once, as a crash would.
  void Kill();

  // Runs an X tool (xdotool, xprop, xwininfo, import…) on this display.
  RunResult Tool(std::vector<std::string> argv) const;

 private:
  XDisplay() = default;

  std::string name_;
  pid_t server_ = -1, manager_ = -1;
};

}  // namespace tolvar::test
