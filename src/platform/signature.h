// SHA-256 digests and ECDSA P-256 signature checks, for downloaded code.
// POSIX: OpenSSL libcrypto. Windows: BCrypt, with the PEM key read by
// crypt32. The DER signature is read here, the same for both, into the raw
// r and s that BCrypt takes; OpenSSL checks the same strict form.
//
// The system's hash provider failing (it does only when memory runs out) is
// fatal: a digest can't be computed and the program can't go on safely.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view bytes);
  // The digest of everything given; the object is spent.
  Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest Sha256Of(std::string_view bytes);
// Read in pieces, never whole. An error when the file can't be opened or
// read.
Result<Digest> Sha256File(const std::filesystem::path& path);

// Checks `signature` over `digest` with the P-256 key of `publicKeyPem` (a
// "-----BEGIN PUBLIC KEY-----" block: SubjectPublicKeyInfo). The signature is
// the DER-encoded ECDSA-Sig-Value {r, s} that `openssl dgst -sha256 -sign`
// writes. An error for a key that is not such a key (garbage, another
// algorithm, another curve), a malformed signature and a signature that does
// not match; each names which.
Result<> VerifyP256(std::string_view publicKeyPem, const Digest& digest, std::string_view signature);

// r and s of a DER ECDSA-Sig-Value as two 32-byte big-endian numbers, one
// after the other (the form BCrypt takes); none when it is not one strict
// DER value of two integers that fit: one SEQUENCE holding exactly two
// positive INTEGERs, every length in its shortest form, each integer in its
// fewest bytes (a 0x00 before a byte with its high bit set, no other) and at
// most 32 bytes without that pad, nothing after the SEQUENCE.
std::optional<std::array<std::uint8_t, 64>> RawP256Signature(std::string_view der);

}  // namespace tolvar::platform
