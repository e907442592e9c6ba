// ASCII text helpers for protocol tokens (header names, schemes, hosts).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvar {

inline char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal without regard to ASCII letter case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), LowerASCII);
  return out;
}

}  // namespace tolvar
