// The edition the tests run in, where what they expect differs.
#pragma once

namespace tolvar::test {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace tolvar::test
