// The rule that the Windows run folder's owner and access list must keep
// (platform/runfolder.h), apart from the system calls that read them, so
// that tests can give it lists that Wine can't make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tolvar::platform {

// One entry of an access list: whom it names (a SID as text, "S-1-5-18"),
// whether it denies, and its access mask.
struct AccessEntry {
  std::wstring sid;
  bool denies = false;
  std::uint32_t mask = 0;
};

// The SIDs that may own and change the folder: SYSTEM and the
// Administrators group.
inline constexpr std::wstring_view kSystemSid = L"S-1-5-18";
inline constexpr std::wstring_view kAdministratorsSid = L"S-1-5-32-544";

// None when `owner` is SYSTEM or Administrators and no other SID is allowed
// to write, append, delete, change the permissions or take ownership (also
// through generic rights, and entries that only the folder's contents
// inherit count too); an error naming the first SID that breaks the rule.
// No access list at all (`dacl` empty) lets everyone in.
Result<> CheckAdminOnly(std::wstring_view owner, const std::optional<std::vector<AccessEntry>>& dacl);

}  // namespace tolvar::platform
