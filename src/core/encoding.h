// Byte encodings: base64url (RFC 4648, section 5, with "=" padding) and
// hexadecimal digits. Bytes travel in std::string.
#pragma once

#include <string>
#include <string_view>

namespace tolvar {

// Base64 with the URL-safe alphabet ("-" and "_" for 62 and 63) and "="
// padding to whole groups of four characters.
std::string EncodeBase64URL(std::string_view bytes);

// The bytes of the whole, well-formed four-character groups before the first
// fault: a character outside the alphabet, missing padding (an incomplete
// last group), or padding anywhere but at the end of the last group. A text
// without faults decodes completely.
std::string DecodeBase64URLPrefix(std::string_view text);

// Lower-case hexadecimal digits, two per byte.
std::string EncodeHex(std::string_view bytes);

// The bytes of the leading pairs of hexadecimal digits (either case), up to
// the first pair that is not one or a lone last digit. A text without faults
// gives text.size() / 2 bytes.
std::string DecodeHexPrefix(std::string_view text);

}  // namespace tolvar
