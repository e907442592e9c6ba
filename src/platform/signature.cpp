#include "platform/signature.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/folders.h"

namespace tolvar::platform {
namespace {

constexpr std::size_t kFilePiece = 256 * 1024;

// One DER element of the form tag, short length, contents. Signatures are at
// most 72 bytes, so a long-form length is never the shortest one.
std::optional<std::string_view> TakeElement(std::string_view& der, unsigned char tag) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != tag) return std::nullopt;
  const auto length = static_cast<unsigned char>(der[1]);
  if (length >= 0x80 || length > der.size() - 2) return std::nullopt;
  const std::string_view contents = der.substr(2, length);
  der.remove_prefix(2 + length);
  return contents;
}

// A positive INTEGER in its fewest bytes, right-aligned into 32 bytes.
bool TakeNumber(std::string_view& der, std::uint8_t* out) {
  std::optional<std::string_view> value = TakeElement(der, 0x02);
  if (!value || value->empty()) return false;
  const auto first = static_cast<unsigned char>((*value)[0]);
  if (first & 0x80) return false;  // negative
  if (first == 0x00) {
    // A pad is there only to keep the next byte's high bit from reading as
    // a sign; alone it is the number zero.
    if (value->size() == 1 || !(static_cast<unsigned char>((*value)[1]) & 0x80)) return false;
    value->remove_prefix(1);
  }
  if (value->size() > 32) return false;
  std::fill_n(out, 32 - value->size(), 0);
  std::copy(value->begin(), value->end(), out + 32 - value->size());
  return true;
}

}  // namespace

Digest Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

Result<Digest> Sha256File(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + PathText(path) + ": " + ErrnoText(errno));
  std::vector<char> piece(kFilePiece);
  Sha256 hash;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    hash.Update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return Fail("read " + PathText(path) + ": input/output error");
  return hash.Finish();
}

std::optional<std::array<std::uint8_t, 64>> RawP256Signature(std::string_view der) {
  std::optional<std::string_view> sequence = TakeElement(der, 0x30);
  if (!sequence || !der.empty()) return std::nullopt;
  std::array<std::uint8_t, 64> raw{};
  if (!TakeNumber(*sequence, raw.data()) || !TakeNumber(*sequence, raw.data() + 32) || !sequence->empty()) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace tolvar::platform
