// Helpers shared by the POSIX implementations only (the counterpart of
// platform/win32.h): owners of what the system hands out, and who asked
// for a pkexec copy's rights.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar::platform::posix {

// A descriptor, closed when its owner goes; negative means none.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The user whose request pkexec ran this process for: PKEXEC_UID as
// pkexec sets it. None when it is unset; `text` is what it holds when it
// is set but no user id.
struct PkexecUser {
  std::optional<uid_t> uid;
  std::string_view text;
};
inline PkexecUser PkexecUid() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr) return {};
  const std::string_view value(text);
  uid_t uid = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return {.uid = {}, .text = value};
  return {.uid = uid, .text = value};
}

// A user's entry in the password database, with the texts it points into.
struct UserEntry {
  passwd entry{};
  std::vector<char> texts;
};
inline std::optional<UserEntry> FindUser(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  UserEntry user;
  user.texts.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &user.entry, user.texts.data(), user.texts.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return user;
}

}  // namespace tolvar::platform::posix
