#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace tolvar::platform {

Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("getrandom: " + ErrnoText(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace tolvar::platform
