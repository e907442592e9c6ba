// Helpers shared by the Windows implementations only.
#pragma once

#include <optional>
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

// The value of an environment variable; none when it is not set.
std::optional<std::wstring> Environment(const wchar_t* name);

// Appends one argument by the rules that CommandLineToArgvW and the C
// runtimes read back: quotes around anything empty or holding blanks or
// quotes; a quote inside is escaped, and backslashes are doubled only where a
// quote follows.
void AppendArgument(std::wstring& out, std::wstring_view arg);

}  // namespace tolvar::platform::win32
