#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/args.h"
#include "platform/win32.h"

namespace tolvar::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(win32::Narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

namespace {

bool Usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN; }

}  // namespace

void AttachStandardStreams() {
  if (Usable(::GetStdHandle(STD_ERROR_HANDLE))) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C streams and the handles that others ask the system for. Standard
  // output keeps a stream of its own when it was handed one.
  if (!Usable(::GetStdHandle(STD_OUTPUT_HANDLE)) && std::freopen("CONOUT$", "w", stdout) != nullptr) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stdout))));
  }
  if (std::freopen("CONOUT$", "w", stderr) != nullptr) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr))));
  }
}

}  // namespace tolvar::platform
