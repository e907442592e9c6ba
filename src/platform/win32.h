// Helpers shared by the Windows implementations only.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code.
std::string ErrorText(unsigned long code);
// An Error "<what>: <system text>".
Error LastError(std::string_view what, unsigned long code);

}  // namespace tolvar::platform::win32
