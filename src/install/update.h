// One download of the self-update, with its progress.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "install/service.h"
#include "platform/download.h"

namespace tolvar::install {

inline constexpr std::chrono::milliseconds kProgressTick{100};

// GETs `url` into `destination` on a thread of its own while the caller
// samples the progress every kProgressTick: the value is start + span × the
// fraction received (start while the size is unknown), written to `progress`
// (if any) as {"data":N} only when its whole number changes. Once the
// transfer has ended, the closing value start + span is written whether it
// succeeded or not. Any failure of the transfer is "Update failed".
Result<> UpdateDownload(platform::Downloader& client, ProgressSink* progress, const std::filesystem::path& destination,
                        std::string_view url, double start, double span);

}  // namespace tolvar::install
