// Valve's KeyValues text, the format of Steam's own registry.vdf on Linux:
//
//   "Registry"
//   {
//     "HKCU"
//     {
//       "Software" { "Valve" { "Steam" { "SteamPath"  "/home/u/.local/share/Steam" } } }
//     }
//   }
//
// Keys and values are quoted (with the escapes \" \\ \n \t) or bare words;
// a key is followed by a value or by a block in braces; "//" starts a
// comment, and a condition such as [$LINUX] after a value or a key is
// skipped. The parser is shared code, built and tested on both editions;
// only the Linux edition reads the file (launcher/locations_posix.cpp).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tolvar::launcher {

// An entry of a block (the whole text is a block without a key).
struct VdfNode {
  std::string key;
  bool block = false;
  std::string value;             // when not a block
  std::vector<VdfNode> entries;  // when a block, in the text's order
};

// The whole text as one block of its top-level entries. Blocks nest at most
// kVdfDepth deep.
inline constexpr int kVdfDepth = 64;
Result<VdfNode> ParseVdf(std::string_view text);

// The value at the end of a path of keys, each compared without regard to
// ASCII letter case, as Steam writes the same key in either case; the first
// entry of a key counts. None when a key is missing or the path ends at a
// block.
std::optional<std::string> VdfValue(const VdfNode& root, std::initializer_list<std::string_view> path);

}  // namespace tolvar::launcher
