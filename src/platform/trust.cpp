#include "platform/trust.h"

#include <algorithm>

#include "platform/folders.h"

namespace tolvar::platform {

Result<> CheckSigner(const CodeSigning& signing, const std::filesystem::path& exe,
                     std::span<const std::string> accepted) {
  const Result<std::optional<std::string>> signer = signing.Signer(exe);
  if (!signer) return Fail(signer.error());
  if (!signer->has_value() || std::ranges::find(accepted, **signer) != accepted.end()) return {};
  return Fail(PathText(exe) + ": signed by \"" + **signer + "\", not by " + SignerNames(accepted));
}

std::string SignerNames(std::span<const std::string> names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
  return out.empty() ? "an accepted publisher (none is set)" : out;
}

}  // namespace tolvar::platform
