#include "devbackend/signing.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/embed.h"
#include "core/encoding.h"

namespace tolvar::embedded {
const FileSet& UpdateKey();  // tolvar_embed() in CMakeLists.txt
}  // namespace tolvar::embedded

namespace devbackend {
namespace {

// id-ecPublicKey with the named curve prime256v1, as DER.
constexpr std::string_view kP256Algorithm =
    "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07";

struct Element {
  std::uint8_t tag;
  std::string_view contents;
};

// The DER element at the front of `in`, which then starts after it; none when
// the front is not one of definite length.
std::optional<Element> Next(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  const auto tag = static_cast<std::uint8_t>(in[0]);
  std::size_t length = static_cast<std::uint8_t>(in[1]);
  std::size_t at = 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 2 || in.size() < at + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<std::uint8_t>(in[at + i]);
    at += bytes;
  }
  if (in.size() - at < length) return std::nullopt;
  const Element e{tag, in.substr(at, length)};
  in.remove_prefix(at + length);
  return e;
}

// The contents of the next element if it has that tag.
std::optional<std::string_view> Take(std::string_view& in, std::uint8_t tag) {
  const std::optional<Element> e = Next(in);
  if (!e || e->tag != tag) return std::nullopt;
  return e->contents;
}

// The bytes of the one PEM block with that label; none when it is missing or
// not base64.
std::optional<std::string> PemBlock(std::string_view pem, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t from = pem.find(begin);
  const std::size_t to = pem.find(end);
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) return std::nullopt;
  std::string text;
  for (const char c : pem.substr(from + begin.size(), to - from - begin.size())) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    text += c == '+' ? '-' : c == '/' ? '_' : c;  // PEM's alphabet to the URL-safe one
  }
  std::string bytes = tolvar::DecodeBase64URLPrefix(text);
  if (bytes.empty() || tolvar::EncodeBase64URL(bytes) != text) return std::nullopt;
  return bytes;
}

template <std::size_t N>
bool CopyTo(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  if (bytes.size() != N) return false;
  std::ranges::transform(bytes, out.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
  return true;
}

// PrivateKeyInfo {0, {id-ecPublicKey, prime256v1}, ECPrivateKey {1, d,
// [0] parameters OPTIONAL, [1] public key}}.
std::optional<KeyParts> Pkcs8P256(std::string_view der) {
  const auto info = Take(der, 0x30);
  if (!info || !der.empty()) return std::nullopt;
  std::string_view in = *info;
  const auto version = Take(in, 0x02);
  const auto algorithm = Take(in, 0x30);
  const auto key = Take(in, 0x04);
  if (version != std::string_view("\x00", 1) || algorithm != kP256Algorithm || !key) return std::nullopt;

  std::string_view inner = *key;
  const auto ec = Take(inner, 0x30);
  if (!ec || !inner.empty()) return std::nullopt;
  in = *ec;
  const auto ecVersion = Take(in, 0x02);
  const auto d = Take(in, 0x04);
  KeyParts parts;
  if (ecVersion != "\x01" || !d || !CopyTo(parts.d, *d)) return std::nullopt;
  while (!in.empty()) {
    const std::optional<Element> e = Next(in);
    if (!e) return std::nullopt;
    if (e->tag != 0xa1) continue;
    std::string_view wrapped = e->contents;
    const auto bits = Take(wrapped, 0x03);
    // No unused bits, then an uncompressed point: 04 ‖ X ‖ Y.
    if (!bits || bits->size() != 66 || !bits->starts_with(std::string_view("\x00\x04", 2))) return std::nullopt;
    if (!CopyTo(parts.x, bits->substr(2, 32)) || !CopyTo(parts.y, bits->substr(34))) return std::nullopt;
    return parts;
  }
  return std::nullopt;  // no public half
}

// One positive INTEGER from a big-endian number: no leading zero bytes but
// one before a first byte whose high bit is set.
void AppendInteger(std::string& out, std::span<const std::uint8_t> number) {
  std::size_t skip = 0;
  while (skip + 1 < number.size() && number[skip] == 0) ++skip;
  const bool pad = (number[skip] & 0x80) != 0;
  out += '\x02';
  out += static_cast<char>(number.size() - skip + (pad ? 1 : 0));
  if (pad) out += '\0';
  for (std::size_t i = skip; i < number.size(); ++i) out += static_cast<char>(number[i]);
}

}  // namespace

std::string_view UpdateKeyPem() {
  static const std::string_view pem = tolvar::embedded::UpdateKey().Open("update_key.pem").value_or("");
  return pem;
}

tolvar::Result<KeyParts> ParsePrivateKey(std::string_view pem) {
  const std::optional<std::string> der = PemBlock(pem, "PRIVATE KEY");
  if (!der) return tolvar::Fail("devbackend: no PEM block \"PRIVATE KEY\" in the update key");
  std::optional<KeyParts> parts = Pkcs8P256(*der);
  if (!parts) return tolvar::Fail("devbackend: the update key is not a P-256 key with its public half");
  return *parts;
}

std::string DerSignature(const std::array<std::uint8_t, 64>& raw) {
  std::string body;
  AppendInteger(body, std::span(raw).first<32>());
  AppendInteger(body, std::span(raw).last<32>());
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;  // at most 70 bytes: a short length
}

}  // namespace devbackend
