#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/machine.h"

namespace tolvar::platform {
namespace {

// The identifier is the file's first line; the line end is no part of it.
Result<std::string> FirstLine(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(std::string("open ") + file + ": " + ErrnoText(errno));
  std::string line;
  std::getline(in, line);
  if (in.bad()) return Fail(std::string("read ") + file + ": input/output error");
  if (line.empty()) return Fail(std::string(file) + " holds no machine identifier");
  return line;
}

}  // namespace

Result<std::string> MachineId() {
  Result<std::string> id = FirstLine("/etc/machine-id");
  if (id) return id;
  Result<std::string> dbus = FirstLine("/var/lib/dbus/machine-id");
  if (dbus) return dbus;
  return Fail(
      Error("no machine identifier: " + id.error().Text() + "; " + dbus.error().Text(), {id.error(), dbus.error()}));
}

}  // namespace tolvar::platform
