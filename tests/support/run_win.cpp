#include <windows.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32.h"
#include "support/run.h"

namespace tolvar::test {
namespace {

using platform::win32::Narrow;
using platform::win32::OwnedHandle;
using platform::win32::Widen;

struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

std::wstring EnvironmentBlock(const RunOptions& options) {
  std::map<std::wstring, std::wstring, NoCase> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    const auto eq = entry.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
    if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[Widen(name)] = Widen(*value);
    } else {
      env.erase(Widen(name));
    }
  }
  std::wstring out;
  for (const auto& [name, value] : env) out += name + L"=" + value + L'\0';
  return out + L'\0';
}

// What the readers collect. They own it with the caller, so a reader that
// outlives the run (a grandchild holds its pipe) writes into nothing freed.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::string text[2];
  int done = 0;
};

void Drain(OwnedHandle pipe, const std::shared_ptr<Collected>& sink, int which) {
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(pipe.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard lock(sink->mu);
    sink->text[which].append(buf, n);
  }
  pipe.reset();
  std::lock_guard lock(sink->mu);
  ++sink->done;
  sink->cv.notify_all();
}

}  // namespace

RunResult Run(const RunOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle outRead, outWrite, errRead, errWrite;
  ::CreatePipe(outRead.put(), outWrite.put(), &inherit, 0);
  ::CreatePipe(errRead.put(), errWrite.put(), &inherit, 0);
  ::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle nul(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

  std::wstring commandLine;
  for (const std::string& arg : options.argv) {
    if (!commandLine.empty()) commandLine += L' ';
    platform::win32::AppendArgument(commandLine, Widen(arg));
  }
  std::wstring env = EnvironmentBlock(options);
  const std::wstring cwd = options.cwd.wstring();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = outWrite.get();
  si.hStdError = errWrite.get();
  PROCESS_INFORMATION pi{};
  const auto start = std::chrono::steady_clock::now();
  const BOOL started =
      ::CreateProcessW(Widen(options.argv.at(0)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The child has its own copies; ours would keep the pipes from ending.
  outWrite.reset();
  errWrite.reset();
  nul.reset();
  RunResult result;
  if (!started) {
    result.err = "CreateProcessW failed: " + std::to_string(::GetLastError());
    return result;
  }
  result.pid = pi.dwProcessId;
  const OwnedHandle process(pi.hProcess), thread(pi.hThread);
  auto collected = std::make_shared<Collected>();
  std::thread readers[] = {std::thread(Drain, std::move(outRead), collected, 0),
                           std::thread(Drain, std::move(errRead), collected, 1)};
  const auto deadline = start + options.timeout;
  while (::WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
    const bool stop = options.until && options.until();
    if (!stop && std::chrono::steady_clock::now() < deadline) continue;
    result.timedOut = !stop;
    ::TerminateProcess(process.get(), 137);
    ::WaitForSingleObject(process.get(), INFINITE);
    break;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  result.status = static_cast<int>(code);
  result.elapsed = std::chrono::steady_clock::now() - start;
  // The pipes stay open while a grandchild holds them: wait a little, not for it.
  std::unique_lock lock(collected->mu);
  const bool drained = collected->cv.wait_for(lock, std::chrono::seconds(2), [&] { return collected->done == 2; });
  result.out = collected->text[0];
  result.err = collected->text[1];
  lock.unlock();
  // Readers that have ended are joined: a detached one still on its way out
  // when the test program ends has crashed it under Wine.
  for (std::thread& reader : readers) drained ? reader.join() : reader.detach();
  return result;
}

}  // namespace tolvar::test
