#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/encoding.h"
#include "platform/md5.h"

namespace tolvar::platform {

Result<std::string> MD5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (::EVP_Digest(text.data(), text.size(), digest, &size, ::EVP_md5(), nullptr) != 1 || size != 16) {
    char reason[256] = "unknown error";
    if (const unsigned long code = ::ERR_get_error(); code != 0) ::ERR_error_string_n(code, reason, sizeof reason);
    ::ERR_clear_error();
    return Fail(std::string("md5: ") + reason);
  }
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace tolvar::platform
