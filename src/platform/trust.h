// Who signed a program file: before a launcher receives a lent password, its
// executable must carry a valid code signature of the launcher's publisher.
//
//              Windows                              POSIX (Linux)
// signer       WinVerifyTrust, generic verify       none: the system has no code
//              (Authenticode): the file's digest,   signatures; every file
//              the whole chain to a trusted root,   passes (no such barrier,
//              revocation of every certificate but  README's known limits)
//              the root; then the leaf
//              certificate's simple display name
// unsigned     "no signature" (TRUST_E_NOSIGNATURE)
// not valid    "no valid signature" and the
//              system's reason (a changed file, an
//              untrusted root, a revoked or expired
//              certificate...)
//
// Windows revocation: an offline revocation server does not refuse the file
// (the system's Authenticode policy accepts an unreachable server by
// default); a certificate that the server or the cache names as revoked does.
// A play needs the backend, so the network is normally there.
//
// Wine verifies the digest and reads the signer, but accepts a chain to any
// root, trusted or not: tests there prove "no signature", a changed file and
// the signer's name, not the chain.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace tolvar::platform {

// The name of the signer of `exe`'s valid signature; none where the system
// has no code signatures (POSIX). An error names the file and says what was
// found: no signature, or a signature that is not valid and why.
Result<std::optional<std::string>> CodeSigner(const std::filesystem::path& exe);

// The facility as callers hold it; tests replace it with a fake.
class CodeSigning {
 public:
  virtual ~CodeSigning() = default;
  virtual Result<std::optional<std::string>> Signer(const std::filesystem::path& exe) const { return CodeSigner(exe); }
};

inline const CodeSigning& SystemCodeSigning() {
  static const CodeSigning signing;
  return signing;
}

// Ok when `exe` is signed by one of `accepted` (the whole name, as the
// certificate spells it), or when the system has no code signatures.
// Otherwise an error that names the file and what was found: no signature,
// a signature that is not valid, or the signer "X" that is not accepted.
Result<> CheckSigner(const CodeSigning& signing, const std::filesystem::path& exe,
                     std::span<const std::string> accepted);

// The names for a message: "A", "B"; or that none is set.
std::string SignerNames(std::span<const std::string> names);

}  // namespace tolvar::platform
