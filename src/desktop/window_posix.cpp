// The Linux window's program side (window_posix.h): the window's shared
// object, loaded from the bytes the program carries, and run.
//
// Nothing is written to disk: an anonymous memory file holds the bytes, and
// its seals forbid every later write, so no other process, of this user or
// another, can change what is checked and then loaded. (The Windows edition
// writes its web view library to the temporary folder and holds it open
// against writers instead: it has no such file.)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "core/log.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/window.h"
#include "desktop/window_posix.h"
#include "platform/posix.h"
#include "platform/signature.h"

namespace tolvar::desktop {
namespace {

using platform::posix::Descriptor;

Result<> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(ErrnoText(n < 0 ? errno : 0));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void*> LoadCarried(const FileSet& set, std::string_view name) {
  const Result<std::string_view> bytes = set.Open(name);
  if (!bytes) return Fail("the window's library " + std::string(name) + " is not in this build");
  const std::string what = "load the window's library " + std::string(name);

  Descriptor file(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file.get() < 0) return Fail(what + ": memfd_create: " + ErrnoText(errno));
  if (Result<> written = WriteAll(file.get(), *bytes); !written)
    return Fail(what + ": write: " + written.error().Text());
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return Fail(what + ": seal: " + ErrnoText(errno));
  }
  // What dlopen reads below: the sealed file, through its own descriptor.
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  const Result<platform::Digest> digest = platform::Sha256File(path);
  if (!digest) return Fail(Wrap(what, digest.error()));
  if (*digest != platform::Sha256Of(*bytes)) return Fail(what + ": not the library carried");

  ::dlerror();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return Fail(what + ": " + (why != nullptr ? why : "dlopen failed"));
  }
  // Open as long as the library is loaded, which is for good: the loader
  // knows objects by their path, and another file under the same number
  // would be taken for this one.
  file.release();
  return library;
}

Result<> Window(const WindowInputs& inputs) {
  const Result<void*> library = LoadCarried(inputs.library, kWindowLibraryFile);
  if (!library) return Fail(library.error());
  ::dlerror();
  const auto run = reinterpret_cast<WindowEntry>(::dlsym(*library, kWindowEntry));
  if (run == nullptr) return Fail("the window's library lacks " + std::string(kWindowEntry));

  Result<std::string> token = NewToken();
  if (!token) return Fail(token.error());
  const WindowLibraryInputs handed{
      // Shared with the Data calls still running when the window closes.
      .calls = std::make_shared<App>(inputs.app, inputs.version, inputs.state),
      .page = &inputs.page,
      .token = std::move(*token),
      .dataDir = inputs.dataDir,
      .info = &log::Info,
      .error = &log::Error,
      .fatal = &log::Fatal,
  };
  std::string error;
  if (!run(handed, error)) return Fail(error);
  return {};
}

}  // namespace tolvar::desktop
