// The inventory's five WMI queries over a source of rows, apart from COM so
// that the conversion of what WMI delivers into records can be tested on any
// system: the source reads the named properties of each row, the queries
// turn them into records.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/inventory.h"

#ifdef _WIN32
struct tagVARIANT;  // VARIANT, <oaidl.h>
#endif

namespace tolvar::platform {

// One property as WMI delivered it: a text, a number (a 32-bit one already
// taken as unsigned), or nothing (null, empty, another type, a failed read).
struct WmiValue {
  enum class Kind { kNone, kText, kNumber };
  Kind kind = Kind::kNone;
  std::string text;
  std::uint64_t number = 0;

  static WmiValue Text(std::string text) { return {Kind::kText, std::move(text), 0}; }
  static WmiValue Number(std::uint64_t n) { return {Kind::kNumber, {}, n}; }
};

// A text property: the text itself, anything else empty.
std::string WmiText(const WmiValue& value);
// A number property: the number; a text (WMI scripting's form of 64-bit
// numbers) read as a decimal number between blanks; anything else, and a
// text that is no such number, 0.
std::uint64_t WmiNumber(const WmiValue& value);

using WmiRow = std::vector<WmiValue>;

class WmiSource {
 public:
  virtual ~WmiSource() = default;
  // Runs the query and reads `properties` of every row, in that order: one
  // value per property and row, rows in WMI's numbering. A property that
  // can't be read is a value of kind kNone; only a failed step of the query
  // itself is an error.
  virtual Result<std::vector<WmiRow>> Query(std::string_view wql, std::span<const std::string_view> properties) = 0;
};

// The session that runs the inventory's queries, text for text as WMI gets
// them, on `source`.
std::unique_ptr<InventorySession> WmiInventory(std::unique_ptr<WmiSource> source);

#ifdef _WIN32
// What a VARIANT that WMI handed out holds, as the queries take it: a BSTR
// as UTF-8 text; an integer as unsigned of its own width (AdapterRAM, a
// 32-bit unsigned number, arrives as a signed one); anything else nothing.
WmiValue WmiValueOf(const ::tagVARIANT& value);
#endif

}  // namespace tolvar::platform
