#include "platform/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>

#include "core/encoding.h"
#include "support/files.h"

namespace tolvar::platform {
namespace {

using ::testing::HasSubstr;

std::string Bytes(std::string_view digits) { return DecodeHexPrefix(digits); }
std::string HexOf(std::span<const std::uint8_t> bytes) {
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Made with the openssl command line:
//   openssl ecparam -name prime256v1 -genkey -noout -out key.pem
//   openssl ec -in key.pem -pubout -out p256.pem
//   openssl dgst -sha256 -sign key.pem -out message.sig message.txt  (and empty.txt)
//   the same with a second P-256 key for kOtherKeySig; p384.pem from a
//   secp384r1 key, rsa.pem from a 2048-bit RSA key (openssl pkey -pubout).
constexpr std::string_view kKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE4zXrfRYGjN2J3h7X3D7KxGsVoHpa\n"
    "DHpr0yKhwcGJM/R+9IpAx2jUf/qoI6tDEU2UakZ8zJx3Sn1umK0XqvssFA==\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view kP384Key =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE7Jgwr40KpUN9O5zNPWYncmLhrGmuGWlH\n"
    "NIToD8iaqGpTSqXaAtFrMDgVeB1VBAm3MN+alcvK0Vvnm4wCVrbze1e3yS51GxVG\n"
    "VqRM+/gc8wNL4nw81jaMCNoFpFJHFck2\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view kRsaKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAspJgM8HAqTvtNFA3k+GC\n"
    "mTlFq/nzglwPkidkLr/3rSpd0yMgL63Ua1K9xWrxQlY0rSrmD7/spZMzHVtNocDU\n"
    "a4mXc9t94EdFcouKZAno1Za3GOreoaY+7dVVRz9w13rtQ7lYTiUn/a/zt4SZyf8h\n"
    "9U9Ea32ojfdTyf0EkQZJJdxKVtX6Qzua/LEC30OkdXlEN0BDwpl3a9vDHoxwCI+O\n"
    "khA/ENX+LWit3I1uSTi1XhpzNsh+mRCRbC5hR2ch9Zca1vyAdW9tQs9Wt3mL+tW9\n"
    "YmBXZKErIkxFEH3dCeL6BzzGr3+/Hm4rvdy7xMGcbkPauwDHQ3Us2ZsNCta7FGW6\n"
    "OQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

constexpr std::string_view kMessage = "the update executor, version 21\n";
// Over kMessage; r and s without a sign pad.
const std::string kMessageSig = Bytes(
    "30440220"
    "0b141106427acbfab9823b87e23de5d2749209ae2bb52ada059a8aed1ad641ca"
    "0220"
    "1798a942ed7c6dfc23901d6dc77b2615d62f9b7b11e883c6741ed6d557978945");
// Over the empty message; r with a sign pad.
const std::string kEmptySig = Bytes(
    "3045022100"
    "da737aa41d5df401f91cc03457d25437e61d0a3d1fbcee835bcdb62cf3cbcdc8"
    "0220"
    "5e211ffde2a1ed6a3091f2a710549d8c43b4d799f9e0ae1c373010acf765742d");
// Over kMessage by another P-256 key; s with a sign pad.
const std::string kOtherKeySig = Bytes(
    "30450220"
    "5cc1638d639bc1572f09be358d2beba195a7adc3981498f2a8bcc0689356c01d"
    "022100"
    "ed17b43bcca0a8c1fb2cd617a1167156b87eb2d75a42c0bd9946b8b152ddbe7e");

// A DER element with a short-form length around `contents`.
std::string Tlv(std::uint8_t tag, std::string_view contents) {
  return std::string{static_cast<char>(tag), static_cast<char>(contents.size())} + std::string(contents);
}
std::string Sig(std::string_view r, std::string_view s) { return Tlv(0x30, Tlv(0x02, r) + Tlv(0x02, s)); }

TEST(Sha256, MatchesTheKnownVectors) {
  const struct {
    const char* name;
    std::string input;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"a million a", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(Sha256Of(c.input)), c.digest) << c.name;
    // The same bytes in uneven pieces.
    Sha256 hash;
    std::string_view rest = c.input;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      hash.Update(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(HexOf(hash.Finish()), c.digest) << c.name << " in pieces";
  }
}

TEST(Sha256, FileIsHashedAsItsBytes) {
  const test::TempDir dir;
  // A few MiB and a ragged end: many reads, the last one short.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t x = 2463534242u;
  for (char& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<char>(x);
  }
  test::WriteFile(dir / "update.zip", bytes);
  const Result<Digest> digest = Sha256File(dir / "update.zip");
  ASSERT_TRUE(digest.has_value()) << digest.error().Text();
  EXPECT_EQ(HexOf(*digest), HexOf(Sha256Of(bytes)));

  const Result<Digest> missing = Sha256File(dir / "missing.zip");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), HasSubstr("missing.zip"));
}

TEST(RawP256Signature, TakesOnlyStrictDer) {
  const std::string r32 = Bytes("0b141106427acbfab9823b87e23de5d2749209ae2bb52ada059a8aed1ad641ca");
  const std::string high = Bytes("da737aa41d5df401f91cc03457d25437e61d0a3d1fbcee835bcdb62cf3cbcdc8");
  const std::string zeros31(31, '\0');
  const struct {
    const char* name;
    std::string der;
    std::optional<std::string> raw;  // hex of r || s
  } cases[] = {
      {"openssl's, no pads", kMessageSig,
       "0b141106427acbfab9823b87e23de5d2749209ae2bb52ada059a8aed1ad641ca"
       "1798a942ed7c6dfc23901d6dc77b2615d62f9b7b11e883c6741ed6d557978945"},
      {"openssl's, r padded", kEmptySig,
       "da737aa41d5df401f91cc03457d25437e61d0a3d1fbcee835bcdb62cf3cbcdc8"
       "5e211ffde2a1ed6a3091f2a710549d8c43b4d799f9e0ae1c373010acf765742d"},
      {"short numbers", Sig(Bytes("01"), Bytes("7f")), EncodeHex(zeros31 + Bytes("01") + zeros31 + Bytes("7f"))},
      {"a pad before a high byte", Sig(Bytes("0080"), Bytes("02")),
       EncodeHex(zeros31 + Bytes("80") + zeros31 + Bytes("02"))},
      {"empty", "", std::nullopt},
      {"a sequence head alone", Bytes("30"), std::nullopt},
      {"truncated", kMessageSig.substr(0, kMessageSig.size() - 1), std::nullopt},
      {"trailing bytes", kMessageSig + Bytes("00"), std::nullopt},
      {"sequence longer than its numbers", Tlv(0x30, Tlv(0x02, r32) + Tlv(0x02, r32) + Bytes("00")), std::nullopt},
      {"long-form length", Bytes("308106020101020102"), std::nullopt},
      {"a set, not a sequence", Tlv(0x31, Tlv(0x02, Bytes("01")) + Tlv(0x02, Bytes("02"))), std::nullopt},
      {"a bit string, not an integer", Tlv(0x30, Tlv(0x03, Bytes("01")) + Tlv(0x02, Bytes("02"))), std::nullopt},
      {"one number", Tlv(0x30, Tlv(0x02, Bytes("01"))), std::nullopt},
      {"three numbers", Tlv(0x30, Tlv(0x02, Bytes("01")) + Tlv(0x02, Bytes("02")) + Tlv(0x02, Bytes("03"))),
       std::nullopt},
      {"negative r", Sig(Bytes("81"), Bytes("02")), std::nullopt},
      {"negative s", Sig(Bytes("01"), high), std::nullopt},
      {"zero r", Sig(Bytes("00"), Bytes("02")), std::nullopt},
      {"an empty integer", Sig("", Bytes("02")), std::nullopt},
      {"a needless pad", Sig(Bytes("0001"), Bytes("02")), std::nullopt},
      {"two pads", Sig(Bytes("0000") + high, Bytes("02")), std::nullopt},
      {"33 bytes without a pad (too long)", Sig(Bytes("01") + r32, Bytes("02")), std::nullopt},
      {"33 bytes after a pad (too long)", Sig(Bytes("0080") + r32, Bytes("02")), std::nullopt},
      {"integer longer than the sequence", Bytes("3006020501020102"), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::array<std::uint8_t, 64>> raw = RawP256Signature(c.der);
    if (c.raw) {
      ASSERT_TRUE(raw.has_value()) << c.name;
      EXPECT_EQ(HexOf(*raw), *c.raw) << c.name;
    } else {
      EXPECT_FALSE(raw.has_value()) << c.name << ": " << (raw ? HexOf(*raw) : "");
    }
  }
}

TEST(VerifyP256, AcceptsOnlyTheKeysSignatureOfTheseBytes) {
  std::string garbled = kMessageSig;
  garbled[10] ^= 0x01;  // inside r
  const std::string sOutOfRange = Sig(Bytes("0b141106427acbfab9823b87e23de5d2749209ae2bb52ada059a8aed1ad641ca"),
                                      Bytes("00") + std::string(32, '\xff'));
  const struct {
    const char* name;
    std::string_view key;
    std::string message;
    std::string signature;
    const char* error;  // a part of the error's text; none: valid
  } cases[] = {
      {"valid", kKey, std::string(kMessage), kMessageSig, nullptr},
      {"valid over nothing", kKey, "", kEmptySig, nullptr},
      {"another message", kKey, "the update executor, version 22\n", kMessageSig, "does not match"},
      {"another message's signature", kKey, std::string(kMessage), kEmptySig, "does not match"},
      {"another key's signature", kKey, std::string(kMessage), kOtherKeySig, "does not match"},
      {"garbled", kKey, std::string(kMessage), garbled, "does not match"},
      {"s beyond the group order", kKey, std::string(kMessage), sOutOfRange, "does not match"},
      {"truncated", kKey, std::string(kMessage), kMessageSig.substr(0, 60), "malformed"},
      {"empty", kKey, std::string(kMessage), "", "malformed"},
      {"trailing bytes", kKey, std::string(kMessage), kMessageSig + "\n", "malformed"},
      {"too long", kKey, std::string(kMessage), Sig(Bytes("01") + std::string(32, '\x11'), Bytes("02")), "malformed"},
      {"base64, not DER", kKey, std::string(kMessage), EncodeBase64URL(kMessageSig), "malformed"},
      {"an RSA key", kRsaKey, std::string(kMessage), kMessageSig, "not a P-256 key"},
      {"a P-384 key", kP384Key, std::string(kMessage), kMessageSig, "not a P-256 key"},
      {"garbage between the markers", "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n",
       std::string(kMessage), kMessageSig, "not a PEM public key"},
      {"not PEM", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", std::string(kMessage), kMessageSig, "not a PEM public key"},
      {"no key", "", std::string(kMessage), kMessageSig, "not a PEM public key"},
  };
  for (const auto& c : cases) {
    const Result<> verified = VerifyP256(c.key, Sha256Of(c.message), c.signature);
    if (c.error == nullptr) {
      EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error().Text();
    } else {
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_THAT(verified.error().Text(), HasSubstr(c.error)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tolvar::platform
