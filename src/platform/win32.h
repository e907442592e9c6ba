// Helpers shared by the Windows implementations only, and owners of what the
// system hands out: kernel handles, COM interfaces, VARIANTs.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace tolvar::platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code.
std::string ErrorText(unsigned long code);
// An Error "<what>: <system text>".
Error LastError(std::string_view what, unsigned long code);
// An Error "<what> failed with status 0x<8 hex digits>", for the NTSTATUS
// codes that BCrypt returns.
Error StatusError(std::string_view what, long status);

// An Error "<what>: <system text> (0x<8 hex digits>)" for a COM result.
Error ComError(std::string_view what, HRESULT hr);

// The value of an environment variable; none when it is not set.
std::optional<std::wstring> Environment(const wchar_t* name);

// Appends one argument by the rules that CommandLineToArgvW and the C
// runtimes read back: quotes around anything empty or holding blanks or
// quotes; a quote inside is escaped, and backslashes are doubled only where a
// quote follows.
void AppendArgument(std::wstring& out, std::wstring_view arg);

// A kernel handle, closed when its owner goes. Null and INVALID_HANDLE_VALUE
// both mean none: failed calls return one or the other.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // For a call that hands out a handle through a pointer: closes what is
  // held and gives the place to fill.
  HANDLE* put() {
    reset();
    return &h_;
  }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = nullptr;
  }
  // Gives up the handle without closing it.
  HANDLE release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

// An opened registry key, closed when its owner goes.
class RegistryKey {
 public:
  // `root` is a predefined key (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE);
  // `access` is KEY_READ, with KEY_WOW64_64KEY or KEY_WOW64_32KEY to pick a
  // view of the registry.
  static Result<RegistryKey> Open(HKEY root, std::wstring_view path, REGSAM access = KEY_READ);

  RegistryKey(RegistryKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)), name_(std::move(o.name_)) {}
  RegistryKey& operator=(RegistryKey&& o) noexcept {
    if (this != &o) {
      reset();
      key_ = std::exchange(o.key_, nullptr);
      name_ = std::move(o.name_);
    }
    return *this;
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { reset(); }

  // A string value: REG_SZ, or REG_EXPAND_SZ as stored (nothing expanded),
  // without its closing zeros. A missing value, or one of another type, is
  // an error.
  Result<std::wstring> String(std::wstring_view value) const;
  // Needs KEY_SET_VALUE: a REG_SZ value, replacing what stands there.
  Result<> SetString(std::wstring_view value, std::wstring_view text) const;
  Result<> Delete(std::wstring_view value) const;

 private:
  RegistryKey(HKEY key, std::string name) : key_(key), name_(std::move(name)) {}
  void reset() {
    if (key_ != nullptr) ::RegCloseKey(std::exchange(key_, nullptr));
  }

  HKEY key_ = nullptr;
  std::string name_;  // "HKEY_CURRENT_USER\SOFTWARE\…", for messages
};

// COM on the calling thread while its owner lives: CoInitializeEx, and
// CoUninitialize at the end when that succeeded. Declared before the COM
// objects of its scope, it goes after them.
class ComScope {
 public:
  explicit ComScope(DWORD model = COINIT_APARTMENTTHREADED) : hr_(::CoInitializeEx(nullptr, model)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  // S_FALSE when COM was already on in this thread; RPC_E_CHANGED_MODE when
  // it is on in another model, which still lets the thread use it.
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// One reference to a COM interface, released when its owner goes. Owners
// declared in the order their objects are obtained release them in the
// reverse order, as COM wants (a WMI service before its locator).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller holds.
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out an interface through a pointer: releases what
  // is held and gives the place to fill.
  T** put() {
    reset();
    return &p_;
  }
  // The same for calls that take a void** beside an interface identifier
  // (CoCreateInstance, QueryInterface).
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

 private:
  T* p_ = nullptr;
};

// A VARIANT, cleared when its owner goes: VariantClear frees a string,
// releases an interface, destroys an array.
class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  ~Variant() { ::VariantClear(&v_); }
  Variant(Variant&& o) noexcept : v_(o.v_) { ::VariantInit(&o.v_); }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      ::VariantClear(&v_);
      v_ = o.v_;
      ::VariantInit(&o.v_);
    }
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  const VARIANT* operator->() const { return &v_; }
  // For a call that hands out a VARIANT through a pointer (an Invoke's
  // result): clears what is held and gives the place to fill.
  VARIANT* put() {
    ::VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

// A VARIANT holding a copy of the text as a BSTR.
Variant BstrVariant(std::wstring_view text);

// Calls the member `name` of an automation object by name: a method
// (DISPATCH_METHOD), a property read (DISPATCH_METHOD | DISPATCH_PROPERTYGET)
// or a property write (DISPATCH_PROPERTYPUT, its value as the only
// argument). `args` in their natural order; `result` may be null.
Result<> Invoke(IDispatch* object, std::wstring_view name, WORD flags, std::span<VARIANT> args = {},
                VARIANT* result = nullptr);

}  // namespace tolvar::platform::win32
