#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

using win32::OwnedHandle;

// Windows process identifiers are DWORDs; 0 is the idle process.
bool InRange(Pid pid) { return pid > 0 && pid <= 0xFFFFFFFFLL; }

std::string Process(Pid pid) { return "process " + std::to_string(pid); }

Error NoSuchProcess(Pid pid) { return Error("no process with id " + std::to_string(pid)); }

Result<OwnedHandle> Open(Pid pid, DWORD access) {
  if (!InRange(pid)) return Fail(NoSuchProcess(pid));
  OwnedHandle h(::OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
  if (!h.valid()) return Fail(win32::LastError("open " + Process(pid), ::GetLastError()));
  return h;
}

bool Exited(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::optional<std::uint64_t> CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return Ticks(created);
}

// Calls visit for each entry of a fresh snapshot until it returns true.
template <class Visit>
Result<> EachProcess(Visit visit) {
  OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return Fail(win32::LastError("take a process snapshot", ::GetLastError()));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (visit(entry)) break;
  }
  return {};
}

// The program's own name is read up to the closing quote, without escapes; a
// Windows path holds no quote.
std::wstring CommandLine(const std::filesystem::path& exe, std::span<const std::string> args) {
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    win32::AppendArgument(line, win32::Widen(arg));
  }
  return line;
}

OwnedHandle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return OwnedHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

OwnedHandle InheritableCopy(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return OwnedHandle(copy);
}

struct Started {
  OwnedHandle process;
  DWORD pid = 0;
};

// This process's environment with `entries` ("NAME=value") in place of the
// variables of their names (names compare without regard to case), as the
// block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring EnvironmentWith(std::span<const std::string> entries) {
  // Entries such as "=C:=C:\\" begin with "=": it belongs to the name.
  const auto name = [](std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); };
  const auto same = [&](std::wstring_view a, std::wstring_view b) {
    const std::wstring_view x = name(a), y = name(b);
    return x.size() == y.size() && ::_wcsnicmp(x.data(), y.data(), x.size()) == 0;
  };
  std::vector<std::wstring> added;
  added.reserve(entries.size());
  for (const std::string& entry : entries) added.push_back(win32::Widen(entry));
  std::wstring block;
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view current(entry);
      if (std::ranges::none_of(added, [&](const std::wstring& a) { return same(a, current); })) {
        block.append(current).push_back(L'\0');
      }
    }
    ::FreeEnvironmentStringsW(own);
  }
  for (const std::wstring& a : added) block.append(a).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Normal: the standard handles are the null device. Hidden: this process's
// own, with no window. Only the three standard handles are inherited.
// `environment` entries replace or add variables of this process's own.
Result<Started> Create(const std::filesystem::path& exe, std::span<const std::string> args, bool hidden,
                       std::span<const std::string> environment = {}) {
  OwnedHandle streams[3];
  if (hidden) {
    streams[0] = InheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
    streams[1] = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
    streams[2] = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  } else {
    streams[0] = OpenNul(GENERIC_READ);
    streams[1] = OpenNul(GENERIC_WRITE);
    streams[2] = OpenNul(GENERIC_WRITE);
  }
  std::vector<HANDLE> inherited;
  for (const OwnedHandle& h : streams) {
    if (h.valid()) inherited.push_back(h.get());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams[0].get();
  si.StartupInfo.hStdOutput = streams[1].get();
  si.StartupInfo.hStdError = streams[2].get();
  DWORD flags = 0;
  if (hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }

  std::unique_ptr<char[]> attributeBuffer;
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype(&::DeleteProcThreadAttributeList)>
      attributes(nullptr, &::DeleteProcThreadAttributeList);
  if (!inherited.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeBuffer = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return Fail(win32::LastError("start " + PathText(exe), ::GetLastError()));
    }
    attributes.reset(list);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Fail(win32::LastError("start " + PathText(exe), ::GetLastError()));
    }
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring line = CommandLine(exe, args);
  std::wstring block;
  if (!environment.empty()) {
    block = EnvironmentWith(environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                        block.empty() ? nullptr : block.data(), nullptr, &si.StartupInfo, &pi)) {
    return Fail(win32::LastError("start " + PathText(exe), ::GetLastError()));
  }
  const OwnedHandle thread(pi.hThread);
  return Started{OwnedHandle(pi.hProcess), pi.dwProcessId};
}

Result<ProcessEntry> StartTracked(const std::filesystem::path& exe, std::span<const std::string> args, bool hidden) {
  const Result<Started> started = Create(exe, args, hidden);
  if (!started) return Fail(started.error());
  return ProcessEntry{started->pid, CreationTime(started->process.get()).value_or(0)};
}

