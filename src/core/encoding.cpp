#include "core/encoding.h"

#include <array>
#include <cstdint>

namespace tolvar {
namespace {

constexpr std::string_view kBase64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kHex = "0123456789abcdef";

// The value of a base64url character, or -1.
constexpr std::array<int, 256> kBase64Value = [] {
  std::array<int, 256> v{};
  v.fill(-1);
  for (std::size_t i = 0; i < kBase64URL.size(); ++i)
    v[static_cast<unsigned char>(kBase64URL[i])] = static_cast<int>(i);
  return v;
}();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kBase64URL[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
  }
  return out;
}

std::string DecodeBase64URLPrefix(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    const std::string_view group = text.substr(i, 4);
    const bool last = i + 4 == text.size();
    // "xx==" and "xxx=" only end the text.
    std::size_t chars = 4;
    if (last && group[3] == '=') chars = group[2] == '=' ? 2 : 3;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k < chars ? kBase64Value[static_cast<unsigned char>(group[k])] : 0;
      if (v < 0) return out;
      value = (value << 6) | static_cast<std::uint32_t>(v);
    }
    for (std::size_t k = 0; k + 1 < chars; ++k) out += static_cast<char>((value >> (16 - 8 * k)) & 0xff);
  }
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

std::string DecodeHexPrefix(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 2 <= text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace tolvar
