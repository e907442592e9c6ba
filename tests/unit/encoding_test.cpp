#include "core/encoding.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

TEST(Encoding, Base64URLRoundTrips) {
  // RFC 4648, section 10, and the two characters of the URL-safe alphabet.
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8="},
      {std::string("\0\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f"
                   "\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64URL(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64URLPrefix(c.text), c.bytes) << c.text;
  }
}

TEST(Encoding, Base64URLDecodingStopsAtTheFirstFault) {
  const struct {
    const char* text;
    const char* bytes;  // the whole groups before the fault
  } cases[] = {
      {"Zm9vYmFy+mFy", "foobar"},                     // the standard alphabet's "+"
      {"Zm9v/mFy", "foo"},        {"Zm9vYg", "foo"},  // padding left off: the incomplete group is lost
      {"Zm9vYmE", "foo"},         {"Zg==Zm9v", ""},   // padding inside the text
      {"Zm9vZ===", "foo"},                            // too much padding
      {"Zm9vZ=8=", "foo"},                            // misplaced padding
      {"Zm9v Zm9v", "foo"},       {"Z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64URLPrefix(c.text), c.bytes) << c.text;
}

TEST(Encoding, HexDecodingTakesBothCasesAndStopsAtTheFirstBadPair) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"00ff7F80", std::string("\x00\xff\x7f\x80", 4)},
      {"AbCd", "\xab\xcd"},
      {"abc", "\xab"},     // a lone last digit
      {"ab0g12", "\xab"},  // "0g" is no pair
      {"ab 12", "\xab"},
      {"zz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHexPrefix(c.text), c.bytes) << c.text;
  EXPECT_EQ(EncodeHex(std::string("\x00\xab\xff", 3)), "00abff");
}

}  // namespace
}  // namespace tolvar