Result<ChildProcess> StartChild(const std::filesystem::path& exe, std::span<const std::string> args, bool hidden,
                                std::span<const std::string> environment = {}) {
  Result<Started> started = Create(exe, args, hidden, environment);
  if (!started) return Fail(started.error());
  return ChildProcess(started->pid, reinterpret_cast<std::intptr_t>(started->process.release()));
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::vector<std::wstring> Split(std::wstring_view list) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(list.find(L';', start), list.size());
    std::wstring_view item = list.substr(start, end - start);
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) out.emplace_back(item);
    if (end == list.size()) return out;
    start = end + 1;
  }
}

std::vector<std::wstring> ExecutableExtensions() {
  std::vector<std::wstring> exts;
  if (const std::optional<std::wstring> pathext = win32::Environment(L"PATHEXT")) {
    for (std::wstring& e : Split(*pathext)) {
      if (e.front() == L'.') exts.push_back(Lower(std::move(e)));
    }
  }
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  return exts;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file itself when its extension is an executable one, else the file
// with each executable extension appended, in PATHEXT's order.
std::optional<std::filesystem::path> ExecutableAt(const std::wstring& file, const std::vector<std::wstring>& exts) {
  const std::filesystem::path path(file);
  const std::wstring ext = Lower(path.extension().wstring());
  if (!ext.empty() && std::find(exts.begin(), exts.end(), ext) != exts.end() && IsFile(file)) return path;
  for (const std::wstring& e : exts) {
    if (IsFile(file + e)) return std::filesystem::path(file + e);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(win32::LastError("GetModuleFileNameW", ::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 65536) return Fail("GetModuleFileNameW: the path is too long");
    buf.resize(buf.size() * 2);
  }
}

Pid OwnPid() { return ::GetCurrentProcessId(); }

// Windows sets no per-process limit on handles that a server would reach.
std::optional<std::uint64_t> RaiseDescriptorLimit() { return std::nullopt; }

Result<ProcessEntry> FindProcess(Pid pid) {
  Result<OwnedHandle> h = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  if (!h) return Fail(h.error());
  if (Exited(h->get())) return Fail(Process(pid) + " has ended");
  const std::optional<std::uint64_t> created = CreationTime(h->get());
  if (!created) return Fail(win32::LastError("creation time of " + Process(pid), ::GetLastError()));
  return ProcessEntry{pid, *created};
}

Result<std::vector<Pid>> ProcessIds() {
  std::vector<Pid> pids;
  Result<> listed = EachProcess([&](const PROCESSENTRY32W& entry) {
    pids.push_back(entry.th32ProcessID);
    return false;
  });
  if (!listed) return Fail(listed.error());
  return pids;
}

Result<std::filesystem::path> ProcessExecutable(Pid pid) {
  // Limited query rights: granted on an elevated process to a normal one too.
  Result<OwnedHandle> process = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return Fail(process.error());
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = static_cast<DWORD>(buf.size());
    if (::QueryFullProcessImageNameW(process->get(), 0, buf.data(), &n)) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 65536) {
      return Fail(win32::LastError("the executable of " + Process(pid), code));
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> ExecutableName(Pid pid) {
  if (!InRange(pid)) return std::nullopt;
  std::optional<std::string> name;
  const Result<> listed = EachProcess([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID != pid) return false;
    if (entry.szExeFile[0] != L'\0') name = win32::Narrow(entry.szExeFile);
    return true;
  });
  if (!listed) return std::nullopt;
  return name;
}

Result<std::vector<RunningProcess>> ListProcesses() {
  std::vector<RunningProcess> running;
  const Result<> listed = EachProcess([&](const PROCESSENTRY32W& entry) {
    std::optional<std::string> name;
    if (entry.szExeFile[0] != L'\0') name = win32::Narrow(entry.szExeFile);
    running.push_back({entry.th32ProcessID, std::move(name)});
    return false;
  });
  if (!listed) return Fail(listed.error());
  return running;
}

Result<> TerminateProcess(Pid pid) {
  Result<OwnedHandle> h = Open(pid, PROCESS_TERMINATE);
  if (!h) return Fail(h.error());
  if (!::TerminateProcess(h->get(), 1)) {
    return Fail(win32::LastError("terminate " + Process(pid), ::GetLastError()));
  }
  return {};
}

Result<> CloseProcess(Pid pid) {
  Result<OwnedHandle> h = Open(pid, PROCESS_TERMINATE | SYNCHRONIZE);
  if (!h) return Fail(h.error());
  if (!::TerminateProcess(h->get(), 1)) {
    const DWORD code = ::GetLastError();
    if (!Exited(h->get())) return Fail(win32::LastError("terminate " + Process(pid), code));
    return {};
  }
  if (::WaitForSingleObject(h->get(), INFINITE) == WAIT_FAILED) {
    return Fail(win32::LastError("wait for " + Process(pid), ::GetLastError()));
  }
  return {};
}

Result<ProcessEntry> StartProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return StartTracked(exe, args, false);
}

Result<ProcessEntry> StartHiddenProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return StartTracked(exe, args, true);
}

