#include "platform/trust.h"

namespace tolvar::platform {

Result<std::optional<std::string>> CodeSigner(const std::filesystem::path&) { return std::nullopt; }

}  // namespace tolvar::platform
