// The DER reading of an ECDSA signature on any bytes. What it takes is
// strict DER, so the one encoding of the r and s it gives is the input
// itself; neither number is zero.
#include <algorithm>
#include <string>

#include "fuzz.h"
#include "platform/signature.h"

namespace {

// A positive number of 32 big-endian bytes as a DER INTEGER, fewest bytes.
std::string Integer(const std::uint8_t* n) {
  const std::uint8_t* first = std::find_if(n, n + 32, [](std::uint8_t b) { return b != 0; });
  std::string value(first, n + 32);
  if (value.empty() || (static_cast<std::uint8_t>(value[0]) & 0x80)) value.insert(0, 1, '\0');
  return std::string{'\x02', static_cast<char>(value.size())} + value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view der = tolvar::fuzz::Text(data, size);
  const auto raw = tolvar::platform::RawP256Signature(der);
  if (!raw) return 0;
  const auto zero = [](const std::uint8_t* n) { return std::all_of(n, n + 32, [](std::uint8_t b) { return b == 0; }); };
  FUZZ_CHECK(!zero(raw->data()) && !zero(raw->data() + 32));
  const std::string numbers = Integer(raw->data()) + Integer(raw->data() + 32);
  const std::string encoded = std::string{'\x30', static_cast<char>(numbers.size())} + numbers;
  FUZZ_CHECK(der == encoded);
  return 0;
}
