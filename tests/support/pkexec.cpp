// A stand-in for pkexec, installed setuid root by the end-to-end test that
// plays as an ordinary user. Like pkexec, it runs the program named by its
// first argument as root, with PKEXEC_UID the caller's uid and an
// environment of root's making (HOME, USER, LOGNAME, SHELL, a fixed PATH),
// nothing of the caller's; unlike it, it asks nobody. Root's home is the
// folder "root-home" beside it, so that the test keeps to its own folders,
// and the sanitizers' options pass, so that the program runs as in the
// other tests.
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const uid_t caller = ::getuid();
  if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
  std::error_code ec;
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 127;
  std::vector<std::string> env{"PKEXEC_UID=" + std::to_string(caller),
                               "HOME=" + (own.parent_path() / "root-home").string(),
                               "USER=root",
                               "LOGNAME=root",
                               "SHELL=/bin/sh",
                               "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  ::execve(argv[1], argv + 1, envp.data());
  return 127;
}
