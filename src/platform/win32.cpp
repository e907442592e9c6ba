#include "platform/win32.h"

#include <cstdio>
#include <vector>

#include <windows.h>

namespace tolvar::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string ErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
    text.remove_suffix(1);
  }
  std::string out = text.empty() ? "error code " + std::to_string(code) : Narrow(text);
  ::LocalFree(buf);
  return out;
}

Error LastError(std::string_view what, unsigned long code) { return Error(std::string(what) + ": " + ErrorText(code)); }

std::optional<std::wstring> Environment(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

Error ComError(std::string_view what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return Error(std::string(what) + ": " + ErrorText(static_cast<unsigned long>(hr)) + " (" + code + ")");
}

Error StatusError(std::string_view what, long status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return Error(std::string(what) + " failed with status " + code);
}

void AppendArgument(std::wstring& out, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    out += arg;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

namespace {

std::string RootName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_USERS) return "HKEY_USERS";
  return "registry";
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "type " + std::to_string(type);
  }
}

}  // namespace

Result<RegistryKey> RegistryKey::Open(HKEY root, std::wstring_view path, REGSAM access) {
  std::string name = RootName(root) + "\\" + Narrow(path);
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(root, std::wstring(path).c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) return Fail(LastError("open registry key " + name, static_cast<unsigned long>(status)));
  return RegistryKey(key, std::move(name));
}

Result<std::wstring> RegistryKey::String(std::wstring_view value) const {
  const std::wstring valueName(value);
  const std::string what = "registry value " + Narrow(value) + " of " + name_;
  // The value may grow between the query of its size and the read.
  std::wstring text;
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key_, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return Fail(LastError("read " + what, static_cast<unsigned long>(status)));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(what + " is not a string value but " + TypeName(type));
    // Room for a closing zero that the stored bytes may lack.
    text.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = ::RegQueryValueExW(key_, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return Fail(LastError("read " + what, static_cast<unsigned long>(status)));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(what + " is not a string value but " + TypeName(type));
    text.resize(read / sizeof(wchar_t));
    break;
  }
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

Result<> RegistryKey::SetString(std::wstring_view value, std::wstring_view text) const {
  const std::wstring data(text);
  const auto size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const LSTATUS status =
      ::RegSetValueExW(key_, std::wstring(value).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
  if (status != ERROR_SUCCESS) {
    return Fail(LastError("set registry value " + Narrow(value) + " of " + name_, static_cast<unsigned long>(status)));
  }
  return {};
}

Result<> RegistryKey::Delete(std::wstring_view value) const {
  const LSTATUS status = ::RegDeleteValueW(key_, std::wstring(value).c_str());
  if (status != ERROR_SUCCESS) {
    return Fail(
        LastError("delete registry value " + Narrow(value) + " of " + name_, static_cast<unsigned long>(status)));
  }
  return {};
}

Variant BstrVariant(std::wstring_view text) {
  Variant v;
  V_VT(v.get()) = VT_BSTR;
  V_BSTR(v.get()) = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

Result<> Invoke(IDispatch* object, std::wstring_view name, WORD flags, std::span<VARIANT> args, VARIANT* result) {
  std::wstring member(name);
  LPOLESTR names[] = {member.data()};
  DISPID id = 0;
  const std::string what = Narrow(name);
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return Fail(ComError("find " + what, hr));
  // IDispatch takes its arguments last first.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, nullptr);
  const std::wstring description = exception.bstrDescription ? exception.bstrDescription : L"";
  ::SysFreeString(exception.bstrSource);
  ::SysFreeString(exception.bstrDescription);
  ::SysFreeString(exception.bstrHelpFile);
  if (FAILED(hr)) {
    if (hr == DISP_E_EXCEPTION && !description.empty()) return Fail(Error(what + ": " + Narrow(description)));
    if (hr == DISP_E_EXCEPTION && FAILED(exception.scode)) return Fail(ComError(what, exception.scode));
    return Fail(ComError(what, hr));
  }
  return {};
}

}  // namespace tolvar::platform::win32
