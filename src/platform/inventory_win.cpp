#include "platform/inventory.h"

#include "platform/win32.h"
#include "platform/wmi.h"

namespace tolvar::platform {

WmiValue WmiValueOf(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_BSTR:
      return WmiValue::Text(V_BSTR(&v) ? win32::Narrow({V_BSTR(&v), ::SysStringLen(V_BSTR(&v))}) : std::string());
    case VT_I1:
      return WmiValue::Number(static_cast<unsigned char>(V_I1(&v)));
    case VT_UI1:
      return WmiValue::Number(V_UI1(&v));
    case VT_I2:
      return WmiValue::Number(static_cast<std::uint16_t>(V_I2(&v)));
    case VT_UI2:
      return WmiValue::Number(V_UI2(&v));
    case VT_I4:
      return WmiValue::Number(static_cast<std::uint32_t>(V_I4(&v)));
    case VT_UI4:
      return WmiValue::Number(V_UI4(&v));
    case VT_INT:
      return WmiValue::Number(static_cast<std::uint32_t>(V_INT(&v)));
    case VT_UINT:
      return WmiValue::Number(V_UINT(&v));
    case VT_I8:
      return WmiValue::Number(static_cast<std::uint64_t>(V_I8(&v)));
    case VT_UI8:
      return WmiValue::Number(V_UI8(&v));
    default:
      return {};
  }
}

namespace {

constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;  // PROPERTYGET alone fails under Wine

// The interface a VARIANT holds when it holds one; the VARIANT keeps the
// reference.
IDispatch* DispatchOf(const win32::Variant& v) { return V_VT(v.get()) == VT_DISPATCH ? V_DISPATCH(v.get()) : nullptr; }

// WMI through its scripting objects: one locator and one connection to the
// local machine's default namespace, made by the first query and kept for
// the next; a failed connection is tried again by the next query. COM's
// multithreaded apartment is entered on the calling thread for the source's
// life, whatever the outcome, and left after the WMI objects go.
class Scripting final : public WmiSource {
 public:
  Result<std::vector<WmiRow>> Query(std::string_view wql, std::span<const std::string_view> properties) override {
    if (!services_) {
      if (Result<> connected = Connect(); !connected) return Fail(connected.error());
    }
    win32::Variant query = win32::BstrVariant(win32::Widen(wql));
    win32::Variant set;
    if (Result<> r = win32::Invoke(services_.get(), L"ExecQuery", DISPATCH_METHOD, {query.get(), 1}, set.put()); !r)
      return Fail(r.error());
    IDispatch* rows = DispatchOf(set);
    if (!rows) return Fail("ExecQuery gave no result set");
    win32::Variant count;
    if (Result<> r = win32::Invoke(rows, L"Count", kGet, {}, count.put()); !r) return Fail(r.error());
    const WmiValue n = WmiValueOf(*count.get());
    if (n.kind != WmiValue::Kind::kNumber) return Fail("the result set's Count is no number");

    std::vector<WmiRow> out;
    out.reserve(n.number);
    for (std::uint64_t i = 0; i < n.number; ++i) {
      win32::Variant index;
      V_VT(index.get()) = VT_I4;
      V_I4(index.get()) = static_cast<LONG>(i);
      win32::Variant row;
      if (Result<> r = win32::Invoke(rows, L"ItemIndex", DISPATCH_METHOD, {index.get(), 1}, row.put()); !r)
        return Fail(r.error());
      IDispatch* object = DispatchOf(row);
      if (!object) return Fail("ItemIndex gave no row");
      WmiRow& values = out.emplace_back();
      values.reserve(properties.size());
      for (std::string_view name : properties) {
        win32::Variant value;
        const bool read = win32::Invoke(object, win32::Widen(name), kGet, {}, value.put()).has_value();
        values.push_back(read ? WmiValueOf(*value.get()) : WmiValue{});
      }
    }
    return out;
  }

 private:
  Result<> Connect() {
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(L"WbemScripting.SWbemLocator", &clsid);
    if (FAILED(hr)) return Fail(win32::ComError("find WbemScripting.SWbemLocator", hr));
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, locator_.put_void());
    if (FAILED(hr)) return Fail(win32::ComError("create WbemScripting.SWbemLocator", hr));
    hr = locator_->QueryInterface(IID_IDispatch, dispatch_.put_void());
    if (FAILED(hr)) return Fail(win32::ComError("ask WbemScripting.SWbemLocator for IDispatch", hr));
    win32::Variant services;
    if (Result<> r = win32::Invoke(dispatch_.get(), L"ConnectServer", DISPATCH_METHOD, {}, services.put()); !r)
      return Fail(r.error());
    IDispatch* object = DispatchOf(services);
    if (!object) return Fail("ConnectServer gave no services object");
    object->AddRef();
    services_ = win32::ComPtr<IDispatch>(object);
    return {};
  }

  // Released in the reverse order: the services, the locator's IDispatch,
  // the locator, then COM itself.
  win32::ComScope com_{COINIT_MULTITHREADED};
  win32::ComPtr<IUnknown> locator_;
  win32::ComPtr<IDispatch> dispatch_;
  win32::ComPtr<IDispatch> services_;
};

}  // namespace

std::unique_ptr<InventorySession> Inventory::Open() const { return WmiInventory(std::make_unique<Scripting>()); }

const Inventory& SystemInventory() {
  static const Inventory inventory;
  return inventory;
}

}  // namespace tolvar::platform
