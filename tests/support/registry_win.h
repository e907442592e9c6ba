// Registry values set for the length of a test (Windows only).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvar::test {

// A registry value: its type and its bytes as stored.
struct RegistryData {
  DWORD type = REG_SZ;
  std::vector<BYTE> bytes;
};
// A REG_SZ or REG_EXPAND_SZ value of the text, with its closing zero.
RegistryData RegistryText(const std::wstring& text, DWORD type = REG_SZ);
RegistryData RegistryDword(DWORD value);

// Sets the value `name` of `root`\`key` (the 64-bit view), creating missing
// keys, or removes it when `data` is none. At the end the old value is put
// back, or the value and the keys made here are removed.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(HKEY root, std::wstring key, std::wstring name, const std::optional<RegistryData>& data);
  ~ScopedRegistryValue();
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

 private:
  HKEY root_;
  std::wstring key_, name_;
  std::optional<RegistryData> old_;
  std::optional<std::wstring> created_;  // the outermost key made here
};

}  // namespace tolvar::test
