// The file operations that the install objects share, with the error
// texts they report.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::install {

// The name of the install folder, the old one's and the temporary folder.
inline constexpr std::string_view kProduct = "Tolvar";

// Only a status query that reports a missing entry counts as missing.
bool Missing(const std::filesystem::path& path);
// The folder with its missing parents; an existing one is fine.
Result<std::filesystem::path> MakeFolder(const std::filesystem::path& path);
// The whole file.
Result<std::string> ReadFile(const std::filesystem::path& path);
// Gone already is fine.
Result<> RemoveFile(const std::filesystem::path& path);

}  // namespace tolvar::install