Result<ChildProcess> StartChildProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return StartChild(exe, args, false);
}

Result<ChildProcess> StartHiddenChildProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return StartChild(exe, args, true);
}

Result<ChildProcess> StartUserChildProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return StartChildProcess(exe, args);
}

Result<ChildProcess> StartChildForUserOf(Pid, const std::filesystem::path& exe, std::span<const std::string> args) {
  return StartChildProcess(exe, args);
}

Result<ChildProcess> StartVerifiedHiddenChildProcess(const std::filesystem::path& exe, std::string_view content,
                                                     std::span<const std::string> args,
                                                     std::span<const std::string> environment) {
  const std::string what = "start " + PathText(exe);
  // Read sharing only: nobody may write, rename or delete the file while it
  // is held; the loader's own opening asks for no more than reading.
  const OwnedHandle file(::CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Fail(win32::LastError(what, ::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Fail(win32::LastError(what, ::GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) != content.size()) {
    return Fail(what + ": the file does not hold the program written");
  }
  std::string held(content.size(), '\0');
  std::size_t done = 0;
  while (done < held.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(held.size() - done, 1 << 20));
    if (!::ReadFile(file.get(), held.data() + done, want, &n, nullptr)) {
      return Fail(win32::LastError(what, ::GetLastError()));
    }
    if (n == 0) break;
    done += n;
  }
  if (done != held.size() || held != content) return Fail(what + ": the file does not hold the program written");
  return StartChild(exe, args, true, environment);
}

void ChildProcess::reset() {
  if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle)));
}

Result<> ChildProcess::Close() const {
  if (!valid()) return Fail("no process to close");
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  if (!::TerminateProcess(process, 1)) {
    const DWORD code = ::GetLastError();
    if (Exited(process)) return {};
    return Fail(win32::LastError("terminate " + Process(pid_), code));
  }
  return Wait();
}

Result<> ChildProcess::Wait() const {
  if (!valid()) return Fail("no process to wait for");
  if (::WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE) == WAIT_FAILED) {
    return Fail(win32::LastError("wait for " + Process(pid_), ::GetLastError()));
  }
  return {};
}

std::optional<std::uint32_t> ChildProcess::ExitStatus() const {
  if (!valid()) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code) || code == STILL_ACTIVE) return std::nullopt;
  return code;
}

Result<std::filesystem::path> ResolveExecutable(std::string_view name) {
  if (name.empty()) return Fail("exec: no command");
  const std::wstring file = win32::Widen(name);
  const std::vector<std::wstring> exts = ExecutableExtensions();
  if (file.find_first_of(L":\\/") != std::wstring::npos) {
    if (std::optional<std::filesystem::path> found = ExecutableAt(file, exts)) return *found;
    return Fail("exec: \"" + std::string(name) + "\": no executable file there");
  }
  // The folders of PATH only: a bare name is never taken from the current
  // folder, where anything may have been put.
  for (const std::wstring& dir : Split(win32::Environment(L"PATH").value_or(L""))) {
    std::wstring candidate = dir;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    if (std::optional<std::filesystem::path> found = ExecutableAt(candidate + file, exts)) return *found;
  }
  return Fail("exec: \"" + std::string(name) + "\": executable file not found in %PATH%");
}

Result<ElevatedStart> StartElevated(const std::filesystem::path& exe, std::string_view parameters) {
  const std::wstring params = win32::Widen(parameters);
  ::SetLastError(0);
  // The result is not examined: a declined consent prompt shows only as the
  // thread's error code.
  ::ShellExecuteW(nullptr, L"runas", exe.c_str(), params.c_str(), nullptr, SW_HIDE);
  if (const DWORD code = ::GetLastError(); code != 0) {
    return Fail(win32::LastError("elevated start of " + PathText(exe), code));
  }
  return ElevatedStart{};
}

}  // namespace tolvar::platform
