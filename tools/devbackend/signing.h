// The stand-in's signatures of the update's files: ECDSA P-256 over the
// SHA-256 digest of the file, with the development key update_key.pem (the
// public half is update.public_key in config/dev.yml), written as the
// DER-encoded ECDSA-Sig-Value {r, s} that `openssl dgst -sha256 -sign`
// writes. POSIX: OpenSSL reads the PEM; Windows: BCrypt signs with the key's
// d, X and Y (ParsePrivateKey) and answers r‖s, which DerSignature encodes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/signature.h"

namespace devbackend {

using tolvar::platform::Digest;  // platform::Sha256 makes them

// A new signature of `digest` with the development key (ECDSA draws a fresh
// nonce each time, so two signatures of one digest differ).
tolvar::Result<std::string> Sign(const Digest& digest);

// The development key, as committed: a PKCS#8 PEM block.
std::string_view UpdateKeyPem();

// The numbers of a P-256 private key, big-endian.
struct KeyParts {
  std::array<std::uint8_t, 32> d{};
  std::array<std::uint8_t, 32> x{};  // the public point
  std::array<std::uint8_t, 32> y{};
};

// The numbers of a "-----BEGIN PRIVATE KEY-----" block holding a P-256 key
// with its public half, as `openssl genpkey` writes one.
tolvar::Result<KeyParts> ParsePrivateKey(std::string_view pem);

// r‖s (two 32-byte big-endian numbers) as a DER ECDSA-Sig-Value.
std::string DerSignature(const std::array<std::uint8_t, 64>& raw);

}  // namespace devbackend
