// The lent accounts' passwords: the play reply carries each one encrypted
// under the key of the settings (game.account.password.secret).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::game {

// `key` is hexadecimal text; `encrypted` is padded base64url of a 16-byte
// initialisation vector followed by the AES-CFB128 ciphertext. Both are
// read leniently: decoding stops at the first fault and keeps what came
// before it. A key that does not come to 16, 24 or 32 bytes fails first,
// then fewer than 16 bytes of text fail with "ciphertext too short". The
// result is the decrypted bytes exactly; nothing checks that the key was
// the right one.
Result<std::string> Decrypt(std::string_view key, std::string_view encrypted);

}  // namespace tolvar::game
