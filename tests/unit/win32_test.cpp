// The owners of what Windows hands out, on real objects of the system.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/files.h"

namespace tolvar::platform::win32 {
namespace {

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != 0;
}

// The object's reference count, for objects that report it as it is.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Calls `method` of an automation object with one text argument.
HRESULT CallWithText(IDispatch* object, const wchar_t* method, const std::wstring& text, Variant& result) {
  LPOLESTR name = const_cast<LPOLESTR>(method);
  DISPID id = 0;
  if (const HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr)) return hr;
  Variant arg;
  arg.get()->vt = VT_BSTR;
  arg.get()->bstrVal = ::SysAllocString(text.c_str());
  DISPPARAMS params{arg.get(), nullptr, 1, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr);
}

TEST(Win32Owners, AHandleIsClosedOnceByItsLastOwner) {
  HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    OwnedHandle first(raw);
    OwnedHandle second = std::move(first);
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from owner is the subject
    EXPECT_EQ(second.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
    OwnedHandle other(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE replaced = other.get();
    other = std::move(second);
    EXPECT_FALSE(IsOpen(replaced)) << "an owner given another handle closes its own";
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(OwnedHandle(INVALID_HANDLE_VALUE).valid());
}

// A shortcut object of "WScript.Shell", made by ProgID as the shortcut code
// will make it, reached through a VARIANT result and interface owners.
TEST(Win32Owners, ComObjectsAndVariantsLetGoOfTheirReferences) {
  const ComScope com;
  ASSERT_TRUE(SUCCEEDED(com.result())) << std::hex << com.result();
  CLSID clsid{};
  ASSERT_EQ(::CLSIDFromProgID(L"WScript.Shell", &clsid), S_OK);
  ComPtr<IDispatch> shell;
  ASSERT_EQ(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, shell.put_void()), S_OK);
  ASSERT_TRUE(shell);

  test::TempDir dir;
  Variant result;
  ASSERT_EQ(CallWithText(shell.get(), L"CreateShortcut", (dir / "Tolvar.lnk").wstring(), result), S_OK);
  ASSERT_EQ(result->vt, VT_DISPATCH);
  IDispatch* shortcut = result->pdispVal;
  // A reference of the test's own keeps the object alive to be counted.
  shortcut->AddRef();
  ASSERT_EQ(References(shortcut), 2u);
  {
    ComPtr<IDispatch> held;
    ASSERT_EQ(shortcut->QueryInterface(IID_IDispatch, held.put_void()), S_OK);
    EXPECT_EQ(References(shortcut), 3u);
    ASSERT_EQ(shortcut->QueryInterface(IID_IDispatch, held.put_void()), S_OK);
    EXPECT_EQ(References(shortcut), 3u) << "filling an owner again releases what it held";
    ComPtr<IDispatch> moved = std::move(held);
    EXPECT_FALSE(held);  // NOLINT(bugprone-use-after-move): the moved-from owner is the subject
    EXPECT_EQ(References(shortcut), 3u);
  }
  EXPECT_EQ(References(shortcut), 2u) << "the owners released one reference between them";
  result.put();
  EXPECT_EQ(result->vt, VT_EMPTY);
  EXPECT_EQ(shortcut->Release(), 0u) << "the VARIANT released its reference";
}

TEST(Win32Owners, AVariantHoldingTextIsCleared) {
  Variant text;
  text.get()->vt = VT_BSTR;
  text.get()->bstrVal = ::SysAllocString(L"Tolvar");
  Variant moved = std::move(text);
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from owner is the subject
  EXPECT_EQ(text->vt, VT_EMPTY) << "the moved-from owner holds nothing to free";
  ASSERT_EQ(moved->vt, VT_BSTR);
  EXPECT_STREQ(moved->bstrVal, L"Tolvar");
  moved.put();
  EXPECT_EQ(moved->vt, VT_EMPTY);
}

}  // namespace
}  // namespace tolvar::platform::win32
