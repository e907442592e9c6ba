#include "support/registry_win.h"

#include <stdexcept>

namespace tolvar::test {
namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | kView, &h) != ERROR_SUCCESS) return false;
  ::RegCloseKey(h);
  return true;
}

std::optional<RegistryData> Read(HKEY root, const std::wstring& key, const std::wstring& name) {
  RegistryData data;
  DWORD size = 0;
  if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &data.type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.bytes.resize(size);
  if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &data.type, data.bytes.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.bytes.resize(size);
  return data;
}

// Sets the value, creating missing keys, or removes it (from a key that
// exists: a missing key holds no value).
void Write(HKEY root, const std::wstring& key, const std::wstring& name, const std::optional<RegistryData>& data) {
  HKEY h = nullptr;
  LSTATUS status = ERROR_SUCCESS;
  if (data) {
    status = ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr, &h, nullptr);
    if (status == ERROR_SUCCESS) {
      status =
          ::RegSetValueExW(h, name.c_str(), 0, data->type, data->bytes.data(), static_cast<DWORD>(data->bytes.size()));
    }
  } else {
    status = ::RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE | kView, &h);
    if (status == ERROR_SUCCESS) status = ::RegDeleteValueW(h, name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (h != nullptr) ::RegCloseKey(h);
  if (status != ERROR_SUCCESS) throw std::runtime_error("cannot change a registry value for the test");
}

}  // namespace

RegistryData RegistryText(const std::wstring& text, DWORD type) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

RegistryData RegistryDword(DWORD value) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&value);
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value)};
}

ScopedRegistryValue::ScopedRegistryValue(HKEY root, std::wstring key, std::wstring name,
                                         const std::optional<RegistryData>& data)
    : root_(root), key_(std::move(key)), name_(std::move(name)) {
  old_ = Read(root_, key_, name_);
  // The outermost missing key, to remove it again with all it holds.
  for (std::size_t end = 0; end != std::wstring::npos;) {
    end = key_.find(L'\\', end + 1);
    const std::wstring prefix = key_.substr(0, end);
    if (!KeyExists(root_, prefix)) {
      created_ = prefix;
      break;
    }
  }
  Write(root_, key_, name_, data);
}

ScopedRegistryValue::~ScopedRegistryValue() {
  if (created_) {
    ::RegDeleteTreeW(root_, created_->c_str());
    ::RegDeleteKeyExW(root_, created_->c_str(), kView, 0);
    return;
  }
  try {
    Write(root_, key_, name_, old_);
  } catch (const std::runtime_error&) {
    // The test has failed already or will; nothing more to put back.
  }
}

}  // namespace tolvar::test
